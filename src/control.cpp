#include "control.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cgroup.h"
#include "config.h"
#include "file.h"
#include "inspect.h"
#include "proc.h"
#include "intent.h"
#include "lock.h"
#include "main.h"
#include "removal.h"
#include "sys.h"
#include "tree.h"

std::vector<std::string> childEnv(char* const* env) {
    std::vector<std::string> out;
    for (char* const* e = env; e && *e; e++)
        if (strncmp(*e, "PATH=", 5) != 0 && strncmp(*e, "TERM=", 5) != 0) out.emplace_back(*e);
    out.emplace_back("PATH=/usr/bin:/usr/sbin:/bin:/sbin");
    out.emplace_back("TERM=linux");
    return out;
}

bool hasScript(const std::string& name, const char* script) {
    struct stat st;
    return stat(svcPath(name, script).c_str(), &st) == 0;
}

// Starts path with no arguments, the null device as standard input and our standard
// output and error (out for both, when it is not -1), in a session of its own (what it
// leaves is in no terminal's or caller's process group, to be signalled with theirs), with
// the soft limit of open files we were started with, and in the cgroup cg when one is
// given (made when missing).
// Returns its PID once it has exec'd, or -1 with errno set (a failed exec's errno).
static pid_t spawn(const std::string& path, const std::string& cg, int out) {
    std::string base = cg.empty() ? "" : dirOf(cg);
    std::vector<std::string> env = childEnv(environ);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    std::string procs = cg.empty() ? "" : cg + "/cgroup.procs";
    // What we printed must come before what the script prints. A failure is the caller's
    // to tell: brenk has flushed its output, checked, before it starts a script, and
    // brenk-boot goes on without its output.
    if (fflush(stdout) != 0) {
    }
    // The child shares our memory until it execs, as posix_spawn's does, and we wait for
    // that: it copies no page tables, makes only system calls, and writes nothing of ours
    // but failed. Our handlers must not run in it: every signal is blocked until it has
    // set them to their defaults.
    sigset_t all, old;
    sigfillset(&all);
    if (sigprocmask(SIG_SETMASK, &all, &old) != 0) return -1;
    volatile int failed = 0;
    pid_t pid = vfork();
    if (pid == 0) {
        // ignored: a script that cannot join its cgroup runs where we are, and its
        // service is told by its command lines, as where there are no cgroups
        if (!cg.empty() && !enterCgroup(base.c_str(), cg.c_str(), procs.c_str())) {
        }
        // Every signal at its default and none blocked: a script started from a shell that
        // ignores SIGTERM or SIGHUP must not pass that on to the daemon it starts, which
        // down could not stop then.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; sig++)
            // ignored: SIGKILL, SIGSTOP and the C library's own take no handler
            if (sigaction(sig, &dfl, nullptr) != 0) {
            }
        sigset_t none;
        sigemptyset(&none);
        struct rlimit lim;
        // ignored: the child then has our limit, which is higher, not lower
        if (childFileLimit && getrlimit(RLIMIT_NOFILE, &lim) == 0) {
            lim.rlim_cur = childFileLimit;
            if (setrlimit(RLIMIT_NOFILE, &lim) != 0) {
            }
        }
        int fd = -1;
        if (sigprocmask(SIG_SETMASK, &none, nullptr) == 0 && setsid() >= 0 &&
            (out < 0 || (dup2(out, 1) == 1 && dup2(out, 2) == 2)) && (fd = open("/dev/null", O_RDONLY)) >= 0 &&
            (fd == 0 || (dup2(fd, 0) == 0 && close(fd) == 0)))
            execve(path.c_str(), argv, envp.data());
        failed = errno;
        _exit(127);
    }
    int e = errno;
    // ignored: it cannot fail with a mask that came from sigprocmask
    if (sigprocmask(SIG_SETMASK, &old, nullptr) != 0) {
    }
    if (pid < 0) {
        errno = e;
        return -1;
    }
    if (failed == 0) return pid;
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = failed;
    return -1;
}


