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
#include "intent.h"
#include "loop.h"
#include "proc.h"
#include "running.h"
#include "sys.h"
#include "tree.h"
#include "watch.h"

double timeoutSecs = 60;


// When to look at command lines next, at least GAP seconds on: on a grid of GAP seconds
// that every service shares, so that the looks of services watched at about the same
// time fall in one wakeup.
static double titleTime(double gap) { return std::ceil((now() + gap) / gap) * gap; }

// Whether what its daemons forked is left in it, to be stopped before a respawn.
static bool leftOf(Svc& s) { return !s.keep && signalRemains(s, 0); }

// Carries out a step of the service's phases (machine.h): its signals, its follows, its
// start and its line; why says how a start failed. Returns false when a start it was to
// make could not be made (told, and a death when the service is respawned).
static bool act(const std::string& name, Svc& s, const Step& st, const std::string& why = "") {
    s.sup = st.next;
    Phase p = s.sup.phase;
    if (st.acts & actUnfollow) unfollow(s);
    if (p == Phase::idle || p == Phase::held || p == Phase::admin || p == Phase::adopting) s.endGroups.clear();
    if (st.acts & actCount) s.runSince = ticksNow();  // a death: what began before it is no daemon of the next run
    if (st.acts & actTerm) signalRemains(s, SIGTERM);
    if (st.acts & actKill) signalRemains(s, SIGKILL);
    if (st.acts & actCount) {
        std::vector<double>& times = s.kept.times;
        times.push_back(wallNow());
        if (times.size() > respawnTimesKept) times.erase(times.begin());
        countsChanged();
    }
    if (st.acts & actFollow) {
        s.titleGap = 1;
        s.titleTold = false;
        s.nextTitle = titleTime(1);
    }
    std::string respawn = " (respawn " + std::to_string(s.sup.respawns) + ")", trouble;
    switch (st.tell) {
    case Tell::none: break;
    case Tell::runs: tellOf(name, "runs; watched for respawn"); break;
    case Tell::died:
        if (st.wait == 0) trouble = tellOf(name, "stopped running%s; starting it again%s", s.how.c_str(), respawn.c_str());
        else
            trouble = tellOf(name, "stopped running%s; starting it again in %d s%s", s.how.c_str(), st.wait, respawn.c_str());
        break;
    case Tell::endedAtOnce:
        trouble = tellOf(name, "ended at once after its up script; starting it again in %d s%s", st.wait, respawn.c_str());
        break;
    case Tell::failedRetry:
        trouble = tellOf(name, "failed to start: %s; starting it again in %d s%s", why.c_str(), st.wait, respawn.c_str());
        break;
    case Tell::failed: trouble = tellOf(name, "failed to start: %s", why.c_str()); break;
    case Tell::heldDown: tellOf(name, "stopped by brenk; not respawned"); break;
    case Tell::unmarked: tellOf(name, "has no respawn file now; no longer watched"); break;
    case Tell::notReadable:
        trouble = tellOf(name,
                         "does not read as running after its up script, so it is not respawned: start its daemon "
                         "from /etc/sv/%s/ (see brenk-boot(8))",
                         name.c_str());
        break;
    }
    if (!trouble.empty()) {
        s.kept.troubleAt = wallNow();
        s.kept.trouble = trouble;
        countsChanged();
    }
    if (st.tell != Tell::none || (st.acts & actFollow) || p == Phase::idle || p == Phase::held) s.how.clear();
    if (!(st.acts & actStart)) return true;
    std::string err;
    if (startJob(name, "up", timeoutSecs, err)) return true;
    release(s);
    act(name, s, transition(s.sup, {Ev::upFailed, leftOf(s)}, now()), err);
    return false;
}

// Tells the service's phases of e now.
static bool on(const std::string& name, Svc& s, Ev e, bool left = false) { return act(name, s, transition(s.sup, {e, left}, now())); }

// Tells the service's phases of a respawn file that came or went since they last heard.
static void syncRespawn(const std::string& name, Svc& s) {
    if (s.respawnFile != s.sup.respawn) on(name, s, s.respawnFile ? Ev::respawnAdded : Ev::respawnRemoved);
}

