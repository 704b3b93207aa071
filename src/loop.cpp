#include "loop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "file.h"
#include "proc.h"
#include "sys.h"
#include "tree.h"

bool stopAsked = false;
double stopAskedAt = 0;
int inFd = -1;
static int sigFd = -1;
static int epFd = -1;  // what waitEvents waits on: sigFd, inFd and the pidfds given to waitOn

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// How our lines reach standard output: a descriptor of our own, non-blocking, on the
// same pipe, FIFO or terminal (standard output itself is shared with the scripts, which
// must not find it non-blocking); send without waiting on a socket; plain writes to a
// file, which never hold us.
static int outFd = 1;
static bool outSocket = false;
static bool outStamped = false;  // a log appended to: each line begins with its time
static long dropped = 0;

void initOutput() {
    struct stat st;
    if (fstat(1, &st) != 0) return;
    int flags = fcntl(1, F_GETFL);
    if (S_ISREG(st.st_mode) && flags >= 0 && (flags & O_APPEND)) outStamped = true;
    if (S_ISSOCK(st.st_mode)) {
        outSocket = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) outFd = fd;  // else lines are written to 1, which may block
    }
}

// Writes the whole line at once or not at all. Returns whether it was written.
static bool writeLine(const char* line, size_t len) {
    ssize_t n;
    do {
        n = outSocket ? send(1, line, len, MSG_DONTWAIT | MSG_NOSIGNAL) : write(outFd, line, len);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(len);
}

// The start of each of our lines, "brenk-boot: ", after the local time ("2026-12-17
// 19:40:01 ") when stamped (in a log). Returns its length; out holds at least 96 bytes.
static int prefix(char* out, bool stamped) {
    int len = 0;
    if (stamped) {
        time_t t = time(nullptr);
        struct tm tm;
        if (localtime_r(&t, &tm)) len = int(strftime(out, 64, "%Y-%m-%d %H:%M:%S ", &tm));
    }
    return len + snprintf(out + len, 32, "brenk-boot: ");
}

void tell(const char* fmt, ...) {
    char line[4096];
    int len = prefix(line, outStamped);
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(line + len, sizeof line - size_t(len) - 1, fmt, ap);
    va_end(ap);
    len = n < 0 ? len : std::min(len + n, int(sizeof line) - 2);
    line[len++] = '\n';
    if (dropped > 0) {
        char note[160];
        int m = prefix(note, outStamped);
        m += snprintf(note + m, sizeof note - size_t(m), "%ld lines could not be written and were dropped\n", dropped);
        if (!writeLine(note, size_t(m))) {
            dropped++;
            return;
        }
        dropped = 0;
    }
    // A short write of a line (a file system full) is as good as a drop: nothing to retry.
    if (!writeLine(line, size_t(len))) dropped++;
}

std::string tellOf(const std::string& name, const char* fmt, ...) {
    char text[3072];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    if (n < 0) text[0] = '\0';
    tell("%s %s", name.c_str(), text);
    // A log that is a FIFO nobody reads, or that cannot be opened, gets nothing: the line
    // is ours all the same.
    int fd = openRootLink(logPath(name), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        char line[4096];
        int len = prefix(line, true);
        len += snprintf(line + len, sizeof line - size_t(len) - 1, "%s %s", name.c_str(), text);
        len = std::min(len, int(sizeof line) - 2);
        line[len++] = '\n';
        // ignored: a log that takes no more (a full disk) loses the line, not us
        if (write(fd, line, size_t(len)) != len) {
        }
        close(fd);
    }
    return text;
}

bool takeSignals(bool all, std::string& err) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    if (all) {
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
    }
    struct sigaction sa = {};
    sa.sa_handler = [](int) {};
    for (int sig : {SIGCHLD, SIGTERM, SIGINT})
        if (sigismember(&set, sig) && sigaction(sig, &sa, nullptr) != 0) {
            err = errText("sigaction", "", errno);
            return false;
        }
    // A reader of our output that went away must not end us; the scripts get it back at
    // its default.
    struct sigaction ign = {};
    ign.sa_handler = SIG_IGN;
    if (sigaction(SIGPIPE, &ign, nullptr) != 0) {
        err = errText("sigaction", "", errno);
        return false;
    }
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
        err = errText("sigprocmask", "", errno);
        return false;
    }
    sigFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigFd < 0) {
        err = errText("signalfd", "", errno);
        return false;
    }
    epFd = epoll_create1(EPOLL_CLOEXEC);
    if (epFd < 0 || !waitOn(sigFd)) {
        err = errText("epoll", "", errno);
        return false;
    }
    return true;
}

bool waitOn(int fd) {
    epoll_event ev = {};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    return epoll_ctl(epFd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

bool initInotify(std::string& err) {
    inFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inFd >= 0 && waitOn(inFd)) return true;
    err = errText("inotify", "", errno);
    if (inFd >= 0) close(inFd);
    inFd = -1;
    return false;
}

static void drainInotify(std::vector<Note>& notes) {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(inFd, buf, sizeof buf);
        if (n <= 0) return;
        // Room left for another event: the queue was read to its end.
        bool all = size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buf;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            notes.push_back({ev->wd, ev->mask, ev->len ? std::string(ev->name) : std::string()});
        }
        if (all) return;
    }
}

void waitEvents(double deadline, std::vector<int>& ended, std::vector<Note>& notes, std::vector<Reaped>& reaped) {
    double wait = deadline - now();
    int ms = wait <= 0 ? 0 : wait > 3600 ? 3600000 : int(wait * 1000) + 1;
    // What is ready past these comes at the next wait.
    epoll_event evs[64];
    int n = epoll_wait(epFd, evs, 64, ms);
    bool signalled = false, told = false;
    for (int i = 0; i < n; i++) {
        if (evs[i].data.fd == sigFd) signalled = true;
        else if (evs[i].data.fd == inFd) told = true;
        else ended.push_back(evs[i].data.fd);
    }
    if (signalled) {
        // What is pending comes in one read unless it fills the buffer.
        signalfd_siginfo si[8];
        ssize_t got;
        do {
            got = read(sigFd, si, sizeof si);
            for (ssize_t i = 0; i < got / ssize_t(sizeof si[0]); i++)
                if ((si[i].ssi_signo == SIGTERM || si[i].ssi_signo == SIGINT) && !stopAsked) {
                    stopAsked = true;
                    stopAskedAt = now();
                }
        } while (got == ssize_t(sizeof si));
    }
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) reaped.push_back({pid, status});
    if (told) drainInotify(notes);
}

bool ourChildren(std::vector<pid_t>& out) {
    out.clear();
    std::string text;
    static const std::string path = "/proc/self/task/" + std::to_string(getpid()) + "/children";
    if (!readFile(path, text)) return false;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) out.push_back(pid_t(atol(text.substr(at, end - at).c_str())));
        at = end + 1;
    }
    return true;
}

pid_t groupOf(pid_t pid) { return getpgid(pid); }

void groupAndSessionOf(pid_t pid, pid_t& group, pid_t& session) {
    group = getpgid(pid);
    session = group < 0 ? -1 : getsid(pid);
    if (session < 0) group = -1;
}
