// brenk-boot: starts the services of the boot list in order, respawns those marked so, and
// stops every service in order; under an init (systemd, sysvinit) or as a container's PID 1.
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "cgroup.h"
#include "config.h"
#include "lock.h"
#include "loop.h"
#include "main.h"
#include "status.h"
#include "stop.h"
#include "supervise.h"
#include "watch.h"
#include "sys.h"
#include "tree.h"

static const char usage[] =
    "brenk-boot: starts the boot list, respawns, stops in order\n"
    "Usage:\n"
    "    brenk-boot [--timeout S] [--grace S] [run]  -> start the boot list, respawn, stop on SIGTERM\n"
    "    brenk-boot [--timeout S] start              -> start the boot list, then end\n"
    "    brenk-boot [--grace S] stop                 -> stop every service in order\n"
    "    brenk-boot status                           -> every service of the host, trouble first\n"
    "    brenk-boot -h                               -> help\n"
    "Options:\n"
    "    --timeout S  an up script still running after S seconds is killed (60)\n"
    "    --grace S    the whole stop takes at most S seconds (8)\n";

void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("brenk-boot: ", stdout);
    vprintf(fmt, ap);
    putchar('\n');
    va_end(ap);
    fflush(stdout);
    _exit(1);
}

[[noreturn]] static void badUsage(const char* fmt, const char* arg) {
    fputs("brenk-boot: ", stderr);
    fprintf(stderr, fmt, arg);
    fputs(" (brenk-boot -h -> help)\n", stderr);
    _exit(2);
}

static double graceSecs = 8;
static std::string notifySocket;  // NOTIFY_SOCKET as we were given it

// Tells systemd (Type=notify) how we are, when it asked: a datagram to $NOTIFY_SOCKET.
static void notify(const char* state) {
    const char* path = notifySocket.c_str();
    if (!*path || (path[0] != '/' && path[0] != '@') || strlen(path) >= sizeof(sockaddr_un::sun_path)) return;
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, path);
    socklen_t len = socklen_t(offsetof(sockaddr_un, sun_path) + strlen(path));
    if (path[0] == '@') addr.sun_path[0] = '\0';  // an abstract socket
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // ignored: systemd then times the start out, and says so
    if (fd >= 0 && sendto(fd, state, strlen(state), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len) < 0) {
    }
    if (fd >= 0) close(fd);
}

static void ready() { notify("READY=1"); }

// Our records go with us: we no longer supervise, and the counts count since we started.
static void removeRecords() {
    int dfd = open(lockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ignored: once we are gone, brenk-metrics tells so from our PID in the record, and
    // exports no counts, file or not
    for (const char* record : {supervisorName, respawnsName})
        if (dfd >= 0 && unlinkat(dfd, record, 0) != 0) {
        }
    if (dfd >= 0) close(dfd);
}

// Seconds from an option's value: a positive decimal number of at most a day.
static double seconds(const char* opt, const char* value) {
    if (!value) badUsage("%s needs a number of seconds", opt);
    char* end;
    errno = 0;
    double v = strtod(value, &end);
    if (errno || end == value || *end || !(v > 0) || v > 86400) badUsage("bad number of seconds: %s", value);
    return v;
}

int main(int argc, char** argv) {
    openStandardFds();
    std::string word = "run";
    bool worded = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            fputs(usage, stdout);
            return fflush(stdout) == 0 ? 0 : 1;
        }
        if (arg == "--timeout") {
            timeoutSecs = seconds("--timeout", i + 1 < argc ? argv[++i] : nullptr);
        } else if (arg == "--grace") {
            graceSecs = seconds("--grace", i + 1 < argc ? argv[++i] : nullptr);
        } else if ((arg == "run" || arg == "start" || arg == "stop" || arg == "status") && !worded) {
            word = arg;
            worded = true;
        } else {
            badUsage("unknown argument %s", argv[i]);
        }
    }
    loadConfig();
    if (word == "status") {
        HostState host;
        std::string err;
        if (!gatherStates(host, err)) die("%s", err.c_str());
        time_t t = time(nullptr);
        struct tm tm;
        long offset = localtime_r(&t, &tm) ? tm.tm_gmtoff : 0;
        fputs(statusTable(host, int64_t(t), offset).c_str(), stdout);
        if (fflush(stdout) != 0) die("%s", errText("write", "standard output", errno).c_str());
        return hostHealthy(host, int64_t(t)) ? 0 : 1;
    }
    bool pid1 = getpid() == 1;
    bool supervising = word == "run";
    detachFromStarter();
    initOutput();
    // Ours alone: the scripts must not tell systemd how they are.
    if (const char* sock = getenv("NOTIFY_SOCKET")) notifySocket = sock;
    unsetenv("NOTIFY_SOCKET");
    std::string err;
    if (!takeSignals(supervising, err)) die("%s", err.c_str());
    int bootLock = -1;
    if (supervising) {
        bootLock = lockPrivate(lockDir, bootLockName, LOCK_EX | LOCK_NB, err);
        if (bootLock < 0 && errno == EWOULDBLOCK) die("another brenk-boot runs");
        if (bootLock < 0 && errno != ENOSPC && errno != EDQUOT && errno != ENOMEM) die("%s", err.c_str());
        // No room in /run: the services still start, and are supervised.
        if (bootLock < 0) tell("no room in %s (%s); going on without its locks", lockDir, err.c_str());
        // The daemons that our scripts leave become our children, to be reaped and watched.
        if (!pid1 && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die("%s", errText("prctl", "", errno).c_str());
        std::vector<std::string> moved;
        if (placeCgroups(err, moved).empty())
            tell("no cgroup for the services (%s); they are told by their command lines only", err.c_str());
        for (const std::string& name : moved)
            tellOf(name, "ran outside its cgroup (started while brenk-boot did not run); moved into it");
    }
    if (word == "stop") {
        // A stop beside a run would have its services respawned under it: the run stops
        // them itself, on SIGTERM. Without room for the lock, the stop goes on.
        bootLock = lockPrivate(lockDir, bootLockName, LOCK_SH | LOCK_NB, err);
        if (bootLock < 0 && errno == EWOULDBLOCK) die("brenk-boot run supervises the services: it stops them on SIGTERM");
    }
    initSupervision(supervising);
    if (word == "stop") return stopAll(graceSecs, now()) ? 0 : 1;
    bool started = runBoot(supervising, supervising ? ready : nullptr);
    if (!supervising) return started ? 0 : 1;
    double asked = stopAskedAt;
    notify("STOPPING=1");
    bool stopped = stopAll(graceSecs, asked);
    removeRecords();
    // The services' cgroups went with their stop; their base goes too, unless an admin's
    // brenk has started a script there since.
    removeCgroup(cgroupBase());
    if (pid1) endAll(asked + graceSecs);
    if (bootLock >= 0) close(bootLock);
    return stopped ? 0 : 1;
}