// After our up of the service returned 0: what it is, is looked for within a second.
static void confirm(Svc& s, const Job& j) {
    // The groups of the last run were signalled at its death: only this run's are kept.
    s.endGroups.clear();
    s.nextConfirm = s.sup.since;
    s.upGroup = j.run.pid;
    s.upAlone = j.alone && j.start >= 0;
    s.upStart = j.start;
    s.upBefore = j.childrenBefore;
    s.runSince = j.start;
}

// Looks at the service from its record, its respawn file and what runs, and tells its
// phases what was found.
static void decide(const std::string& name, Svc& s) {
    syncRespawn(name, s);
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
    } else if (p == Phase::backingOff && s.sup.emptying) {
        // What its last run left has gone: the respawn waits no more.
        if (!groupHolds(s)) on(name, s, Ev::none);
    } else if (p == Phase::idle && s.sup.respawn && !s.bootDue) {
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

// Looks at the command lines and groups of what is followed, less often as the service
// runs on: a process that no longer reads as running (a late exec, a new title) is still
// the service, and is said so once.
static void lookAtTitles(const std::string& name, Svc& s) {
    s.titleGap = std::min(64.0, s.titleGap * 2);
    // With a cgroup, the looks of the first minute settle its groups (a double fork's
    // steps); its cgroup tells the rest, and an idle service costs no look after them.
    double next = titleTime(s.titleGap);
    s.nextTitle = byCgroup(s) && next > s.sup.since + 60 ? -1 : next;
    // What detached after it was found (setsid) is in a group of its own by now.
    refreshGroups(s);
    // What a cgroup holds is the service's by the kernel's word, whatever it is called.
    if (s.titleTold || s.followed.empty() || byCgroup(s)) return;
    for (auto& [pid, fd] : s.followed) {
        std::string cmdline = cmdlineOf(pid);
        if (pidfdEnded(fd)) return;  // it ended, reaped or not: its pidfd tells
        if (serviceOf(cmdline, svcDir) == name) return;
    }
    tellOf(name, "does not read as running, but its process %d lives on: it is still the service, respawned when it ends",
           int(s.followed.begin()->first));
    s.titleTold = true;
}

// Cuts the service's log when it has grown past twice LOG_SIZE, and says when to look
// again: when it may pass twice LOG_SIZE at the growth seen since the last look (a second
// at the soonest, an hour at the latest), or at its next write when it did not grow.
static void lookAtLog(const std::string& name, Svc& s) {
    double t = now();
    struct stat st;
    int64_t size = statLog(logPath(name), st) && S_ISREG(st.st_mode) ? st.st_size : 0;
    double rate = s.logSize >= 0 && size > s.logSize && t > s.logFrom ? double(size - s.logSize) / (t - s.logFrom) : 0;
    if (size > 2 * logLimit) {
        int fd = openRootLink(logPath(name), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // What the cut took, so that the log's growth is told from what was written.
            if (int64_t cut = trimLog(fd, name); cut > 0) {
                s.kept.cut += cut;
                countsChanged();
            }
            if (fstat(fd, &st) == 0) size = st.st_size;
            close(fd);
        }
    }
    s.logSize = size;
    s.logFrom = t;
    s.logDue = -1;
    if (rate > 0 && size <= 2 * logLimit)
        s.logDue = t + std::clamp(double(2 * logLimit - size) / rate, 1.0, 3600.0);
    else
        watchLog(name, s);
}

// Ends a job of the boot or a respawn: told, then confirmed or counted as a death.
static void jobDone(Job j, bool& ok) {
    std::string why = jobFailure(j);
    Svc& s = svcs[j.name];
    syncRespawn(j.name, s);
    if (!why.empty()) ok = false;
    if (stopAsked) {
        on(j.name, s, Ev::term);
        if (!why.empty()) tellOf(j.name, "failed to start: %s", why.c_str());
        else tellOf(j.name, "started");
        return;
    }
    if (!why.empty()) {
        // A start that failed, at boot as on a respawn, is tried again on the backoff: its
        // cause (a bad line, a port taken) may be mended meanwhile.
        act(j.name, s, transition(s.sup, {Ev::upFailed, leftOf(s)}, now()), why);
        return;
    }
    tellOf(j.name, "started");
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
    for (const std::string& name : boot)
        if (auto it = svcs.find(name); it != svcs.end()) it->second.bootDue = true;
    double nextPoll = now() + 1;
    for (;;) {
        scanAgain();  // a pass is a moment of its own, whether or not it waited
        if (stopAsked) break;
        // The boot list, one up at a time, in order.
        bool blocked = false;
        while (!bootBusy && next < boot.size()) {
            const std::string& name = boot[next];
            if (auto it = svcs.find(name); it != svcs.end()) it->second.bootDue = false;
            if (!hasScript(name, "up")) {
                tell("%s is in SERVICES but has no up script", name.c_str());
                ok = false;
                next++;
                continue;
            }
            Svc& s = svcs[name];
            if (supervising && !s.present) relist();
            openRecord(name, s);
            syncRespawn(name, s);
            if (!hold(s)) {
                blocked = true;  // a brenk command acts on it: its end is awaited
                break;
            }
            Want w = wantNow(s);
            if (heldDown(w)) {
                tellOf(name, "held down by brenk; not started");
                on(name, s, Ev::adminDown);
                release(s);
                next++;
                continue;
            }
            if (running.count(name) || !ownProcs(svcCgroup(name)).empty()) {
                // Watched from now on when it has a respawn file: what runs of it is looked
                // for anew, and it is started when what ran when we began has gone since.
                bool watch = supervising && s.sup.respawn;
                bool found = watch && gather(name, s, processesOf(name));
                if (found || !watch) {
                    tellOf(name, "already running");
                    if (found) on(name, s, Ev::found);
                    release(s);
                    next++;
                    continue;
                }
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
            if (pollingOnly() && now() >= nextPoll) {
                nextPoll = now() + 1;
                lookAround();
            }
            if (pollingOnly()) deadline = std::min(deadline, nextPoll);
            bool respawning = false;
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
                // A command that lets go of the record is told by its close, which the
                // kernel reports a moment before it drops the lock: while a command holds
                // it, the hold is tried again, soon at first, then once a second.
                if (p == Phase::admin && !s.busy) {
                    if (s.nextHold < 0) {
                        s.holdGap = 0.01;
                        s.nextHold = now() + s.holdGap;
                    } else if (now() >= s.nextHold) {
                        s.holdGap = std::min(1.0, s.holdGap * 2);
                        s.nextHold = now() + s.holdGap;
                        s.check = true;
                    }
                }
                if (s.check || (confirming && now() >= std::min(s.nextConfirm, s.sup.timer))) decide(name, s);
                if (s.sup.phase == Phase::backingOff && now() >= s.sup.timer && !stopAsked) respawnNow(name, s);
                if (s.nextTitle >= 0 && now() >= s.nextTitle && s.sup.phase == Phase::running) lookAtTitles(name, s);
                if (s.logDue >= 0 && now() >= s.logDue) lookAtLog(name, s);
                p = s.sup.phase;
                confirming = p == Phase::settling || p == Phase::adopting;
                if (p != Phase::admin) s.nextHold = -1;
                // A respawn within the second: the counts are written once its up has begun.
                if ((p == Phase::dying || p == Phase::backingOff) && s.sup.timer < now() + 1) respawning = true;
                for (double t : {p == Phase::backingOff || p == Phase::dying ? s.sup.timer : -1.0,
                                 confirming ? std::min(s.nextConfirm, s.sup.timer) : -1.0,
                                 p == Phase::running ? s.nextTitle : -1.0, s.logDue,
                                 p == Phase::admin && !s.busy ? s.nextHold : -1.0})
                    if (t >= 0) deadline = std::min(deadline, t);
            }
            writeDirty(respawning);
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
