#include "supervise.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "boot.h"
#include "cgroup.h"
#include "config.h"
#include "file.h"
#include "inspect.h"
#include "proc.h"
#include "intent.h"
#include "loop.h"
#include "tree.h"

std::map<std::string, Svc> svcs;
std::vector<Job> jobs;
double timeoutSecs = 60;

static bool polling = false;        // no inotify: everything is looked at every second
static bool noLocks = false;        // no room for locks in /run: scripts run without them
static bool countsDirty = false;    // the respawn counts are still to be written
static bool selfDirty = false;      // our record of ourselves is still to be written
static int lockWd = -1, treeWd = -1, etcWd = -1;
static std::map<int, std::string> dirWds, logWds, cgWds;  // service directories, logs and cgroups watched
static std::map<std::string, std::string> recordOwners;  // want-HASH to the service
static std::map<std::string, int> goneCgroups;  // cgroups of deleted services, removed once empty; their watches
static struct stat rcSeen;                               // rc.conf when last read

static bool on(const std::string& name, Svc& s, Ev e, bool left = false);

// The first 4,096 bytes of a process's command line, NULs as spaces; empty when gone.
static std::string cmdlineOf(pid_t pid) {
    std::string out;
    int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf - out.size())) < 0 && errno == EINTR) {
    }
    close(fd);
    if (n > 0) out.assign(buf, size_t(n));
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
}

bool scanAll(std::vector<std::string>& names, std::map<std::string, std::vector<pid_t>>& pids) {
    std::string err;
    pids.clear();
    if (!listServices(names, err)) return false;
    std::map<std::string, uid_t> owners;
    return scanProc(
        [&](const char* pid, std::string_view cmdline) {
            std::string_view name = serviceOf(cmdline, svcDir);
            if (name.empty() || !std::binary_search(names.begin(), names.end(), name)) return false;
            std::string n(name);
            auto o = owners.find(n);
            if (o == owners.end()) o = owners.emplace(n, svcOwner(n)).first;
            if (countsFor(pid, o->second)) pids[n].push_back(pid_t(atol(pid)));
            return false;
        },
        err);
}
// When a scan last found nothing of a service: a respawn due right after it needs no other.
static std::map<std::string, double> foundNone;

// The processes that are the service now.
static std::vector<pid_t> processesOf(const std::string& name) {
    std::vector<std::string> names;
    std::map<std::string, std::vector<pid_t>> pids;
    if (!scanAll(names, pids)) return {};
    auto it = pids.find(name);
    if (it == pids.end()) foundNone[name] = now();
    return it == pids.end() ? std::vector<pid_t>() : it->second;
}

// processesOf, unless a scan found nothing of the service within the last 50 ms.
static std::vector<pid_t> processesNow(const std::string& name) {
    auto it = foundNone.find(name);
    if (it != foundNone.end() && now() - it->second < 0.05) return {};
    return processesOf(name);
}

bool follow(Svc& s, const std::string& name, pid_t pid) {
    if (s.followed.count(pid)) return true;
    int fd = pidfdOpen(pid);
    if (fd < 0) return false;
    // Read after the pidfd was opened and while it still names a live process: the pid
    // was not reused in between, so this is the process the scan found.
    std::string cmdline = cmdlineOf(pid);
    pid_t group = groupOf(pid);
    if (serviceOf(cmdline, svcDir) != name || pidfdEnded(fd)) {
        close(fd);
        return false;
    }
    s.followed[pid] = fd;
    if (group > 0) s.groups.insert(group);
    return true;
}

void unfollow(Svc& s) {
    for (auto& [pid, fd] : s.followed) close(fd);
    s.followed.clear();
}

