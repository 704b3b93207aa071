// brenk-boot: starts the services of the boot list in order, respawns those marked so, and
// stops every service in order; under an init (systemd, sysvinit) or as a container's PID 1.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot.h"
#include "config.h"
#include "control.h"
#include "file.h"
#include "inspect.h"
#include "lock.h"
#include "main.h"
#include "sys.h"
#include "tree.h"

static const char usage[] =
    "brenk-boot: starts the boot list, respawns, stops in order\n"
    "Usage:\n"
    "    brenk-boot [--timeout S] [--grace S] [run]  -> start the boot list, respawn, stop on SIGTERM\n"
    "    brenk-boot [--timeout S] start              -> start the boot list, then end\n"
    "    brenk-boot [--grace S] stop                 -> stop every service in order\n"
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

// One line of ours, "brenk-boot: " and the text, flushed at once. A failed write is
// ignored: the journal or the container runtime may be gone, the services are not.
__attribute__((format(printf, 1, 2))) static void tell(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    fputs("brenk-boot: ", stdout);
    vprintf(fmt, ap);
    putchar('\n');
    va_end(ap);
    if (fflush(stdout) != 0) clearerr(stdout);
}

static double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What brenk-boot knows of a service.
struct Svc {
    bool watched = false;         // respawned when it stops running
    double confirmUntil = -1;     // after our up: not watched unless it reads as running by then
    std::vector<long> pids;       // its processes at the last look
    std::map<long, int> pidfds;   // of the processes of a watched service: readable when one ends
    long respawns = 0;
    int quick = 0;                // deaths in a row, each within 10 s of a start
    double startedAt = 0;
    double retryAt = -1;          // a respawn waits until then
    int ownOpens = 0;             // opens of its lock of ours that inotify is still to tell
    bool acted = false;           // a brenk command held its lock since the last look
    char intent = 0;              // what that command did (commandOf), when known
};

static std::map<std::string, Svc> svcs;
static std::map<long, int> reaped;  // statuses of the processes we reaped, by PID
static int sigFd = -1, inFd = -1, lockWd = -1, treeWd = -1;
static std::map<int, std::string> dirWds;  // the service directories watched, by watch
static bool dirty = true, stopAsked = false, supervising = false;
static double timeoutSecs = 60, graceSecs = 8;
static double lastLook = 0;  // when look last scanned

// /etc/sv/NAME's lock in /run/brenk, and the service a lock name is of.
static std::map<std::string, std::string> lockOwners;

static std::string lockPath(const std::string& name) { return std::string(lockDir) + "/" + svcLockName(name); }

// Reaps every child that has ended, keeping the statuses of those we may be asked of.
static void reapAll() {
    int status;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        reaped[pid] = status;
        if (reaped.size() > 4096) reaped.erase(reaped.begin());
    }
}

// Whether someone other than us holds the service's lock (as locks, when given, list the
// locks of the system); intent gets what they do.
static bool heldByOther(const std::string& name, char* intent, const std::vector<HeldLock>* locks = nullptr) {
    for (long pid : locks ? lockHolders(lockPath(name), *locks) : lockHolders(lockPath(name))) {
        if (pid == getpid()) continue;
        std::string cmdline;
        if (intent && readFile("/proc/" + std::to_string(pid) + "/cmdline", cmdline)) {
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            if (char c = commandOf(cmdline)) *intent = c;
        }
        return true;
    }
    return false;
}

// Reads what inotify tells: a brenk command took or let go of a service's lock, or the
// service tree changed.
static void drainInotify() {
    alignas(inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(inFd, buf, sizeof buf);
        if (n <= 0) return;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            dirty = true;
            if (ev->mask & IN_Q_OVERFLOW) {
                // Lost events: every service whose lock is held now is the admin's to tell.
                for (auto& [name, s] : svcs)
                    if (heldByOther(name, &s.intent)) s.acted = true;
                continue;
            }
            if (ev->wd != lockWd || !(ev->mask & IN_OPEN) || ev->len == 0) continue;
            auto it = lockOwners.find(ev->name);
            if (it == lockOwners.end()) continue;
            Svc& s = svcs[it->second];
            if (s.ownOpens > 0) {
                s.ownOpens--;
                continue;
            }
            s.acted = true;
            heldByOther(it->second, &s.intent);
        }
    }
}

