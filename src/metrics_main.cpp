// brenk-metrics: writes the state of every service for Prometheus, on standard output or
// atomically into a file that node_exporter's textfile collector reads.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "config.h"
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

// Two runs writing one file at once (a slow run and the next from cron) take turns: the
// directory holding the file is locked while the file is replaced.
static void writeFile(const std::string& path, const std::string& text) {
    std::string dir = dirOf(path), err;
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) die("%s", errText("open", dir, errno).c_str());
    if (!lockWait(fd)) die("%s", errText("lock", dir, errno).c_str());
    if (!replaceFile(path, text, err)) die("%s", err.c_str());
    close(fd);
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
    std::vector<ServiceState> states;
    std::string err;
    if (!gatherStates(states, err)) die("cannot tell the state of the services: %s", err.c_str());
    std::string text = exposition(states, logLimit);
    if (toFile)
        writeFile(out, text);
    else
        writeOut(text);
    return 0;
}
