// brenk-metrics: writes the state of every service for Prometheus, on standard output or
// atomically into a file that node_exporter's textfile collector reads.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "file.h"
#include "lock.h"
#include "main.h"
#include "metrics.h"
#include "sys.h"

static const char usage[] =
    "brenk-metrics: the state of every service as Prometheus metrics\n"
    "Usage:\n"
    "    brenk-metrics          -> metrics on standard output\n"
    "    brenk-metrics -o FILE  -> metrics written to FILE atomically\n"
    "    brenk-metrics -h       -> help\n";

// Standard output may be the metrics: messages go to standard error.
void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("brenk-metrics: ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
    _exit(1);
}

[[noreturn]] static void badUsage(const char* fmt, const char* arg) {
    fputs("brenk-metrics: ", stderr);
    fprintf(stderr, fmt, arg);
    fputs(" (brenk-metrics -h -> help)\n", stderr);
    _exit(2);
}

static void writeOut(const std::string& text) {
    if (!writeAll(STDOUT_FILENO, text)) die("%s", errText("write", "standard output", errno).c_str());
}

// Writes text to path as mv and install would put a file there: the directory is opened
// without following a link and must be root's or ours and writable by its owner alone,
// and the file is replaced in that directory, a link in its place replaced too, never
// followed. Two runs on one file (a slow run and the next from cron, or two paths to one
// directory) never wait for each other: the second ends at once. Their lock is a file in
// that directory, which only its owner can open.
static void writeFile(const std::string& path, const std::string& text) {
    std::string dir = dirOf(path), name = baseOf(path), err;
    if (name.empty() || name == "." || name == "..") die("write %s: not a regular file", path.c_str());
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd < 0) die("%s", errText("open", dir, errno).c_str());
    struct stat st;
    if (fstat(dfd, &st) != 0) die("%s", errText("stat", dir, errno).c_str());
    if (st.st_uid != 0 && st.st_uid != geteuid())
        die("refusing %s: owned by uid %u, neither root nor us", dir.c_str(), unsigned(st.st_uid));
    if ((st.st_mode & 022) != 0) die("refusing %s: writable by others than its owner", dir.c_str());
    std::string lockName = "." + name + ".brenk.lock";
    int lock = lockIn(dfd, lockName, dir + "/" + lockName, LOCK_EX | LOCK_NB, err);
    if (lock < 0 && errno == EWOULDBLOCK) die("another run is writing %s", path.c_str());
    if (lock < 0) die("%s", err.c_str());
    if (!replaceIn(dfd, dir, name, text, err)) die("%s", err.c_str());
    close(lock);
    close(dfd);
}

int main(int argc, char** argv) {
    openStandardFds();
    std::string out;
    bool toFile = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h") {
            writeOut(usage);
            return 0;
        }
        if (arg != "-o") badUsage("unknown argument %s", argv[i]);
        if (toFile) badUsage("%s given twice", "-o");
        if (++i == argc || !*argv[i]) badUsage("%s needs a file name", "-o");
        out = argv[i];
        toFile = true;
    }
    loadConfig();
    HostState host;
    std::string err;
    if (!gatherStates(host, err)) die("cannot tell the state of the services: %s", err.c_str());
    std::string text = exposition(host);
    if (toFile)
        writeFile(out, text);
    else
        writeOut(text);
    return 0;
}