bool startScript(const std::string& name, const char* script, Script& s, std::string& err, bool intoLog) {
    std::string path = svcPath(name, script);
    // Held open while the script runs so that the log exists; nothing is written through
    // it but the trim. Without a log directory the script runs all the same; a FIFO in
    // the log's place must not block us; a link planted by someone other than root is
    // not followed, so that its target is neither created nor cut.
    s.log = openRootLink(logPath(name), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    // The script's output, when it goes into the log: the same file opened anew for
    // appending (the trim writes through the first at its start). A log that is no
    // regular file (a FIFO nobody may read) gets none of it: it goes where ours goes.
    int out = -1;
    struct stat st;
    if (intoLog && s.log >= 0 && fstat(s.log, &st) == 0 && S_ISREG(st.st_mode))
        out = open(("/proc/self/fd/" + std::to_string(s.log)).c_str(), O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC);
    s.pid = spawn(path, svcCgroup(name), out);
    if (out >= 0) close(out);
    if (s.pid >= 0) return true;
    err = errText("fork/exec", path, errno);
    if (s.log >= 0) close(s.log);
    s.log = -1;
    return false;
}

int64_t endScript(const std::string& name, Script& s, int status) {
    if (s.log < 0) return 0;
    int64_t cut = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? trimLog(s.log, name) : 0;
    close(s.log);
    s.log = -1;
    return cut;
}

// We and our ancestors, read once: a brenk run from a session of the service (an ssh
// login through its sshd) never signals itself, nor the shell and session it runs from.
static const std::vector<pid_t>& ourLine() {
    static const std::vector<pid_t> line = [] {
        std::vector<pid_t> out;
        std::string stat;
        for (pid_t p = getpid(); p > 1 && out.size() < 4096; p = parentPid(stat)) {
            out.push_back(p);
            if (!readFile("/proc/" + std::to_string(p) + "/stat", stat)) break;
        }
        return out;
    }();
    return line;
}

// Whether the cgroup holds a process of ours, not of ourLine.
static bool holdsOurs(const std::string& cg) {
    if (!cgroupHolds(cg)) return false;
    const std::vector<pid_t>& line = ourLine();
    for (pid_t p : ownProcs(cg))
        if (std::find(line.begin(), line.end(), p) == line.end()) return true;
    return false;
}

// Seconds on the monotonic clock.
static double clockNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The daemons of the cgroup (cgroupMains) with their start times, to tell later whether
// each still runs.
static std::vector<std::pair<pid_t, int64_t>> daemonsOf(const std::string& cg) {
    std::vector<std::pair<pid_t, int64_t>> out;
    for (pid_t pid : cgroupMains(cg))
        if (int64_t t = processStart(pid); t >= 0) out.emplace_back(pid, t);
    return out;
}

static bool anyLives(const std::vector<std::pair<pid_t, int64_t>>& daemons) {
    for (auto& [pid, start] : daemons)
        if (processStart(pid) == start) return true;
    return false;
}

// Waits until the cgroup holds nothing of ours, or, with daemons, until none of them runs,
// secs seconds at most, woken as its cgroup.events changes (else looking every tenth of a
// second). Returns whether it came to that.
static bool awaitEnd(const std::string& cg, double secs, const std::vector<std::pair<pid_t, int64_t>>* daemons) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // ignored: without the watch it is looked at every tenth of a second
    if (fd >= 0 && inotify_add_watch(fd, (cg + "/cgroup.events").c_str(), IN_MODIFY) < 0) {
    }
    double until = clockNow() + secs;
    bool done;
    while (!(done = !holdsOurs(cg) || (daemons && !anyLives(*daemons))) && clockNow() < until) {
        pollfd p = {fd, POLLIN, 0};
        char buf[4096];
        // ignored: a wakeup that fails is the tenth of a second's look
        if (poll(&p, fd >= 0 ? 1 : 0, 100) > 0 && read(fd, buf, sizeof buf) < 0) {
        }
    }
    if (fd >= 0) close(fd);
    return done;
}

