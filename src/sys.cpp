#include "sys.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

std::string errText(const char* op, std::string_view path, int err) {
    std::string s = op;
    if (!path.empty()) {
        s += ' ';
        s += path;
    }
    s += ": ";
    for (const char* p = strerror(err); *p; p++)
        s += (*p >= 'A' && *p <= 'Z') ? char(*p - 'A' + 'a') : *p;
    return s;
}

void openStandardFds() {
    // Ascending order matters: open returns the lowest free number, which is fd itself once all
    // below it are open.
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) _exit(1);
}

unsigned long childFileLimit = 0;

void detachFromStarter() {
    // ignored: a kernel without close_range (before 5.9) leaves them open, as before
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    }
    // ignored: "/" is there; a root we cannot enter leaves us where we were started
    if (chdir("/") != 0) {
    }
    struct rlimit lim;
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
    rlim_t old = lim.rlim_cur;
    lim.rlim_cur = lim.rlim_max;
    // ignored: we then count with the soft limit we were given
    if (setrlimit(RLIMIT_NOFILE, &lim) == 0) childFileLimit = old;
}

void outFailed(int err) {
    std::string e = errText("write", "standard output", err);
    fprintf(stderr, "brenk: %s\n", e.c_str());
    _exit(1);
}

void outf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    if (n < 0) outFailed(errno);
}

void outs(std::string_view s) {
    if (!s.empty() && fwrite(s.data(), 1, s.size(), stdout) != s.size()) outFailed(errno);
}

void flushOut() {
    if (fflush(stdout) != 0) outFailed(errno);
    if (ferror(stdout)) outFailed(EIO);
}

double wallNow() {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec / 1000) / 1e6;
}
