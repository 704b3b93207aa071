#include "watch.h"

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
#include "intent.h"
#include "lock.h"
#include "loop.h"
#include "proc.h"
#include "running.h"
#include "tree.h"

std::vector<Job> jobs;

static bool polling = false;        // no inotify: everything is looked at every second
static bool noLocks = false;        // no room for locks in /run: scripts run without them
static bool countsDirty = false;    // the respawn counts are still to be written
static double countsAt = 0;         // since then
static bool selfDirty = false;      // our record of ourselves is still to be written
static int lockWd = -1, treeWd = -1, etcWd = -1;
static std::map<int, std::string> dirWds, logWds, cgWds;  // service directories, logs and cgroups watched
static std::map<std::string, std::string> recordOwners;  // want-HASH to the service
static std::map<std::string, int> goneCgroups;  // cgroups of deleted services, removed once empty; their watches
static struct stat rcSeen;                               // rc.conf when last read

void writeRespawns() {
    std::map<std::string, Respawns> records;
    for (auto& [name, s] : svcs) {
        if (!s.sup.respawns && s.kept.cut == 0 && s.kept.troubleAt < 0) continue;
        Respawns& r = records[name] = s.kept;
        r.count = s.sup.respawns;
    }
    countsDirty = !writeRecord(respawnsName, respawnsText(records));
}

// Our record of ourselves: our PID and start time, so that a reader tells us from a process
// that took our PID after we were killed.
static void writeSupervisor() {
    int64_t start = processStart(getpid());
    selfDirty = start < 0 || !writeRecord(supervisorName, supervisorText(getpid(), start));
}

// Our hold of the service's record: taken without waiting, so that no brenk command acts
// on it meanwhile. False while a command holds it; true without a record (no room).
bool hold(Svc& s) {
    s.letGo = false;
    if (s.want < 0 || s.holding) return true;
    if (flock(s.want, LOCK_EX | LOCK_NB) != 0) return false;
    s.holding = true;
    s.wantSeen = -1;
    return true;
}

// What is let go of within a moment is let go of at its end: a look and the respawn that
// follows it in the same moment take the record once.
void release(Svc& s) { s.letGo = s.holding; }

// Lets go of the records released, before we wait.
static void letGoNow() {
    for (auto& [name, s] : svcs) {
        if (!s.letGo) continue;
        // ignored: an unlock of a descriptor we hold cannot fail
        if (flock(s.want, LOCK_UN) != 0) {
        }
        s.holding = s.letGo = false;
    }
}

// Nothing but a brenk command holding the record writes it: while we hold it, one read serves.
Want wantNow(Svc& s) {
    if (s.want < 0) return Want::none;
    if (s.holding && s.wantSeen >= 0) return Want(s.wantSeen);
    Want w = readWant(s.want);
    if (s.holding) s.wantSeen = int(w);
    return w;
}