// Waits for something to happen, until deadline at the latest: a signal, an inotify event,
// the end of a watched process. Reaps every child that ended.
static void waitEvents(double deadline) {
    std::vector<pollfd> fds = {{sigFd, POLLIN, 0}, {inFd, POLLIN, 0}};
    std::vector<std::pair<Svc*, long>> of;  // whose pidfd each further entry is
    for (auto& [name, s] : svcs)
        for (auto& [pid, fd] : s.pidfds) {
            fds.push_back({fd, POLLIN, 0});
            of.emplace_back(&s, pid);
        }
    double wait = deadline - now();
    int ms = wait <= 0 ? 0 : wait > 3600 ? 3600000 : int(wait * 1000) + 1;
    if (poll(fds.data(), fds.size(), ms) < 0) return;  // EINTR: look again
    if (fds[0].revents) {
        signalfd_siginfo si;
        while (read(sigFd, &si, sizeof si) == sizeof si)
            if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) stopAsked = true;
    }
    reapAll();
    if (fds[1].revents) drainInotify();
    // A process that ended: its pidfd stays readable, so it goes now; the look tells the rest.
    for (size_t i = 2; i < fds.size(); i++)
        if (fds[i].revents) {
            close(fds[i].fd);
            of[i - 2].first->pidfds.erase(of[i - 2].second);
            dirty = true;
        }
}

// How a script of ours ended.
struct Ended {
    bool started = false, timedOut = false;
    int status = 0;
    std::string err;  // why it could not be started
};

