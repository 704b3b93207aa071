#include "stop.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>
#include <set>
#include <sys/wait.h>

#include "boot.h"
#include "cgroup.h"
#include "config.h"
#include "loop.h"
#include "running.h"
#include "supervise.h"
#include "watch.h"
#include "tree.h"

// Follows every process that runs of a service now. Returns whether any runs.
static bool followAll() {
    std::vector<std::string> names;
    std::map<std::string, std::vector<pid_t>> pids;
    scanAll(names, pids);
    bool any = false;
    for (auto& [name, list] : pids)
        for (pid_t pid : list) follow(svcs[name], name, pid);
    for (auto& [name, s] : svcs) any = any || leftToStop(s);
    return any;
}

static void signalFollowed(Svc& s, int sig) {
    for (auto& [pid, fd] : s.followed)
        // ignored: one that ended meanwhile needs no signal
        if (!pidfdSignal(fd, sig)) {
        }
    lookAgain();
}

// Whether the down of the service still runs.
static bool downRuns(const std::string& name) {
    for (const Job& j : jobs)
        if (j.name == name && !j.ended) return true;
    return false;
}

// Tells of each down that has ended. Returns false if any failed.
static bool tellDowns() {
    bool ok = true;
    for (size_t i = 0; i < jobs.size();) {
        if (!jobs[i].ended) {
            i++;
            continue;
        }
        Job j = takeJob(i);
        std::string why = jobFailure(j);
        if (why.empty()) {
            tellOf(j.name, "stopped");
        } else {
            tellOf(j.name, "failed to stop: %s", why.c_str());
            ok = false;
        }
    }
    return ok;
}

// Tells of each service without a down, sent SIGTERM, whose processes have all ended.
static void tellEnded(std::map<std::string, double>& ending) {
    for (auto it = ending.begin(); it != ending.end();)
        if (!leftToStop(svcs[it->first])) {
            tellOf(it->first, "stopped");
            it = ending.erase(it);
        } else {
            ++it;
        }
}