// How long the daemons have to end after a down returned, and then what is left after
// SIGTERM, before it is signalled.
static const int remainsSecs = 10;

// After a down that returned 0, unless the service keeps its children: once the daemons
// it found (before) have ended, or remainsSecs have passed, what is left of ours in the
// service's cgroup but our line (a child the down did not stop, a daemon whose pid file
// it did not find) gets SIGTERM, and SIGKILL once remainsSecs more have passed, so that a
// later + finds nothing of it running. Told in a line when anything was signalled.
static void endRemains(const std::string& name, const std::vector<std::pair<pid_t, int64_t>>& before) {
    std::string cg = svcCgroup(name);
    if (keepsChildren(name) || !holdsOurs(cg)) return;
    if (!before.empty()) awaitEnd(cg, remainsSecs, &before);
    if (!holdsOurs(cg)) return;
    int n = signalCgroup(cg, SIGTERM, ourLine());
    if (n == 0) return;  // it ended meanwhile
    bool killed = !awaitEnd(cg, remainsSecs, nullptr);
    if (killed) {
        signalCgroup(cg, SIGKILL, ourLine());
        awaitEnd(cg, 1, nullptr);
    }
    outf("brenk: %s: its down left %d process%s; %s got SIGTERM%s\n", name.c_str(), n, n == 1 ? "" : "es",
         n == 1 ? "it" : "they", killed ? (", then SIGKILL after " + std::to_string(remainsSecs) + " s").c_str() : "");
}

void runScript(const std::string& name, const char* script) {
    checkSvc(name);
    if (!hasScript(name, script)) {
        outf("brenk: %s has no %s script\n", name.c_str(), script);
        return;
    }
    flushOut();
    bool down = strcmp(script, "down") == 0;
    std::vector<std::pair<pid_t, int64_t>> daemons;
    if (down) daemons = daemonsOf(svcCgroup(name));
    Script s;
    std::string err, path = svcPath(name, script);
    if (!startScript(name, script, s, err)) die("%s: %s", path.c_str(), err.c_str());
    int status;
    while (waitpid(s.pid, &status, 0) < 0)
        if (errno != EINTR) {
            err = errText("fork/exec", path, errno);
            die("%s: %s", path.c_str(), err.c_str());
        }
    // A script that failed ends us at once; its log is neither cut nor closed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) exit(1);
    endScript(name, s, status);
    if (down) endRemains(name, daemons);
}

int lockSvc(const std::string& name, bool deleting, std::string& err) {
    return lockPrivate(lockDir, svcLockName(name), (deleting ? LOCK_EX : LOCK_SH) | LOCK_NB, err);
}

// Fatal unless the service has an up file (checkSvc); then takes the service's lock, in
// lockDir where no other user can open it, and keeps it until the process ends: shared
// for +, - and r, which may run side by side, exclusive for d, so that a deletion never
// runs between or under another command's scripts. Never waits: fatal when it is held
// the other way, or cannot be had. Then records what the admin wants of the service
// (intent.h), held until the process ends; that waits while a script of brenk-boot's
// runs for the service, and is fatal when it cannot be written. Fatal before that, with
// nothing recorded, while the service's cgroup is frozen.
static void holdSvc(const std::string& name, bool deleting, Want want) {
    checkSvc(name);
    std::string err;
    if (lockSvc(name, deleting, err) < 0) {
        if (errno == EWOULDBLOCK) die(deleting ? "%s is busy: another brenk acts on it" : "%s is being deleted", name.c_str());
        die("failed to lock %s: %s", name.c_str(), err.c_str());
    }
    // A script started into a frozen cgroup would stop before its exec, and us with it.
    if (cgroupFrozen(svcCgroup(name))) die("%s's cgroup is frozen", name.c_str());
    if (recordWant(name, want, err) < 0) die("failed to lock %s: %s", name.c_str(), err.c_str());
}

void cmdUp(const std::string& name) {
    holdSvc(name, false, Want::up);
    runScript(name, "up");
}

