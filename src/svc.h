// What brenk-boot knows of each service and of each script of ours in flight.
#pragma once

#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "boot.h"
#include "control.h"
#include "machine.h"

// What brenk-boot knows of a service.
struct Svc {
    Sup sup;                       // its phase and what the phase needs (machine.h)
    bool present = false;          // it has an up file at the last listing
    bool respawnFile = false;      // and a respawn file
    int want = -1;                 // its intent record, held open; -1 without one
    bool holding = false;          // we hold the record exclusively (a script of ours runs)
    bool letGo = false;            // and let go of it once we wait for events
    int wantSeen = -1;             // the admin's word in it, read since we took it (a Want)
    int svLock = -1;               // its lock against a deletion, held open, locked while a script of ours runs
    bool keep = false;             // it has a keep-children file: what its daemons fork outlives them
    bool adminActed = false;       // a brenk command let go of its record since we decided
    bool check = false;            // to be decided again
    bool bootDue = false;          // the boot list has yet to come to it, and looks at it then
    double nextConfirm = -1;       // settling, adopting: the next look for what runs
    double nextHold = -1;          // admin: the next try to hold its record
    double holdGap = 0;            // admin: the wait before the try after it
    pid_t upGroup = 0;             // the process group and session of our last up (its PID)
    bool upAlone = false;          // no other script of ours ran beside it
    int64_t upStart = -1;          // when it began, in clock ticks since the boot
    std::vector<pid_t> upBefore;   // our children before it began, sorted
    int64_t runSince = -1;         // its run began then (clock ticks since the boot): with keep,
                                   // what its cgroup holds from before is no daemon of the run
    std::map<pid_t, int> followed; // pidfds of the processes that are the service
    std::map<pid_t, pid_t> followedGroup;  // the process group of each process followed
    std::set<pid_t> endGroups;     // of what ended last, once nothing followed was left: each
                                   // had a member until then, its number not another's
    std::string how;               // how the last followed child of ours ended
    double nextTitle = -1;         // the next look at the command lines of what is followed
    double titleGap = 1;
    bool titleTold = false;        // said that it no longer reads as running
    bool busy = false;             // a script of ours runs for it
    std::string cg;                // its cgroup, empty without one
    int cgWd = -1;                 // inotify watch of its cgroup.events
    int logWd = -1;                // inotify watch of its log
    double logDue = -1;            // its log is looked at then (else at its next write)
    double logFrom = -1;           // its growth is counted since then
    int64_t logSize = -1;          // its size then
    Respawns kept;                 // what brenk-metrics and status read of it (its count is sup.respawns)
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
