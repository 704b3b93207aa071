// What runs of a service: the scans of /proc by command line, the processes followed
// through pidfds, what its cgroup holds, what our up left as our children, and the signals
// to what is left of a run.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "svc.h"

// Every service and the pids of its processes as i counts them; false when the tree or
// /proc cannot be read.
bool scanAll(std::vector<std::string>& names, std::map<std::string, std::vector<pid_t>>& pids);

// The processes that are the service now, as scanAll counts them; none when /proc cannot
// be read. The services looked at in one moment share a scan.
std::vector<pid_t> processesOf(const std::string& name);

// Ends the moment: the next processesOf scans /proc again (a new pass of the loop, or a
// script of ours has started), and lookAgain.
void scanAgain();

// Ends the moment for the cheaper looks: the services' cgroup.events and cgroup.procs and
// our children are read again (we waited for events, or sent a signal).
void lookAgain();

// Our children (ourChildren) as read in this moment; false when they cannot be told.
bool childrenOf(std::vector<pid_t>& out);

// processesOf, unless a scan found nothing of the service within the last 50 ms.
std::vector<pid_t> processesNow(const std::string& name);

// The first 4,096 bytes of a process's command line, NULs as spaces; empty when gone.
std::string cmdlineOf(pid_t pid);

// Follows pid as one of the service's processes (a pidfd), when it is still the process
// that a scan found. Returns whether it is followed.
bool follow(Svc& s, const std::string& name, pid_t pid);

// Lets go of every process followed for the service.
void unfollow(Svc& s);

// Follows pids (our children when children is set, whatever they are called) and the
// daemons of the service's cgroup (runDaemons). Returns whether anything of it runs.
bool gather(const std::string& name, Svc& s, const std::vector<pid_t>& pids, bool children = false);

// What our last up of the service left: our children in its session or group, or begun
// since it began when it ran alone; never one another service follows. lives tells
// whether any is left (true when our children cannot be told).
std::vector<pid_t> groupChildren(const Svc& s, bool& lives);

// Reads again the process group of each process followed (one that made a session of
// its own since it was followed has left the group it was found in). Ignored for one
// that ended meanwhile.
void refreshGroups(Svc& s);

// Whether the service has a cgroup to tell what runs of it.
bool byCgroup(const Svc& s);

// Whether the service's cgroup holds a process of our pid namespace, whoever's: what is
// to be waited for, signalled or killed of it.
bool groupHolds(const Svc& s);

// Whether the service's cgroup is frozen (a script started in it would stop before its exec).
bool groupFrozen(const Svc& s);

// Whether the service runs by its cgroup: it holds a process of ours (ownProcs); with
// keep, a daemon of this run (runDaemons).
bool groupRuns(const Svc& s);

// The daemons of the service's cgroup (cgroupMains) that are ours and, with keep, began
// since its run began: what a kept session outlived is no daemon of it.
std::vector<pid_t> runDaemons(const Svc& s);

// Whether anything of the service is left to stop: a process followed, or, unless it
// keeps its children, a process of our pid namespace in its cgroup.
bool leftToStop(const Svc& s);

// Kills everything in the service's cgroup: through cgroup.kill, else SIGKILL to each of
// its processes by pidfd until it is empty (100 rounds at most). Ignored when it has none.
void killAll(Svc& s);

// Sends sig to what is left of the service's last run (its cgroup, and our children in
// the process groups of its run; without a cgroup, also what of those groups began before
// its end, though not our child: started from a shell), never to what another service
// follows; 0 only looks. Returns whether any was found.
bool signalRemains(Svc& s, int sig);

// Clock ticks since the boot now, as a process's start is counted.
int64_t ticksNow();
