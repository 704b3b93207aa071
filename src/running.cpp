#include "running.h"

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

#include "cgroup.h"
#include "file.h"
#include "inspect.h"
#include "loop.h"
#include "pidfd.h"
#include "proc.h"
#include "tree.h"

std::map<std::string, Svc> svcs;

// The first 4,096 bytes of a process's command line, NULs as spaces; empty when gone.
std::string cmdlineOf(pid_t pid) {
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

// The last scan, while it is of this moment: until we wait for events or start a script.
static bool scanned = false;
static std::map<std::string, std::vector<pid_t>> lastScan;

// What the services' cgroups and our children were in this moment: each is read once
// until we wait for events, send a signal or start a script.
struct CgroupNow {
    bool read = false;
    bool events = false;       // cgroup.events could be read
    std::string text;          // and said this
    bool procsRead = false;
    bool procs = false;        // cgroup.procs could be read
    std::vector<pid_t> pids;   // and listed these of our pid namespace
};
static std::map<std::string, CgroupNow> cgroupsNow;
static bool childrenRead = false, childrenKnown = false;
static std::vector<pid_t> childrenNow;

void lookAgain() {
    cgroupsNow.clear();
    childrenRead = false;
}

void scanAgain() {
    scanned = false;
    lookAgain();
}

static CgroupNow& cgroupNow(const std::string& cg) {
    CgroupNow& c = cgroupsNow[cg];
    if (!c.read) {
        c.read = true;
        c.events = readFile(cg + "/cgroup.events", c.text);
    }
    return c;
}

bool childrenOf(std::vector<pid_t>& out) {
    if (!childrenRead) {
        childrenKnown = ourChildren(childrenNow);
        childrenRead = true;
    }
    out = childrenNow;
    return childrenKnown;
}

// The processes that are the service now: one scan serves every service looked at in the
// same moment.
std::vector<pid_t> processesOf(const std::string& name) {
    if (!scanned) {
        std::vector<std::string> names;
        if (!scanAll(names, lastScan)) return {};
        scanned = true;
    }
    auto it = lastScan.find(name);
    if (it == lastScan.end()) foundNone[name] = now();
    return it == lastScan.end() ? std::vector<pid_t>() : it->second;
}

// processesOf, unless a scan found nothing of the service within the last 50 ms.
std::vector<pid_t> processesNow(const std::string& name) {
    auto it = foundNone.find(name);
    if (it != foundNone.end() && now() - it->second < 0.05) return {};
    return processesOf(name);
}

// Keeps fd as the pidfd of pid, followed as the service's, with its process group: a new
// process followed ends what the last end left (endGroups). A process whose end cannot be
// waited on is not followed, as one whose pidfd cannot be had: fd is closed, false returned.
static bool keep(Svc& s, pid_t pid, int fd, pid_t group) {
    if (!waitOn(fd)) {
        close(fd);
        return false;
    }
    s.followed[pid] = fd;
    s.endGroups.clear();
    if (group > 0) s.followedGroup[pid] = group;
    return true;
}

// Whether another service follows pid.
static bool followedByAnother(const Svc& s, pid_t pid) {
    for (auto& [name, o] : svcs)
        if (&o != &s && o.followed.count(pid)) return true;
    return false;
}

// Whether a process followed for the service is in process group g.
static bool followsGroup(const Svc& s, pid_t g) {
    for (auto& [pid, group] : s.followedGroup)
        if (group == g) return true;
    return false;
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
    return keep(s, pid, fd, group);
}

void unfollow(Svc& s) {
    for (auto& [pid, fd] : s.followed) close(fd);
    s.followed.clear();
    s.followedGroup.clear();
}

bool groupHolds(const Svc& s) {
    if (s.cg.empty()) return false;
    CgroupNow& c = cgroupNow(s.cg);
    if (!c.events || !populatedIn(c.text)) return false;
    if (!c.procsRead) {
        c.procsRead = true;
        c.procs = cgroupProcsOf(s.cg, c.pids);
    }
    // A list that cannot be read (no descriptor to be had) is not an empty one.
    return !c.procs || !c.pids.empty();
}

bool groupFrozen(const Svc& s) {
    if (s.cg.empty()) return false;
    CgroupNow& c = cgroupNow(s.cg);
    return c.events && frozenIn(c.text);
}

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
int64_t ticksNow() {
    timespec ts;
    clock_gettime(CLOCK_BOOTTIME, &ts);
    long hz = sysconf(_SC_CLK_TCK);
    return int64_t(ts.tv_sec) * hz + ts.tv_nsec / (1000000000 / hz);
}

void killAll(Svc& s) {
    lookAgain();
    if (killCgroup(s.cg)) return;
    for (int round = 0; round < 100 && groupHolds(s); round++) {
        signalCgroup(s.cg, SIGKILL);
        lookAgain();
    }
}

// Whether the service has a cgroup to tell what runs of it: every script of it starts
// there, so that a cgroup that is gone (removed as it emptied) holds nothing of it.
bool byCgroup(const Svc& s) { return !s.cg.empty(); }

// Without a cgroup, what is left of the process groups of the service's run that none of
// our children holds (its daemons were started from a shell, not under us): the processes
// of those groups that began before the run ended (runSince) and have our root, each as a
// pidfd. A group's number is not reused while it has a member, and a new group of that
// number begins after the run's end: neither kind is taken.
static std::map<pid_t, int> strays(const Svc& s, const std::set<pid_t>& groups) {
    std::map<pid_t, int> out;
    // A run that has not been told ended yet ends now.
    int64_t end = s.sup.phase == Phase::dying || s.sup.phase == Phase::backingOff ? s.runSince : ticksNow();
    if (groups.empty() || end < 0) return out;
    DIR* d = opendir("/proc");
    if (!d) return out;  // ignored: then nothing more is signalled
    while (dirent* e = readdir(d)) {
        pid_t pid = pid_t(leadingNumber(e->d_name));
        std::string path = std::string("/proc/") + e->d_name + "/stat", stat, again;
        if (pid <= 0 || !readFile(path, stat) || !groups.count(processGroup(stat)) || startTicks(stat) > end ||
            !sharesRoot(e->d_name))
            continue;
        int fd = pidfdOpen(pid);
        if (fd < 0) continue;
        // Read again while the pidfd holds it: the process looked at, not one that took its pid.
        if (!readFile(path, again) || processGroup(again) != processGroup(stat) || startTicks(again) != startTicks(stat) ||
            pidfdEnded(fd) || !out.emplace(pid, fd).second)
            close(fd);
    }
    closedir(d);
    return out;
}

// Signals what is left of the service's last run: its cgroup, our children (unreaped, so
// their pids and groups are ours) in the process groups of its run, and, without a
// cgroup, the strays of those groups. Returns whether any was found.
bool signalRemains(Svc& s, int sig) {
    bool any = groupHolds(s);
    if (any && sig == SIGKILL) killAll(s);
    else if (any && sig != 0) signalCgroup(s.cg, sig);
    // The groups of the run: of what is followed, and of what ended last.
    std::set<pid_t> run = s.endGroups, groups, others;
    for (auto& [pid, group] : s.followedGroup) run.insert(group);
    std::vector<pid_t> children;
    childrenOf(children);  // none known: nothing is signalled
    for (pid_t child : children) {
        pid_t g = groupOf(child);
        if (g <= 0 || !run.count(g)) continue;
        groups.insert(g);
        // A group that holds what another service follows is that service's now (its
        // number reused after a wrap): it is not signalled.
        if (followedByAnother(s, child)) others.insert(g);
    }
    for (pid_t g : others) groups.erase(g);
    for (pid_t g : groups) {
        // ignored: the group may end meanwhile
        if (kill(-g, sig) != 0) {
        }
        any = true;
    }
    if (sig != 0) lookAgain();
    if (byCgroup(s)) return any;
    std::set<pid_t> rest;
    for (pid_t g : run)
        if (!groups.count(g) && !others.count(g)) rest.insert(g);
    for (auto& [pid, fd] : strays(s, rest)) {
        bool theirs = followedByAnother(s, pid);
        // ignored: one that ended meanwhile needs no signal
        if (!theirs && sig != 0 && !pidfdSignal(fd, sig)) {
        }
        any = any || !theirs;
        close(fd);
    }
    return any;
}

// Follows our child pid, unreaped (so its pid is its own), whatever it is called.
void followChild(Svc& s, pid_t pid) {
    if (s.followed.count(pid)) return;
    int fd = pidfdOpen(pid);
    if (fd < 0) return;
    if (pidfdEnded(fd)) {
        close(fd);
        return;
    }
    keep(s, pid, fd, groupOf(pid));
}

// Follows what runs of the service: pids as a scan found them, or, with children, our
// children that our up left; and what its scripts left in its cgroup (its daemons,
// whatever they are called). Returns whether anything of it runs.
bool gather(const std::string& name, Svc& s, const std::vector<pid_t>& pids, bool children) {
    for (pid_t pid : pids)
        if (children) followChild(s, pid);
        else follow(s, name, pid);
    if (byCgroup(s))
        for (auto& [pid, fd] : pidfdsIn(s.cg, runDaemons(s))) {
            if (s.followed.count(pid)) close(fd);  // followed already
            else keep(s, pid, fd, groupOf(pid));
        }
    return !s.followed.empty() || groupRuns(s);
}

// What our last up left: our children (as subreaper, the orphans of its descendants become
// ours) in its session, which it led, and, when no other script of ours ran beside it, those
// that began since it began (a daemon that detached); never one that another service
// follows. lives tells whether any is left (when our children cannot be told, they may be).
std::vector<pid_t> groupChildren(const Svc& s, bool& lives) {
    std::vector<pid_t> children, out;
    lives = true;
    if (!childrenOf(children)) return out;
    lives = false;
    for (pid_t child : children) {
        // A child from before the up is in neither its session nor its group, which began
        // with it: only a group of what is followed could hold it.
        if (s.followedGroup.empty() && std::binary_search(s.upBefore.begin(), s.upBefore.end(), child)) continue;
        pid_t group, session;
        groupAndSessionOf(child, group, session);
        // In the up's session or group, or in the group of a process of the run followed
        // already (the daemon that a detached child of the up forked).
        bool left = group == s.upGroup || session == s.upGroup || (group > 0 && followsGroup(s, group));
        if (!left && s.upAlone && !std::binary_search(s.upBefore.begin(), s.upBefore.end(), child) &&
            processStart(child) >= s.upStart) {
            left = !followedByAnother(s, child);
            for (const Job& j : jobs)
                if (j.run.pid == child) left = false;
        }
        if (!left) continue;
        lives = true;
        out.push_back(child);
    }
    return out;
}

void refreshGroups(Svc& s) {
    for (auto& [pid, fd] : s.followed) {
        pid_t group = groupOf(pid);
        if (group > 0 && !pidfdEnded(fd)) s.followedGroup[pid] = group;
    }
}