// Replaces the record name of lockDir with text. Returns false when it cannot (no room in
// /run), for the caller to try again.
static bool writeRecord(const char* name, const std::string& text) {
    int dfd = open(lockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string err;
    bool ok = dfd >= 0 && replaceIn(dfd, lockDir, name, text, err);
    if (dfd >= 0) close(dfd);
    return ok;
}

static void writeRespawns() {
    std::map<std::string, long> counts;
    for (auto& [name, s] : svcs)
        if (s.sup.respawns) counts[name] = s.sup.respawns;
    countsDirty = !writeRecord(respawnsName, respawnsText(counts));
}

// Our record of ourselves: our PID and start time, so that a reader tells us from a process
// that took our PID after we were killed.
static void writeSupervisor() {
    int64_t start = processStart(getpid());
    selfDirty = start < 0 || !writeRecord(supervisorName, supervisorText(getpid(), start));
}

// Our hold of the service's record: taken without waiting, so that no brenk command acts
// on it meanwhile. False while a command holds it; true without a record (no room).
static bool hold(Svc& s) {
    if (s.want < 0 || s.holding) return true;
    if (flock(s.want, LOCK_EX | LOCK_NB) != 0) return false;
    s.holding = true;
    return true;
}

static void release(Svc& s) {
    // ignored: an unlock of a descriptor we hold cannot fail
    if (s.holding && flock(s.want, LOCK_UN) != 0) {
    }
    s.holding = false;
}

static Want wantNow(const Svc& s) { return s.want < 0 ? Want::none : readWant(s.want); }

// Watches the service's log for writes, once: the next write makes it due.
static void watchLog(const std::string& name, Svc& s) {
    if (polling || s.logWd >= 0) return;
    int wd = inotify_add_watch(inFd, logPath(name).c_str(), IN_MODIFY | IN_ONESHOT);
    if (wd < 0) return;  // no log yet: watched after the next script, or looked at as it runs
    s.logWd = wd;
    logWds[wd] = name;
}

void watchCgroup(const std::string& name, Svc& s) {
    if (polling || s.cgWd >= 0 || s.cg.empty()) return;
    int wd = inotify_add_watch(inFd, (s.cg + "/cgroup.events").c_str(), IN_MODIFY);
    if (wd < 0) return;  // none yet: watched once a script of the service has made it
    s.cgWd = wd;
    cgWds[wd] = name;
}

bool groupHolds(const Svc& s) { return cgroupHolds(s.cg); }

bool groupRuns(const Svc& s) {
    if (!groupHolds(s)) return false;
    return s.keep ? !runDaemons(s).empty() : !ownProcs(s.cg).empty();
}

std::vector<pid_t> runDaemons(const Svc& s) {
    std::vector<pid_t> own = ownProcs(s.cg), out;
    for (pid_t pid : cgroupMains(s.cg))
        if (std::find(own.begin(), own.end(), pid) != own.end() && (!s.keep || processStart(pid) >= s.runSince))
            out.push_back(pid);
    return out;
}

bool leftToStop(const Svc& s) { return !s.followed.empty() || (!s.keep && groupHolds(s)); }

// Clock ticks since the boot now, as a process's start is counted.
static int64_t ticksNow() {
    timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    long hz = sysconf(_SC_CLK_TCK);
    return int64_t(ts.tv_sec) * hz + ts.tv_nsec / (1000000000 / hz);
}

// When the admin's last word was written to the service's record, in ticks since the boot;
// -1 when it cannot be told.
static int64_t wantTicks(const Svc& s) {
    struct stat st;
    timespec real, boot;
    if (s.want < 0 || fstat(s.want, &st) != 0 || clock_gettime(CLOCK_REALTIME, &real) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return -1;
    long hz = sysconf(_SC_CLK_TCK);
    double at = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9 - (double(real.tv_sec) + double(real.tv_nsec) / 1e9) +
                double(boot.tv_sec) + double(boot.tv_nsec) / 1e9;
    return at < 0 ? -1 : int64_t(at * double(hz));
}

void killAll(Svc& s) {
    if (killCgroup(s.cg)) return;
    for (int round = 0; round < 100 && groupHolds(s); round++) signalCgroup(s.cg, SIGKILL);
}

// Whether the service has a cgroup to tell what runs of it: every script of it starts
// there, so that a cgroup that is gone (removed as it emptied) holds nothing of it.
static bool byCgroup(const Svc& s) { return !s.cg.empty(); }

// Removes the service's cgroup while it is empty and nothing of ours or the admin's runs
// for it (we hold its record), so that no script is about to enter it.
static void dropCgroup(Svc& s) {
    if (s.cg.empty() || s.busy || !s.holding || groupHolds(s)) return;
    if (!removeCgroup(s.cg)) return;  // gone already, or a process entered it meanwhile
    if (s.cgWd >= 0) {
        inotify_rm_watch(inFd, s.cgWd);
        cgWds.erase(s.cgWd);
        s.cgWd = -1;
    }
}

// Watches every directory of the tree, service or not yet: an up written into a directory
// made a moment ago makes a service, which a watch added only once it had an up would miss.
// The watch of a directory that goes is gone with it (IN_IGNORED).
static void watchDirs() {
    if (polling) return;
    DIR* d = opendir(svcDir);
    if (!d) return;  // no tree yet: watched as its directories come (treeWd)
    while (dirent* ent = readdir(d)) {
        std::string_view name = ent->d_name;
        if (badName(name) || (ent->d_type != DT_DIR && ent->d_type != DT_UNKNOWN && ent->d_type != DT_LNK)) continue;
        int wd = inotify_add_watch(inFd, svcPath(name, "").c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        if (wd >= 0) dirWds[wd] = std::string(name);  // none for what is no directory
    }
    closedir(d);
}

// Learns the services of the tree: new ones get a record and watches, gone ones are
// forgotten.
static void relist() {
    std::vector<std::string> names;
    std::string err;
    watchDirs();
    if (!listServices(names, err)) return;
    for (auto it = svcs.begin(); it != svcs.end();) {
        if (std::binary_search(names.begin(), names.end(), it->first) || it->second.busy) {
            ++it;
            continue;
        }
        Svc& s = it->second;
        // Watched still while a brenk command (the d that deleted it) held its record.
        if (s.sup.phase == Phase::running || (s.sup.phase == Phase::admin && s.sup.before == Phase::running))
            tell("%s is gone; no longer watched", it->first.c_str());
        unfollow(s);
        release(s);
        if (s.want >= 0) close(s.want);
        for (auto* m : {&logWds, &cgWds})
            for (auto wd = m->begin(); wd != m->end();) {
                if (wd->second != it->first) {
                    ++wd;
                    continue;
                }
                inotify_rm_watch(inFd, wd->first);
                wd = m->erase(wd);
            }
        // What its down left keeps its cgroup: removed once that has ended.
        if (!s.cg.empty() && !removeCgroup(s.cg) && cgroupHolds(s.cg))
            goneCgroups[s.cg] = polling ? -1 : inotify_add_watch(inFd, (s.cg + "/cgroup.events").c_str(), IN_MODIFY);
        it = svcs.erase(it);
    }
    struct stat st;
    for (const std::string& name : names) {
        auto [it, fresh] = svcs.try_emplace(name);
        Svc& s = it->second;
        bool respawn = stat(svcPath(name, "respawn").c_str(), &st) == 0;
        s.keep = keepsChildren(name);
        s.present = true;
        if (fresh) s.sup.respawn = respawn;
        if (respawn != s.sup.respawn) {
            s.check = true;
            on(name, s, respawn ? Ev::respawnAdded : Ev::respawnRemoved);
        }
        if (!fresh) continue;
        s.check = true;
        s.cg = svcCgroup(name);
        recordOwners[wantName(name)] = name;
        if (!noLocks) s.want = openWant(name, err);
        watchLog(name, s);
        watchCgroup(name, s);
    }
}

void reloadConfig(bool always) {
    struct stat st = {};
    if (stat("/etc/rc.conf", &st) != 0) st = {};
    if (!always && st.st_ino == rcSeen.st_ino && st.st_mtim.tv_sec == rcSeen.st_mtim.tv_sec &&
        st.st_mtim.tv_nsec == rcSeen.st_mtim.tv_nsec && st.st_size == rcSeen.st_size && st.st_dev == rcSeen.st_dev)
        return;
    rcSeen = st;
    services.clear();
    logLimit = 102400;
    loadConfig();
}

void initSupervision(bool supervising) {
    std::string err;
    if (!initInotify(err)) {
        polling = true;
        if (supervising) tell("no inotify to be had (%s); looking every second instead", err.c_str());
    }
    struct stat st;
    if (stat(lockDir, &st) != 0) noLocks = true;
    if (!polling && supervising) {
        lockWd = inotify_add_watch(inFd, lockDir, IN_CLOSE_WRITE | IN_ONLYDIR);
        treeWd = inotify_add_watch(inFd, svcDir, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
        etcWd = inotify_add_watch(inFd, "/etc", IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
        if ((lockWd < 0 && !noLocks) || etcWd < 0) {
            polling = true;
            tell("no inotify watch to be had (%s); looking every second instead", strerror(errno));
        }
    }
    if (stat("/etc/rc.conf", &st) == 0) rcSeen = st;
    if (supervising) {
        writeRespawns();
        writeSupervisor();
    }
}

bool startJob(const std::string& name, const char* script, double secs, std::string& err) {
    Job j;
    j.name = name;
    j.script = script;
    j.svLock = lockSvc(name, false, err);
    if (j.svLock < 0) {
        if (errno == EWOULDBLOCK) {
            err = "it is being deleted";
            return false;
        }
        if (errno != ENOSPC && errno != EDQUOT && errno != ENOENT) return false;
        // No room for the lock in /run: the script still runs.
        if (!noLocks) tell("no room in %s for locks (%s); scripts run without them", lockDir, err.c_str());
        noLocks = true;
    }
    if (cgroupFrozen(svcCgroup(name))) {
        if (j.svLock >= 0) close(j.svLock);
        err = name + "'s cgroup is frozen";
        return false;
    }
    // What was our child before it: an orphan that it leaves is not among them.
    // ignored: without the list, what the script leaves outside its session is not adopted
    if (!ourChildren(j.childrenBefore)) {
    }
    std::sort(j.childrenBefore.begin(), j.childrenBefore.end());
    if (!startScript(name, script, j.run, err)) {
        if (j.svLock >= 0) close(j.svLock);
        return false;
    }
    j.alone = jobs.empty();
    j.start = processStart(j.run.pid);
    for (Job& o : jobs) o.alone = false;
    j.begun = now();
    j.secs = secs;
    j.deadline = j.begun + secs;
    Svc& s = svcs[name];
    s.busy = true;
    if (s.cg.empty()) s.cg = svcCgroup(name);
    watchCgroup(name, s);
    jobs.push_back(j);
    return true;
}

std::string jobFailure(const Job& j) {
    if (j.timedOut) return "timed out after " + std::to_string(long(j.secs + 0.5)) + " s";
    if (WIFEXITED(j.status) && WEXITSTATUS(j.status) == 0) return "";
    return statusText(j.status);
}

Job takeJob(size_t i) {
    Job j = jobs[i];
    jobs.erase(jobs.begin() + long(i));
    endScript(j.name, j.run, j.status);
    if (j.svLock >= 0) close(j.svLock);
    auto it = svcs.find(j.name);
    if (it != svcs.end()) {
        it->second.busy = false;
        release(it->second);
        it->second.check = true;
        watchLog(j.name, it->second);
    }
    return j;
}

// Removes the cgroup of a deleted service once it has emptied (or gone), and its watch.
static void dropGoneCgroup(const std::string cg, bool gone) {
    if (!gone && !removeCgroup(cg) && access(cg.c_str(), F_OK) == 0) return;
    int wd = goneCgroups[cg];
    // ignored: a watch of a cgroup removed is gone with it
    if (wd >= 0 && !gone && inotify_rm_watch(inFd, wd) != 0) {
    }
    goneCgroups.erase(cg);
}

void pump(double deadline) {
    std::vector<int> fds;
    std::vector<std::pair<Svc*, pid_t>> of;
    for (auto& [name, s] : svcs)
        for (auto& [pid, fd] : s.followed) {
            fds.push_back(fd);
            of.emplace_back(&s, pid);
        }
    for (Job& j : jobs)
        if (!j.ended) deadline = std::min(deadline, j.deadline);
    std::vector<size_t> ended;
    std::vector<Note> notes;
    std::vector<Reaped> reaped;
    waitEvents(deadline, fds, ended, notes, reaped);
    for (const Reaped& r : reaped) {
        for (Job& j : jobs)
            if (j.run.pid == r.pid && !j.ended) {
                j.ended = true;
                j.status = r.status;
            }
        // Only the statuses of what we follow are kept: for the line that tells a death, a
        // failure over a clean exit (the daemon killed, not a child of it that ends after
        // it). A start still to be confirmed may have lost the last process of its up.
        bool clean = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
        for (auto& [name, s] : svcs) {
            if (s.followed.count(r.pid) && (s.how.empty() || !clean)) s.how = " (" + statusText(r.status) + ")";
            if (s.sup.phase == Phase::settling) s.check = true;
        }
    }
    for (size_t i : ended) {
        Svc& s = *of[i].first;
        auto it = s.followed.find(of[i].second);
        if (it == s.followed.end()) continue;
        close(it->second);
        s.followed.erase(it);
        s.check = true;
    }
    // A job past its time: its group is killed while its leader, our child, is unreaped.
    for (Job& j : jobs)
        if (!j.ended && !j.timedOut && now() >= j.deadline) {
            // ignored: the group may hold no process but its leader
            if (kill(-j.run.pid, SIGKILL) != 0) {
            }
            j.timedOut = true;
            j.deadline = now() + 3600;
        }
    for (const Note& n : notes) {
        if (n.mask & IN_Q_OVERFLOW) {
            relist();
            for (auto& [name, s] : svcs) s.adminActed = s.check = true;
            reloadConfig(false);
        } else if (n.wd == lockWd) {
            auto it = recordOwners.find(n.name);
            if (it == recordOwners.end()) continue;
            auto s = svcs.find(it->second);
            if (s != svcs.end()) s->second.adminActed = s->second.check = true;
        } else if (n.wd == treeWd) {
            relist();
        } else if (n.wd == etcWd) {
            if (n.name == "rc.conf") reloadConfig(false);
        } else if (auto d = dirWds.find(n.wd); d != dirWds.end()) {
            if (n.mask & IN_IGNORED) dirWds.erase(d);
            else if (n.name == "respawn" || n.name == "up" || n.name == "keep-children") relist();
        } else if (auto g = std::find_if(goneCgroups.begin(), goneCgroups.end(), [&](auto& e) { return e.second == n.wd; });
                   g != goneCgroups.end()) {
            dropGoneCgroup(g->first, n.mask & IN_IGNORED);
        } else if (auto c = cgWds.find(n.wd); c != cgWds.end()) {
            auto s = svcs.find(c->second);
            if (n.mask & IN_IGNORED) {
                if (s != svcs.end()) s->second.cgWd = -1;
                cgWds.erase(c);
            }
            if (s == svcs.end()) continue;
            s->second.check = true;
            if (s->second.sup.phase == Phase::backingOff && s->second.sup.emptying) on(s->first, s->second, Ev::none);
        } else if (auto l = logWds.find(n.wd); l != logWds.end()) {
            auto s = svcs.find(l->second);
            logWds.erase(l);
            if (s == svcs.end()) continue;
            s->second.logWd = -1;
            s->second.logDue = std::max(now(), s->second.logCut + 1);
        }
    }
}

// Signals what is left of the service's last run: our children (unreaped, so their pids
// and groups are ours) in the process groups of its processes and ups. Returns whether
// any was found.
static bool signalRemains(Svc& s, int sig) {
    bool any = groupHolds(s);
    if (any && sig == SIGKILL) killAll(s);
    else if (any && sig != 0) signalCgroup(s.cg, sig);
    std::set<pid_t> groups, others;
    std::vector<pid_t> children;
    ourChildren(children);  // none known: nothing is signalled
    for (pid_t child : children) {
        pid_t g = groupOf(child);
        if (g <= 0 || !s.groups.count(g)) continue;
        groups.insert(g);
        // A group that holds what another service follows is that service's now (its
        // number reused after a wrap): it is not signalled.
        for (auto& [name, o] : svcs)
            if (&o != &s && o.followed.count(child)) others.insert(g);
    }
    for (pid_t g : others) groups.erase(g);
    for (pid_t g : groups) {
        // ignored: the group may end meanwhile
        if (kill(-g, sig) != 0) {
        }
        any = true;
    }
    return any;
}

// When to look at command lines next, at least GAP seconds on: on a grid of GAP seconds
// that every service shares, so that the looks of services watched at about the same
// time fall in one wakeup.
static double titleTime(double gap) { return std::ceil((now() + gap) / gap) * gap; }

// Carries out a step of the service's phases (machine.h): its signals, its follows, its
// start and its line; why says how a start failed. Returns false when a start it was to
// make could not be made (told, and a death when the service is respawned).
static bool act(const std::string& name, Svc& s, const Step& st, const std::string& why = "") {
    s.sup = st.next;
    Phase p = s.sup.phase;
    if (st.acts & actUnfollow) unfollow(s);
    if (p == Phase::idle || p == Phase::held || p == Phase::admin || p == Phase::adopting) s.groups.clear();
    if (st.acts & actCount) s.runSince = ticksNow();  // a death: what began before it is no daemon of the next run
    if (st.acts & actTerm) signalRemains(s, SIGTERM);
    if (st.acts & actKill) signalRemains(s, SIGKILL);
    if (st.acts & actCount) writeRespawns();
    if (st.acts & actFollow) {
        s.titleGap = 1;
        s.titleTold = false;
        s.nextTitle = titleTime(1);
    }
    std::string respawn = " (respawn " + std::to_string(s.sup.respawns) + ")";
    const char* n = name.c_str();
    switch (st.tell) {
    case Tell::none: break;
    case Tell::runs: tell("%s runs; watched for respawn", n); break;
    case Tell::died:
        if (st.wait == 0) tell("%s stopped running%s; starting it again%s", n, s.how.c_str(), respawn.c_str());
        else tell("%s stopped running%s; starting it again in %d s%s", n, s.how.c_str(), st.wait, respawn.c_str());
        break;
    case Tell::endedAtOnce:
        tell("%s ended at once after its up script; starting it again in %d s%s", n, st.wait, respawn.c_str());
        break;
    case Tell::failedRetry:
        tell("%s failed to start: %s; starting it again in %d s%s", n, why.c_str(), st.wait, respawn.c_str());
        break;
    case Tell::failed: tell("%s failed to start: %s", n, why.c_str()); break;
    case Tell::heldDown: tell("%s stopped by brenk; not respawned", n); break;
    case Tell::unmarked: tell("%s has no respawn file now; no longer watched", n); break;
    case Tell::notReadable:
        tell("%s does not read as running after its up script, so it is not respawned: start its daemon "
             "from /etc/sv/%s/ (see brenk-boot(8))", n, n);
        break;
    }
    if (st.tell != Tell::none || (st.acts & actFollow) || p == Phase::idle || p == Phase::held) s.how.clear();
    if (!(st.acts & actStart)) return true;
    std::string err;
    if (startJob(name, "up", timeoutSecs, err)) return true;
    release(s);
    act(name, s, transition(s.sup, {Ev::upFailed, !s.keep && signalRemains(s, 0)}, now()), err);
    return false;
}

// Tells the service's phases of e now.
static bool on(const std::string& name, Svc& s, Ev e, bool left) { return act(name, s, transition(s.sup, {e, left}, now())); }

// Whether what its daemons forked is left in it, to be stopped before a respawn.
static bool leftOf(Svc& s) { return !s.keep && signalRemains(s, 0); }

// Follows our child pid, unreaped (so its pid is its own), whatever it is called.
static void followChild(Svc& s, pid_t pid) {
    if (s.followed.count(pid)) return;
    int fd = pidfdOpen(pid);
    if (fd < 0) return;
    if (pidfdEnded(fd)) {
        close(fd);
        return;
    }
    s.followed[pid] = fd;
    if (pid_t group = groupOf(pid); group > 0) s.groups.insert(group);
}

// Follows what runs of the service: pids as a scan found them, or, with children, our
// children that our up left; and what its scripts left in its cgroup (its daemons,
// whatever they are called). Returns whether anything of it runs.
static bool gather(const std::string& name, Svc& s, const std::vector<pid_t>& pids, bool children = false) {
    for (pid_t pid : pids)
        if (children) followChild(s, pid);
        else follow(s, name, pid);
    if (byCgroup(s))
        for (auto& [pid, fd] : pidfdsIn(s.cg, runDaemons(s))) {
            if (!s.followed.emplace(pid, fd).second) {
                close(fd);  // followed already
                continue;
            }
            if (pid_t group = groupOf(pid); group > 0) s.groups.insert(group);
        }
    return !s.followed.empty() || groupRuns(s);
}

// After our up of the service returned 0: what it is, is looked for within a second.
static void confirm(Svc& s, const Job& j) {
    // The groups of the last run were signalled at its death: only this run's are kept.
    s.groups.clear();
    s.nextConfirm = s.sup.since;
    s.upGroup = j.run.pid;
    s.upAlone = j.alone && j.start >= 0;
    s.upStart = j.start;
    s.upBefore = j.childrenBefore;
    s.runSince = j.start;
    s.groups.insert(j.run.pid);
}

// What our last up left: our children (as subreaper, the orphans of its descendants become
// ours) in its session, which it led, and, when no other script of ours ran beside it, those
// that began since it began (a daemon that detached); never one that another service
// follows. lives tells whether any is left (when our children cannot be told, they may be).
static std::vector<pid_t> groupChildren(const Svc& s, bool& lives) {
    std::vector<pid_t> children, out;
    lives = true;
    if (!ourChildren(children)) return out;
    lives = false;
    for (pid_t child : children) {
        pid_t group, session;
        groupAndSessionOf(child, group, session);
        // In the up's session or group, or in the group of a process of the run followed
        // already (the daemon that a detached child of the up forked).
        bool left = group == s.upGroup || session == s.upGroup || (group > 0 && s.groups.count(group));
        if (!left && s.upAlone && !std::binary_search(s.upBefore.begin(), s.upBefore.end(), child) &&
            processStart(child) >= s.upStart) {
            left = true;
            for (auto& [name, o] : svcs)
                if (&o != &s && o.followed.count(child)) left = false;
            for (const Job& j : jobs)
                if (j.run.pid == child) left = false;
        }
        if (!left) continue;
        lives = true;
        out.push_back(child);
    }
    return out;
}

// Looks at the service from its record, its respawn file and what runs, and tells its
// phases what was found.
static void decide(const std::string& name, Svc& s) {
    if (s.busy || !s.present) return;
    s.check = false;
    if (!hold(s)) {
        // A brenk command acts: decided again when it lets go.
        if (s.sup.phase != Phase::admin) on(name, s, Ev::adminTakes);
        return;
    }
    watchCgroup(name, s);
    Want w = wantNow(s);
    bool admin = s.adminActed || s.sup.phase == Phase::admin;
    s.adminActed = false;
    Phase p = s.sup.phase;
    if (heldDown(w)) {
        if (p != Phase::held) on(name, s, Ev::adminDown);
    } else if (admin) {
        // A brenk command ended: what runs now is the service, as the admin left it; its
        // run is the admin's from their word on, or from the start of a daemon of ours
        // that lives through it (a + of a running service). A daemon in the middle of its
        // exec shows no command line: looked at again within the second, as after our own up.
        s.runSince = wantTicks(s);
        for (auto& [pid, fd] : s.followed)
            if (!pidfdEnded(fd)) s.runSince = std::min(s.runSince, processStart(pid));
        on(name, s, Ev::adminUp);
        if (s.sup.phase == Phase::adopting) {
            if (gather(name, s, processesOf(name))) on(name, s, Ev::found);
            else s.nextConfirm = s.sup.since + 0.05;
        }
    } else if (p == Phase::adopting) {
        double t = now();
        if (t >= s.nextConfirm) {
            if (gather(name, s, processesOf(name))) on(name, s, Ev::found);
            s.nextConfirm = s.sup.since + std::max(0.05, (t - s.sup.since) * 2);
        }
        // Left stopped by a brenk command: respawned only if it was watched and is wanted up.
        if (s.sup.phase == Phase::adopting && t >= s.sup.timer) on(name, s, Ev::timer, leftOf(s));
    } else if (p == Phase::settling) {
        // Once our up has returned, what it left is our children: they are looked at
        // first, and the whole of /proc only when none of them is the service and none
        // is left, or the second is over.
        bool lives;
        bool runs = gather(name, s, groupChildren(s, lives), true);
        double t = now();
        s.nextConfirm = s.sup.since + std::max(0.05, (t - s.sup.since) * 2);
        if (!runs && (!lives || t >= s.sup.timer)) runs = gather(name, s, processesOf(name));
        if (runs) on(name, s, Ev::found);
        else if (!lives) on(name, s, Ev::ended, leftOf(s));
        else if (t >= s.sup.timer) on(name, s, Ev::timer);
    } else if (p == Phase::running && s.followed.empty() && (byCgroup(s) || !groupRuns(s))) {
        // Its cgroup holds all that its scripts started: once the daemons they left have
        // ended, it has died (what they forked is stopped before the respawn), and no
        // scan is needed to tell.
        // What is left in the cgroup was forked by them: it is no new daemon to follow,
        // unless they ended cleanly in the second after the start. Then they were the
        // steps of a double fork (a child that forks the daemon, writes its pid file and
        // exits), and what they left is the daemon.
        bool settling = now() - s.sup.since < 1 && (s.how.empty() || s.how == " (" + statusText(0) + ")");
        if (settling && byCgroup(s)) gather(name, s, {});
        bool lives;
        if (settling && !byCgroup(s) && s.sup.ours) gather(name, s, groupChildren(s, lives), true);
        if (!byCgroup(s)) gather(name, s, processesOf(name));
        if (!s.followed.empty()) s.how.clear();
        else on(name, s, Ev::ended, leftOf(s));
    } else if (p == Phase::idle && s.sup.respawn) {
        // A respawn file added to a running service, or a service started by other means.
        if (gather(name, s, processesOf(name))) on(name, s, Ev::found);
    }
    if ((s.sup.phase == Phase::idle || s.sup.phase == Phase::held) && !s.busy) dropCgroup(s);
    if (!s.busy) release(s);
}

// A respawn that is due: its up, holding the record so that no brenk command acts meanwhile.
static void respawnNow(const std::string& name, Svc& s) {
    if (s.busy) return;
    if (!hold(s)) {
        on(name, s, Ev::adminTakes);  // what they leave is decided when they let go
        return;
    }
    if (heldDown(wantNow(s))) {
        on(name, s, Ev::adminDown);  // held down meanwhile
        release(s);
        return;
    }
    if (byCgroup(s) && !s.keep && groupHolds(s)) {
        // Only what was left of its last run, killed already, can be in its cgroup now:
        // the respawn waits for it to be gone, which the cgroup tells (else a look in
        // 10 ms).
        on(name, s, Ev::remains);
        release(s);
        return;
    }
    std::vector<pid_t> pids;
    if (byCgroup(s) ? groupRuns(s) : !(pids = processesNow(name)).empty()) {
        // Started by other means meanwhile.
        if (gather(name, s, pids)) on(name, s, Ev::found);
        release(s);
        return;
    }
    on(name, s, Ev::timer);  // the respawn's up, the record held until it ends
}

// Looks at the command lines of what is followed, less often as the service runs on: a
// process that no longer reads as running (a late exec, a new title) is still the
// service, and is said so once.
static void lookAtTitles(const std::string& name, Svc& s) {
    s.titleGap = std::min(64.0, s.titleGap * 2);
    s.nextTitle = titleTime(s.titleGap);
    // What a cgroup holds is the service's by the kernel's word, whatever it is called.
    if (s.titleTold || s.followed.empty() || byCgroup(s)) return;
    for (auto& [pid, fd] : s.followed) {
        std::string cmdline = cmdlineOf(pid);
        if (pidfdEnded(fd)) return;  // it ended, reaped or not: its pidfd tells
        if (serviceOf(cmdline, svcDir) == name) return;
    }
    tell("%s does not read as running, but its process %d lives on: it is still the service, respawned when it ends",
         name.c_str(), int(s.followed.begin()->first));
    s.titleTold = true;
}

// Cuts the service's log when it has grown past twice LOG_SIZE.
static void lookAtLog(const std::string& name, Svc& s) {
    s.logDue = -1;
    s.logCut = now();
    struct stat st;
    if (statLog(logPath(name), st) && S_ISREG(st.st_mode) && st.st_size > 2 * logLimit) {
        int fd = openRootLink(logPath(name), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            trimLog(fd, name);
            close(fd);
        }
    }
    watchLog(name, s);
}

// Ends a job of the boot or a respawn: told, then confirmed or counted as a death.
static void jobDone(Job j, bool& ok) {
    std::string why = jobFailure(j);
    Svc& s = svcs[j.name];
    if (!why.empty()) ok = false;
    if (stopAsked) {
        on(j.name, s, Ev::term);
        if (!why.empty()) tell("%s failed to start: %s", j.name.c_str(), why.c_str());
        else tell("%s started", j.name.c_str());
        return;
    }
    if (!why.empty()) {
        // A start that failed, at boot as on a respawn, is tried again on the backoff: its
        // cause (a bad line, a port taken) may be mended meanwhile.
        act(j.name, s, transition(s.sup, {Ev::upFailed, leftOf(s)}, now()), why);
        return;
    }
    tell("%s started", j.name.c_str());
    on(j.name, s, Ev::upOk);
    if (s.sup.phase == Phase::settling) confirm(s, j);
}

bool runBoot(bool supervising, void (*booted)()) {
    if (supervising) relist();
    std::vector<std::string> boot = bootOrder(services);
    size_t next = 0;
    bool ok = true, bootBusy = false;
    // What runs when we begin: one scan for the whole boot list.
    std::vector<std::string> names;
    std::map<std::string, std::vector<pid_t>> running;
    scanAll(names, running);
    double nextPoll = now() + 1;
    for (;;) {
        if (stopAsked) break;
        // The boot list, one up at a time, in order.
        bool blocked = false;
        while (!bootBusy && next < boot.size()) {
            const std::string& name = boot[next];
            if (!hasScript(name, "up")) {
                tell("%s is in SERVICES but has no up script", name.c_str());
                ok = false;
                next++;
                continue;
            }
            Svc& s = svcs[name];
            if (supervising && !s.present) relist();
            std::string err;
            if (s.want < 0 && !noLocks) s.want = openWant(name, err);
            if (!hold(s)) {
                blocked = true;  // a brenk command acts on it: its end is awaited
                break;
            }
            Want w = wantNow(s);
            if (heldDown(w)) {
                tell("%s held down by brenk; not started", name.c_str());
                on(name, s, Ev::adminDown);
                release(s);
                next++;
                continue;
            }
            if (running.count(name) || !ownProcs(svcCgroup(name)).empty()) {
                tell("%s already running", name.c_str());
                if (supervising && s.sup.respawn && gather(name, s, running[name])) on(name, s, Ev::found);
                release(s);
                next++;
                continue;
            }
            if (!on(name, s, Ev::boot)) {
                ok = false;
                next++;
                continue;
            }
            bootBusy = true;
        }
        if (next >= boot.size() && !bootBusy && booted) {
            booted();
            booted = nullptr;
        }
        if (!supervising && next >= boot.size() && jobs.empty()) break;
        double deadline = now() + (blocked ? 0.05 : 3600);
        if (supervising) {
            if (polling && now() >= nextPoll) {
                nextPoll = now() + 1;
                relist();
                reloadConfig(false);
                for (auto& [name, s] : svcs) {
                    s.check = true;
                    if (s.logDue < 0) s.logDue = now();
                }
                std::vector<std::string> gone;
                for (auto& [cg, wd] : goneCgroups) gone.push_back(cg);
                for (const std::string& cg : gone) dropGoneCgroup(cg, false);
            }
            if (polling) deadline = std::min(deadline, nextPoll);
            for (auto& [name, s] : svcs) {
                Phase p = s.sup.phase;
                bool confirming = p == Phase::settling || p == Phase::adopting;
                if (p == Phase::dying && !s.busy && (now() >= s.sup.timer || !signalRemains(s, 0))) {
                    // What the run left is killed only while no brenk command acts: it may
                    // have started the service anew.
                    if (!hold(s)) {
                        on(name, s, Ev::adminTakes);
                    } else {
                        on(name, s, now() >= s.sup.timer ? Ev::timer : Ev::none);
                        release(s);
                    }
                }
                if (s.check || (confirming && now() >= std::min(s.nextConfirm, s.sup.timer))) decide(name, s);
                if (s.sup.phase == Phase::backingOff && now() >= s.sup.timer && !stopAsked) respawnNow(name, s);
                if (s.nextTitle >= 0 && now() >= s.nextTitle && s.sup.phase == Phase::running) lookAtTitles(name, s);
                if (s.logDue >= 0 && now() >= s.logDue) lookAtLog(name, s);
                p = s.sup.phase;
                confirming = p == Phase::settling || p == Phase::adopting;
                for (double t : {p == Phase::backingOff || p == Phase::dying ? s.sup.timer : -1.0,
                                 confirming ? std::min(s.nextConfirm, s.sup.timer) : -1.0,
                                 p == Phase::running ? s.nextTitle : -1.0, s.logDue})
                    if (t >= 0) deadline = std::min(deadline, t);
            }
            if (countsDirty) writeRespawns();
            if (selfDirty) writeSupervisor();
        }
        bool jobEnded = false;
        for (Job& j : jobs) jobEnded = jobEnded || j.ended;
        if (!jobEnded) pump(deadline);
        for (size_t i = 0; i < jobs.size();) {
            if (!jobs[i].ended) {
                i++;
                continue;
            }
            bool isBoot = bootBusy && next < boot.size() && jobs[i].name == boot[next];
            Job j = takeJob(i);
            jobDone(j, ok);
            if (isBoot) {
                bootBusy = false;
                next++;
            }
        }
    }
    return ok && next >= boot.size();
}
