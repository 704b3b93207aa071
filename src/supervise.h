// brenk-boot's services: the start of the boot list, and the supervision that follows it:
// what runs (the processes followed through pidfds), what the admin wants (the intent
// records), deaths, respawns, and the logs cut while the services run.
#pragma once

#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "control.h"
#include "machine.h"

// What brenk-boot knows of a service.
struct Svc {
    Sup sup;                       // its phase and what the phase needs (machine.h)
    bool present = false;          // it has an up file at the last listing
    int want = -1;                 // its intent record, held open; -1 without one
    bool holding = false;          // we hold the record exclusively (a script of ours runs)
    bool keep = false;             // it has a keep-children file: what its daemons fork outlives them
    bool adminActed = false;       // a brenk command let go of its record since we decided
    bool check = false;            // to be decided again
    double nextConfirm = -1;       // settling, adopting: the next look for what runs
    pid_t upGroup = 0;             // the process group and session of our last up (its PID)
    bool upAlone = false;          // no other script of ours ran beside it
    int64_t upStart = -1;          // when it began, in clock ticks since the boot
    std::vector<pid_t> upBefore;   // our children before it began, sorted
    int64_t runSince = -1;         // its run began then (clock ticks since the boot): with keep,
                                   // what its cgroup holds from before is no daemon of the run
    std::map<pid_t, int> followed; // pidfds of the processes that are the service
    std::set<pid_t> groups;        // their process groups and our ups'
    std::string how;               // how the last followed child of ours ended
    double nextTitle = -1;         // the next look at the command lines of what is followed
    double titleGap = 1;
    bool titleTold = false;        // said that it no longer reads as running
    bool busy = false;             // a script of ours runs for it
    std::string cg;                // its cgroup, empty without one
    int cgWd = -1;                 // inotify watch of its cgroup.events
    int logWd = -1;                // inotify watch of its log
    double logDue = -1;            // its log is looked at then
    double logCut = -1;            // when it was last looked at
};

extern std::map<std::string, Svc> svcs;

// A script of ours in flight.
struct Job {
    std::string name;
    const char* script = "";
    Script run;
    int svLock = -1;
    double deadline = 0;
    double begun = 0;
    double secs = 0;  // how long it may run
    bool timedOut = false, ended = false;
    int status = 0;
    bool alone = true;             // no other job ran beside it
    int64_t start = -1;            // its process's start, in clock ticks since the boot
    std::vector<pid_t> childrenBefore;  // our children before it began, sorted
};
extern std::vector<Job> jobs;

// How long an up may run (--timeout).
extern double timeoutSecs;

// Prepares the records, the watches and what the loop needs; says once what it must do
// without (inotify, room in /run).
void initSupervision(bool supervising);

// Starts the boot list in order and, when supervising, supervises until stopAsked; booted,
// when given, is called once the boot list is started. Returns whether every entry of the
// boot list started or was running.
bool runBoot(bool supervising, void (*booted)());

// Reads rc.conf again (services, logLimit), or with always unset only when it changed
// since the last reading: LOG_SIZE for the next cut, the boot list for the stop.
void reloadConfig(bool always);

// Starts SCRIPT of the service as a job of at most secs seconds, holding the service's
// lock. Returns false with err set when it cannot be started.
bool startJob(const std::string& name, const char* script, double secs, std::string& err);

// Waits once for events until deadline and deals with them: jobs that ended, processes
// that ended, what inotify tells. Supervision decisions are left to runBoot.
void pump(double deadline);

// The job's end as our lines tell it: empty for success.
std::string jobFailure(const Job& j);

// Removes the job that ended (its lock and log let go); returns it.
Job takeJob(size_t i);

// Every service and the pids of its processes as i counts them; false when the tree or
// /proc cannot be read.
bool scanAll(std::vector<std::string>& names, std::map<std::string, std::vector<pid_t>>& pids);

// Follows pid as one of the service's processes (a pidfd), when it is still the process
// that a scan found. Returns whether it is followed.
bool follow(Svc& s, const std::string& name, pid_t pid);

// Lets go of every process followed for the service.
void unfollow(Svc& s);

// Watches the service's cgroup for the moment it empties, once it exists.
void watchCgroup(const std::string& name, Svc& s);

// Whether the service runs by its cgroup: it holds a process of ours (ownProcs); with
// keep, a daemon of this run (runDaemons).
bool groupRuns(const Svc& s);

// The daemons of the service's cgroup (cgroupMains) that are ours and, with keep, began
// since its run began: what a kept session outlived is no daemon of it.
std::vector<pid_t> runDaemons(const Svc& s);

// Whether anything of the service is left to stop: a process followed, or, unless it
// keeps its children, a process of our pid namespace in its cgroup.
bool leftToStop(const Svc& s);

// Whether the service's cgroup holds a process of our pid namespace, whoever's: what is
// to be waited for, signalled or killed of it.
bool groupHolds(const Svc& s);

// Kills everything in the service's cgroup: through cgroup.kill, else SIGKILL to each of
// its processes by pidfd until it is empty (100 rounds at most). Ignored when it has none.
void killAll(Svc& s);