void cmdDown(const std::string& name) {
    holdSvc(name, false, Want::down);
    runScript(name, "down");
}

void cmdRestart(const std::string& name) {
    holdSvc(name, false, Want::up);
    runScript(name, "down");
    runScript(name, "up");
}

void cmdDelete(const std::string& name) {
    if (name.find_first_of("/.") != std::string::npos) die("bad service name %s", name.c_str());
    holdSvc(name, true, Want::deleted);
    checkSvc(name);  // a deletion that ran while we asked for the lock has done it all
    // Everything that could refuse the deletion is asked first, so that a refused deletion
    // stops and removes nothing: rc.conf must be editable, and the directory may hold no
    // mount point. The editors' lock is let go while down runs, which may take long, so
    // that the edits of other services go on; it is taken again, and rc.conf asked
    // again, before anything is removed.
    holdRc();
    std::string dir = svcPath(name, ""), err;
    if (!checkNoMount(dir, err)) die("failed to remove %s: %s", dir.c_str(), err.c_str());
    if (hasScript(name, "down")) {
        releaseRc();
        runScript(name, "down");
        holdRc();
    }
    // A log that cannot be removed does not keep the service; nor does its cgroup, which
    // stays while what down left in it runs on.
    removeAll(logPath(name), err);
    removeCgroup(svcCgroup(name));
    if (!removeAll(dir, err)) die("failed to remove %s: %s", dir.c_str(), err.c_str());
    removeFromRc(name);
    outf("brenk: %s deleted\n", name.c_str());
}

// Moves the bytes from offset from on to offset 0, chunk by chunk, going on while the
// file grows, but no more than max bytes: a log that its writers keep growing would
// otherwise keep us at it. Returns how much of the front to keep: all that was moved, or,
// when max stopped us, what was moved up to its last line feed, so that the cut falls
// between two lines; -1 on failure.
static int64_t moveTail(int fd, int64_t from, int64_t max) {
    static char buf[128 * 1024];
    int64_t to = 0, lineEnd = 0;
    while (to < max) {
        ssize_t n = pread(fd, buf, size_t(std::min<int64_t>(int64_t(sizeof buf), max - to)), from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) {
            // Catch what a writer appended since the last read.
            struct stat st;
            if (fstat(fd, &st) != 0) return -1;
            if (st.st_size > from) continue;
            return to;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = pwrite(fd, buf + done, size_t(n - done), to + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return -1;
            done += w;
        }
        if (const void* nl = memrchr(buf, '\n', size_t(n))) lineEnd = to + (static_cast<const char*>(nl) - buf) + 1;
        from += n;
        to += n;
    }
    return lineEnd > 0 ? lineEnd : to;
}

int64_t trimLog(int fd, const std::string& name) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || hardLinked(st) || st.st_size <= logLimit) return 0;
    // Trims of one log are serialised, or two would each move the tail they saw and
    // leave a mix; trims of other logs go on beside them. The lock lies where only root
    // can open it; a log is never locked itself, since anyone who may read it could hold
    // that lock.
    std::string err;
    int lock = lockPrivate(lockDir, logLockName(name), LOCK_EX, err);
    if (lock < 0) return 0;  // trimming is best effort: the log stays as it is
    // Another trim may have cut it while we waited. What is there now, and one limit's
    // worth of what is written meanwhile, is moved; what comes after that is cut.
    int64_t kept = -1;
    if (fstat(fd, &st) == 0 && st.st_size > logLimit) kept = moveTail(fd, st.st_size - logLimit, 2 * logLimit);
    // A failed move leaves the tail still in the file, so it is not truncated; a log that
    // shrank to nothing under us is left alone too. What is cut is what lay before the
    // tail moved.
    int64_t cut = 0;
    if (kept > 0) {
        if (ftruncate(fd, kept) == 0) cut = st.st_size - logLimit;
        // ignored otherwise: the tail is at the front, the rest is old log
    }
    close(lock);
    return cut;
}