bool stopAll(double grace, double begun) {
    double deadline = begun + grace;
    writeDirty();
    // A hanging up holds nothing: killed with its group, its leader still our child.
    std::vector<pid_t> killed;
    for (Job& j : jobs)
        if (!j.ended) {
            // ignored: the group may hold no process but its leader
            if (kill(-j.run.pid, SIGKILL) != 0) {
            }
            killed.push_back(j.run.pid);
        }
    while (!jobs.empty()) {
        for (size_t i = 0; i < jobs.size();) {
            if (!jobs[i].ended) {
                i++;
                continue;
            }
            Job j = takeJob(i);
            tellOf(j.name, "failed to start: %s", jobFailure(j).c_str());
        }
        if (!jobs.empty()) pump(now() + 3600);
    }
    // What was killed with them ends within moments: then it is no longer in their
    // services' cgroups, and a service that only hung is not one to stop.
    double until = now() + 1;
    for (pid_t g : killed)
        while (kill(-g, 0) == 0 && now() < until) pump(std::min(until, now() + 0.01));
    for (auto& [name, s] : svcs) s.sup = transition(s.sup, {Ev::term}, now()).next;
    reloadConfig(true);
    followAll();
    std::vector<std::string> running, names;
    std::string err;
    // ignored: without a listing, the services known already are stopped
    if (listServices(names, err)) {
    }
    for (const std::string& name : names) {
        Svc& s = svcs[name];
        if (s.cg.empty()) s.cg = svcCgroup(name);
        s.keep = keepsChildren(name);
    }
    for (auto& [name, s] : svcs) {
        watchCgroup(name, s);
        if (!s.followed.empty() || groupHolds(s)) running.push_back(name);
    }
    std::vector<std::string> order = stopOrder(bootOrder(services), running);
    // Each stop begins in turn and has an even share of the grace, one share more kept for
    // what runs on at the end; one that has had its share runs on while the next begins,
    // until the grace is spent.
    double each = grace / double(order.size() + 1);
    bool ok = true;
    std::map<std::string, double> ending;  // services without a down, sent SIGTERM, and when
    for (size_t i = 0; i < order.size(); i++) {
        const std::string& name = order[i];
        if (now() >= deadline) break;
        if (!hasScript(name, "up")) continue;  // in the boot list, but no service
        double share = std::min(deadline, now() + each);
        Svc& s = svcs[name];
        // What it keeps is left; its daemons are what its stop waits for.
        if (s.keep && s.followed.empty()) gather(name, s, {});
        if (hasScript(name, "down")) {
            std::string err;
            if (!startJob(name, "down", deadline - now(), err)) {
                tellOf(name, "failed to stop: %s", err.c_str());
                ok = false;
                continue;
            }
            while (downRuns(name) && now() < share) pump(share);
        } else if (leftToStop(s)) {
            signalFollowed(s, SIGTERM);
            if (!s.keep) signalCgroup(s.cg, SIGTERM);
            lookAgain();
            ending[name] = now();
            while (leftToStop(s) && now() < share) pump(share);
        }
        ok = tellDowns() && ok;
        tellEnded(ending);
    }
    // What still runs of the services finishes until the grace is spent (a down past its
    // share, a daemon writing its data out after its down returned), then is killed. Once
    // a service's daemons (what is followed of it) have ended, what is left in its cgroup
    // (a child that its down did not stop, a worker of a daemon killed) gets SIGTERM at
    // once: nothing of it is left to stop it, unless the service keeps what its daemons
    // fork.
    std::set<std::string> termed;
    for (;;) {
        ok = tellDowns() && ok;
        tellEnded(ending);
        bool any = !jobs.empty();
        for (auto& [name, s] : svcs) {
            if (s.followed.empty() && !s.keep && groupHolds(s) && !downRuns(name) && termed.insert(name).second) {
                signalCgroup(s.cg, SIGTERM);
                lookAgain();
            }
            any = any || leftToStop(s);
        }
        if (!any && !followAll()) break;
        if (now() >= deadline) {
            // A down still running is past its time, whichever of us saw the grace's end first.
            for (Job& j : jobs) timeOut(j);
            for (auto& [name, t] : ending)
                tellOf(name, "failed to stop: timed out after %ld s", long(deadline - t + 0.5));
            ok = ok && jobs.empty();
            bool left = false;
            for (auto& [name, s] : svcs) left = left || (leftToStop(s) && !ending.count(name) && !downRuns(name));
            if (left) tell("the grace of %ld s is spent; killing what still runs from %s", long(grace + 0.5), svcDir);
            for (auto& [name, s] : svcs) {
                if (leftToStop(s)) ok = false;
                signalFollowed(s, SIGKILL);
                if (!s.keep) killAll(s);
            }
            break;
        }
        pump(deadline);
    }
    // The downs still running have been killed at the grace's end, with their groups.
    until = now() + 1;
    while (!jobs.empty() && now() < until) {
        pump(until);
        ok = tellDowns() && ok;
    }
    // What was killed is gone within moments; its cgroups with it.
    until = now() + 1;
    for (auto& [name, s] : svcs)
        while (leftToStop(s) && now() < until) pump(std::min(until, now() + 0.01));
    for (auto& [name, s] : svcs)
        // ignored: one that still holds a process stays, and goes once it empties
        if (!removeCgroup(s.cg)) {
        }
    return ok;
}

// Whether we have a child left, ended or not.
static bool childrenLeft() {
    siginfo_t si;
    return !(waitid(P_ALL, 0, &si, WEXITED | WNOHANG | WNOWAIT) < 0 && errno == ECHILD);
}

void endAll(double until) {
    // ignored: none may be left
    if (kill(-1, SIGTERM) != 0) {
    }
    while (childrenLeft() && now() < until) pump(until);
    if (kill(-1, SIGKILL) != 0) {
    }
    while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
}