// Watches the service's log for writes, once: the next write makes it due.
void watchLog(const std::string& name, Svc& s) {
    if (polling || s.logWd >= 0 || s.logDue >= 0) return;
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

// When the admin's last word was written to the service's record, in ticks since the boot;
// -1 when it cannot be told.
int64_t wantTicks(const Svc& s) {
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

// Removes the service's cgroup while it is empty and nothing of ours or the admin's runs
// for it (we hold its record), so that no script is about to enter it.
void dropCgroup(Svc& s) {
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
void relist() {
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
        if (s.want >= 0) close(s.want);
        if (s.svLock >= 0) close(s.svLock);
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
        if (respawn != s.respawnFile) s.check = true;
        s.respawnFile = respawn;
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
    int64_t was = logLimit;
    logLimit = 102400;
    loadConfig();
    // A new LOG_SIZE: the looks planned by the old one come now.
    if (logLimit != was)
        for (auto& [name, s] : svcs)
            if (s.logDue >= 0) s.logDue = now();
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

// Takes the service's lock against a deletion, shared, for a script of ours: the file is
// opened once and kept. Returns its descriptor, or -1 with err and errno set.
static int lockScripts(const std::string& name, Svc& s, std::string& err) {
    if (s.svLock < 0) return s.svLock = lockSvc(name, false, err);
    return lockAgain(s.svLock, LOCK_SH | LOCK_NB, std::string(lockDir) + "/" + svcLockName(name), err) ? s.svLock : -1;
}

// Lets go of the lock that lockScripts took.
static void unlockScripts(int fd) {
    // ignored: an unlock of a descriptor we hold cannot fail
    if (fd >= 0 && flock(fd, LOCK_UN) != 0) {
    }
}

bool startJob(const std::string& name, const char* script, double secs, std::string& err) {
    Job j;
    j.name = name;
    j.script = script;
    Svc& s = svcs[name];
    j.svLock = lockScripts(name, s, err);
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
    if (s.cg.empty()) s.cg = svcCgroup(name);
    if (groupFrozen(s)) {
        unlockScripts(j.svLock);
        err = name + "'s cgroup is frozen";
        return false;
    }
    // What was our child before it: an orphan that it leaves is not among them.
    // ignored: without the list, what the script leaves outside its session is not adopted
    if (!childrenOf(j.childrenBefore)) {
    }
    std::sort(j.childrenBefore.begin(), j.childrenBefore.end());
    // Under us, what a service's scripts and daemons print goes into its log.
    if (!startScript(name, script, j.run, err, true)) {
        unlockScripts(j.svLock);
        return false;
    }
    scanAgain();
    j.alone = jobs.empty();
    j.start = processStart(j.run.pid);
    for (Job& o : jobs) o.alone = false;
    j.begun = now();
    j.secs = secs;
    j.deadline = j.begun + secs;
    s.busy = true;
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
    int64_t cut = endScript(j.name, j.run, j.status);
    unlockScripts(j.svLock);
    auto it = svcs.find(j.name);
    if (it != svcs.end()) {
        if (cut > 0) {
            it->second.kept.cut += cut;
            countsChanged();
        }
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

void timeOut(Job& j) {
    if (j.ended || j.timedOut) return;
    // ignored: the group may hold no process but its leader
    if (kill(-j.run.pid, SIGKILL) != 0) {
    }
    j.timedOut = true;
    j.deadline = now() + 3600;
    lookAgain();
}

// The service that follows the process whose pidfd is fd, and its pid; none when no
// service does. A death is rare: the services are looked through.
static Svc* followerOf(int fd, pid_t& pid) {
    for (auto& [name, s] : svcs)
        for (auto& [p, f] : s.followed)
            if (f == fd) {
                pid = p;
                return &s;
            }
    return nullptr;
}

void pump(double deadline) {
    for (Job& j : jobs)
        if (!j.ended) deadline = std::min(deadline, j.deadline);
    letGoNow();
    std::vector<int> ended;
    std::vector<Note> notes;
    std::vector<Reaped> reaped;
    waitEvents(deadline, ended, notes, reaped);
    lookAgain();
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
    for (int fd : ended) {
        pid_t pid;
        Svc* of = followerOf(fd, pid);
        if (!of) continue;
        Svc& s = *of;
        close(fd);
        s.followed.erase(pid);
        s.check = true;
        // A group is kept while it holds what is followed, and for the end that left
        // nothing followed: one that a process ended with earlier (the steps of a double
        // fork) may have emptied since, and its number be another's.
        auto g = s.followedGroup.find(pid);
        if (g == s.followedGroup.end()) continue;
        if (s.followed.empty()) s.endGroups.insert(g->second);
        s.followedGroup.erase(g);
    }
    for (Job& j : jobs)
        if (now() >= j.deadline) timeOut(j);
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
        } else if (auto l = logWds.find(n.wd); l != logWds.end()) {
            auto s = svcs.find(l->second);
            logWds.erase(l);
            if (s == svcs.end()) continue;
            // Its growth counted from its first write since the last look.
            s->second.logWd = -1;
            s->second.logFrom = now();
            s->second.logDue = now() + 1;
        }
    }
}

bool pollingOnly() { return polling; }

void lookAround() {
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

void openRecord(const std::string& name, Svc& s) {
    std::string err;
    // ignored: without a record (no room in /run) the service is started without one
    if (s.want < 0 && !noLocks && (s.want = openWant(name, err)) < 0) {
    }
}

void countsChanged() {
    if (!countsDirty) countsAt = now();
    countsDirty = true;
}

void writeDirty(bool soon) {
    if (countsDirty && (!soon || now() - countsAt >= 1)) writeRespawns();
    if (selfDirty) writeSupervisor();
}