// Runs /etc/sv/NAME/SCRIPT as brenk runs it, in a process group of its own, holding the
// service's lock, for at most secs seconds: past them the group is killed.
static Ended runFor(const std::string& name, const char* script, double secs) {
    Ended e;
    svcs[name].ownOpens++;
    int lock = lockSvc(name, false, e.err);
    if (lock < 0) {
        if (errno == EWOULDBLOCK) e.err = "it is being deleted";
        return e;
    }
    Script s;
    if (!startScript(name, script, true, s, e.err)) {
        close(lock);
        return e;
    }
    e.started = true;
    double deadline = now() + secs;
    for (;;) {
        auto it = reaped.find(s.pid);
        if (it != reaped.end()) {
            e.status = it->second;
            reaped.erase(it);
            break;
        }
        if (now() >= deadline) {
            // ignored: the group may have ended already
            if (kill(-s.pid, SIGKILL) != 0) {
            }
            e.timedOut = true;
            while (waitpid(s.pid, &e.status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        waitEvents(deadline);
    }
    endScript(name, s, e.status);
    close(lock);
    return e;
}

// The end of a script as our lines tell it: empty for success.
static std::string failure(const Ended& e, double secs) {
    if (!e.started) return e.err;
    if (e.timedOut) return "timed out after " + std::to_string(long(secs + 0.5)) + " s";
    if (WIFEXITED(e.status) && WEXITSTATUS(e.status) == 0) return "";
    return statusText(e.status);
}

// Every service and the PIDs of its processes (those with our root), as i tells it. Returns false when the tree
// or /proc cannot be read.
static bool scan(std::vector<std::string>& names, std::map<std::string, std::vector<long>>& pids) {
    std::string err;
    pids.clear();
    if (!listServices(names, err)) return false;
    return scanProc(
        [&](const char* pid, std::string_view cmdline) {
            std::string_view name = serviceOf(cmdline, svcDir);
            if (!name.empty() && std::binary_search(names.begin(), names.end(), name) && sharesRoot(pid))
                pids[std::string(name)].push_back(atol(pid));
            return false;
        },
        err);
}

static bool runningNow(const std::string& name) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<long>> pids;
    return scan(names, pids) && pids.count(name);
}

// Keeps a pidfd for each process of a watched service, and none for the others.
static void followPids(Svc& s) {
    std::set<long> want;
    if (s.watched)
        for (long pid : s.pids)
            if (want.size() < 64) want.insert(pid);
    for (auto it = s.pidfds.begin(); it != s.pidfds.end();) {
        if (want.count(it->first)) {
            want.erase(it->first);
            ++it;
        } else {
            close(it->second);
            it = s.pidfds.erase(it);
        }
    }
    for (long pid : want) {
        int fd = int(syscall(SYS_pidfd_open, pid, 0));
        // Without pidfds (before Linux 5.3) the deaths of processes that are not our
        // children are seen by the next look, at most a minute later.
        if (fd >= 0) s.pidfds[pid] = fd;
        else if (errno == ESRCH) dirty = true;
    }
}

// Keeps the service directories, where respawn files come and go, under inotify.
static void watchDirs(const std::vector<std::string>& names) {
    std::set<std::string> have;
    for (auto& [wd, name] : dirWds) have.insert(name);
    for (const std::string& name : names) {
        lockOwners[svcLockName(name)] = name;
        if (have.count(name)) continue;
        int wd = inotify_add_watch(inFd, svcPath(name, "").c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0) dirWds[wd] = name;  // a directory we cannot watch is still looked at every minute
    }
}

static void writeRespawns() {
    std::map<std::string, long> counts;
    for (auto& [name, s] : svcs)
        if (s.respawns) counts[name] = s.respawns;
    int dfd = open(lockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string err;
    // ignored: the counts are for the metrics; the services go on without them
    if (dfd >= 0 && !replaceIn(dfd, lockDir, respawnsName, respawnsText(counts), err)) {
    }
    if (dfd >= 0) close(dfd);
}

// The counts go with us: they count since we started.
static void removeRespawns() {
    int dfd = open(lockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // ignored: brenk-metrics exports no counts once we are gone, file or not
    if (dfd >= 0 && unlinkat(dfd, respawnsName, 0) != 0) {
    }
    if (dfd >= 0) close(dfd);
}

// A watched service stopped running: its respawn is set, at once or after its backoff.
static void died(const std::string& name, Svc& s, const std::string& how) {
    double t = now();
    if (t - s.startedAt >= 10) s.quick = 0;
    int wait = backoffSeconds(s.quick);
    s.quick++;
    s.respawns++;
    s.retryAt = t + wait;
    // Watched again once the respawn reads as running.
    s.watched = false;
    writeRespawns();
    if (wait == 0)
        tell("%s %s; starting it again (respawn %ld)", name.c_str(), how.c_str(), s.respawns);
    else
        tell("%s %s; starting it again in %d s (respawn %ld)", name.c_str(), how.c_str(), wait, s.respawns);
}

// After our up of a service returned 0: watched once it reads as running, within a second.
static void confirm(Svc& s) {
    s.startedAt = now();
    s.confirmUntil = s.startedAt + 1;
    dirty = true;
}

// Looks at every service once: what runs, what an admin did, what died.
static void look() {
    std::vector<std::string> names;
    std::map<std::string, std::vector<long>> pids;
    if (!scan(names, pids)) return;  // looked at again after the next event, or in a minute
    lastLook = now();
    watchDirs(names);
    std::string text;
    std::vector<HeldLock> locks = readFile("/proc/locks", text) ? parseLocks(text) : std::vector<HeldLock>();
    double t = now();
    for (auto it = svcs.begin(); it != svcs.end();) {
        const std::string& name = it->first;
        Svc& s = it->second;
        if (!std::binary_search(names.begin(), names.end(), name)) {
            if (s.watched) tell("%s is gone; no longer watched", name.c_str());
            s.watched = false;
            followPids(s);
            for (auto wd = dirWds.begin(); wd != dirWds.end();) {
                if (wd->second != name) {
                    ++wd;
                    continue;
                }
                inotify_rm_watch(inFd, wd->first);
                wd = dirWds.erase(wd);
            }
            it = svcs.erase(it);
            continue;
        }
        ++it;
    }
    for (const std::string& name : names) {
        Svc& s = svcs[name];
        std::vector<long> before = s.pids;
        auto p = pids.find(name);
        s.pids = p == pids.end() ? std::vector<long>() : p->second;
        bool running = !s.pids.empty();
        struct stat st;
        bool respawn = stat(svcPath(name, "respawn").c_str(), &st) == 0;
        // A command acts: never respawn under it; look again once it is done.
        if (heldByOther(name, &s.intent, &locks)) {
            s.acted = true;
            followPids(s);
            continue;
        }
        if (s.acted) {
            char intent = s.intent;
            s.acted = false;
            s.intent = 0;
            s.retryAt = -1;
            s.confirmUntil = -1;
            if (intent == '-' || (intent == 0 && !running)) {
                if (s.watched) tell("%s stopped by brenk; not respawned", name.c_str());
                s.watched = false;
            } else if (running && respawn && !s.watched) {
                tell("%s runs; watched for respawn", name.c_str());
                s.watched = true;
                s.quick = 0;
                s.startedAt = t;
            }
        }
        if (!respawn) {
            if (s.watched) tell("%s has no respawn file now; no longer watched", name.c_str());
            s.watched = false;
            s.retryAt = -1;
            s.confirmUntil = -1;
        } else if (running) {
            // Right after our up, a child that it forked may still show its command line
            // before it execs: too soon to tell.
            if (s.confirmUntil >= 0 && t < s.startedAt + 0.1) {
                followPids(s);
                continue;
            }
            // Running again, perhaps started by someone else meanwhile: never a second copy.
            if (s.confirmUntil < 0 && (!s.watched || s.retryAt >= 0)) s.startedAt = t;
            if (!s.watched) tell("%s runs; watched for respawn", name.c_str());
            s.watched = true;
            s.retryAt = -1;
            s.confirmUntil = -1;
        } else if (s.confirmUntil >= 0) {
            if (t >= s.confirmUntil) {
                tell("%s does not read as running after its up script, so it is not respawned: start its daemon "
                     "from /etc/sv/%s/ (see brenk-boot(8))", name.c_str(), name.c_str());
                s.confirmUntil = -1;
                s.watched = false;
            }
        } else if (s.watched) {
            std::string how = "stopped running";
            for (long pid : before)
                if (reaped.count(pid)) how += " (" + statusText(reaped[pid]) + ")";
            died(name, s, how);
        }
        followPids(s);
    }
}

// A respawn that is due: up, with the service's lock.
static void respawn(const std::string& name, Svc& s) {
    s.retryAt = -1;
    dirty = true;
    if (heldByOther(name, &s.intent)) {
        s.acted = true;
        return;
    }
    // Started meanwhile (the look then watches it)? The look that set a respawn due now
    // has just told; a respawn that waited asks again.
    if (now() - lastLook > 0.5 && runningNow(name)) return;
    Ended e = runFor(name, "up", timeoutSecs);
    std::string why = failure(e, timeoutSecs);
    if (why.empty()) {
        tell("%s started", name.c_str());
        confirm(s);
        return;
    }
    tell("%s failed to start: %s", name.c_str(), why.c_str());
    s.startedAt = now();
    died(name, s, "did not start");
}

// Tells systemd (Type=notify) how we are, when it asked: a datagram to $NOTIFY_SOCKET.
static void notify(const char* state) {
    const char* path = getenv("NOTIFY_SOCKET");
    if (!path || (path[0] != '/' && path[0] != '@') || strlen(path) >= sizeof(sockaddr_un::sun_path)) return;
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

// Starts the boot list in order. Returns whether every entry started or was running.
static bool startAll() {
    bool ok = true;
    for (const std::string& name : bootOrder(services)) {
        if (stopAsked) return false;
        if (!hasScript(name, "up")) {
            tell("%s is in SERVICES but has no up script", name.c_str());
            ok = false;
            continue;
        }
        if (runningNow(name)) {
            tell("%s already running", name.c_str());
            continue;
        }
        Ended e = runFor(name, "up", timeoutSecs);
        std::string why = failure(e, timeoutSecs);
        if (!why.empty()) {
            tell("%s failed to start: %s", name.c_str(), why.c_str());
            ok = false;
            continue;
        }
        tell("%s started", name.c_str());
        struct stat st;
        if (supervising && stat(svcPath(name, "respawn").c_str(), &st) == 0) confirm(svcs[name]);
    }
    return ok;
}

// Sends sig to every process of the service.
static void signalService(const std::vector<long>& pids, int sig) {
    for (long pid : pids)
        // ignored: a process that ended meanwhile needs no signal
        if (kill(pid_t(pid), sig) != 0) {
        }
}

// Waits until no process of the service runs, until deadline at the latest. Returns
// whether none runs.
static bool waitGone(const std::string& name, double deadline) {
    for (;;) {
        if (!runningNow(name)) return true;
        if (now() >= deadline) return false;
        waitEvents(std::min(deadline, now() + 0.05));
    }
}

// Stops every service in order within the grace. Returns whether every down returned 0
// within its share.
static bool stopAll() {
    for (auto& [name, s] : svcs) {
        s.watched = false;
        s.retryAt = -1;
        s.confirmUntil = -1;
        followPids(s);
    }
    notify("STOPPING=1");
    double deadline = now() + graceSecs;
    services.clear();
    loadConfig();
    std::vector<std::string> boot = bootOrder(services), names, running;
    std::map<std::string, std::vector<long>> pids;
    scan(names, pids);
    for (auto& [name, p] : pids) running.push_back(name);
    std::vector<std::string> order = stopOrder(boot, running);
    bool ok = true;
    for (size_t i = 0; i < order.size(); i++) {
        const std::string& name = order[i];
        double left = deadline - now();
        if (left <= 0) break;
        double share = left / double(order.size() - i);
        if (!hasScript(name, "up")) continue;  // in the boot list, but no service
        if (hasScript(name, "down")) {
            Ended e = runFor(name, "down", share);
            std::string why = failure(e, share);
            if (e.timedOut) {
                std::vector<std::string> n;
                scan(n, pids);
                signalService(pids[name], SIGKILL);
            }
            if (why.empty()) {
                tell("%s stopped", name.c_str());
            } else {
                tell("%s failed to stop: %s", name.c_str(), why.c_str());
                ok = false;
            }
        } else {
            std::vector<std::string> n;
            scan(n, pids);
            if (!pids.count(name)) continue;
            signalService(pids[name], SIGTERM);
            if (waitGone(name, now() + share)) {
                tell("%s stopped", name.c_str());
            } else {
                scan(n, pids);
                signalService(pids[name], SIGKILL);
                tell("%s failed to stop: timed out after %ld s", name.c_str(), long(share + 0.5));
                ok = false;
            }
        }
    }
    // What still runs from /etc/sv once the grace is spent.
    if (now() >= deadline && scan(names, pids) && !pids.empty()) {
        tell("the grace of %ld s is spent; killing what still runs from %s", long(graceSecs + 0.5), svcDir);
        for (auto& [name, p] : pids) signalService(p, SIGKILL);
        ok = false;
    }
    return ok;
}

// As PID 1, at the end: every process left gets SIGTERM, then, after a second at most,
// SIGKILL; all are reaped.
static void endAll() {
    // ignored: none may be left
    if (kill(-1, SIGTERM) != 0) {
    }
    double deadline = now() + 1;
    for (;;) {
        reapAll();
        if (waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return;
        if (now() >= deadline) break;
        waitEvents(std::min(deadline, now() + 0.05));
    }
    if (kill(-1, SIGKILL) != 0) {
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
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

// Blocks the signals that signalfd reads; as PID 1 (whose signals at their default are
// dropped) each gets a handler of its own first.
static void takeSignals(bool all) {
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
        if (sigismember(&set, sig) && sigaction(sig, &sa, nullptr) != 0) die("%s", errText("sigaction", "", errno).c_str());
    if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0) die("%s", errText("sigprocmask", "", errno).c_str());
    sigFd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (sigFd < 0) die("%s", errText("signalfd", "", errno).c_str());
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
        } else if ((arg == "run" || arg == "start" || arg == "stop") && !worded) {
            word = arg;
            worded = true;
        } else {
            badUsage("unknown argument %s", argv[i]);
        }
    }
    loadConfig();
    bool pid1 = getpid() == 1;
    supervising = word == "run";
    takeSignals(supervising);
    inFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inFd < 0) die("%s", errText("inotify", "", errno).c_str());
    std::string err;
    int bootLock = -1;
    if (supervising) {
        bootLock = lockPrivate(lockDir, bootLockName, LOCK_EX | LOCK_NB, err);
        if (bootLock < 0 && errno == EWOULDBLOCK) die("another brenk-boot runs");
        if (bootLock < 0) die("%s", err.c_str());
        // The daemons that our scripts leave become our children, to be reaped and watched.
        if (!pid1 && prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) die("%s", errText("prctl", "", errno).c_str());
        lockWd = inotify_add_watch(inFd, lockDir, IN_OPEN | IN_CLOSE | IN_ONLYDIR);
        treeWd = inotify_add_watch(inFd, svcDir, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        if (lockWd < 0) die("%s", errText("inotify", lockDir, errno).c_str());
        writeRespawns();
    }
    if (word == "stop") return stopAll() ? 0 : 1;
    bool started = startAll();
    if (word == "start") return started ? 0 : 1;

    notify("READY=1");
    double nextLook = 0, nextLogs = now() + 10;
    std::map<std::string, double> cut;  // when each log was last cut
    while (!stopAsked) {
        if (dirty || now() >= nextLook) {
            dirty = false;
            look();
            // A minute between looks when nothing happens; while a start is to be
            // confirmed, a look every tenth of its second.
            bool confirming = false;
            for (auto& [name, s] : svcs) confirming = confirming || s.confirmUntil >= 0;
            nextLook = now() + (confirming ? 0.1 : 60);
        }
        for (auto& [name, s] : svcs)
            if (s.retryAt >= 0 && now() >= s.retryAt && !stopAsked) respawn(name, s);
        if (now() >= nextLogs) {
            // A log that its daemon fills between scripts is cut here: at twice its limit, at
            // most once a second, exactly as the runner cuts it.
            for (auto& [name, s] : svcs) {
                struct stat st;
                if (!statLog(logPath(name), st) || !S_ISREG(st.st_mode) || st.st_size <= 2 * logLimit) continue;
                if (cut.count(name) && now() - cut[name] < 1) continue;
                int fd = openRootLink(logPath(name), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) continue;
                trimLog(fd, name);
                close(fd);
                cut[name] = now();
            }
            nextLogs = now() + 10;
        }
        double next = std::min(nextLook, nextLogs);
        for (auto& [name, s] : svcs)
            if (s.retryAt >= 0) next = std::min(next, s.retryAt);
        if (!dirty) waitEvents(next);
    }
    bool stopped = stopAll();
    removeRespawns();
    if (pid1) endAll();
    close(bootLock);
    return stopped ? 0 : 1;
}
