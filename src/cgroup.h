// Services as the kernel counts them: each service's scripts run in a cgroup of its own,
// NAME.service under one base directory of a cgroup2 file system, which brenk-boot finds
// and records in lockDir so that brenk, brenk-metrics and brenk-boot agree. Without a
// cgroup2 that we may write, there is no base and services are told by command lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The base directory of the services' cgroups: the one the record names, else the one
// found (brenk at the root of the cgroup2 mount); looked up once. Empty when there is
// none (no cgroup2 mounted, or neither the record nor the mount names a directory).
const std::string& cgroupBase();

// brenk-boot's place for the services' cgroups, made and recorded: within its own cgroup
// when that is brenk.service's (it moves itself to the leaf "boot" of it, the services
// go under "sv"), else brenk at the root of the cgroup2 mount. Under brenk.service, the
// processes of services' cgroups at the root (a brenk + while the unit was stopped) are
// moved into their cgroups at the base, their names in moved. Returns the base, or empty
// with err set when none can be made (every later script runs where we are).
std::string placeCgroups(std::string& err, std::vector<std::string>& moved);

// The path of the cgroup that the unified line ("0::PATH") of /proc/PID/cgroup gives,
// empty when it gives none. Pure.
std::string unifiedPath(std::string_view procCgroup);

// base/NAME.service: the service's cgroup; for a name that the kernel takes for no
// cgroup's (it holds a newline, or is too long), base/hashed-HASH.service with its
// nameHash. Empty without a base. Pure.
std::string cgroupOf(std::string_view base, std::string_view name);

// The service's cgroup under cgroupBase(); empty when it has none.
std::string svcCgroup(const std::string& name);

// Whether the cgroup holds a process of our pid namespace: its cgroup.events says it is
// populated and its cgroup.procs lists one (the kernel lists a process of another pid
// namespace, such as a container's that shares the tree, as 0), or cannot be read. False
// when it is not populated, or its events cannot be read (gone, or none).
bool cgroupHolds(const std::string& cg);

// Whether cgroup.events text says "populated 1". Pure.
bool populatedIn(std::string_view events);

// Whether cgroup.events text says "frozen 1". Pure.
bool frozenIn(std::string_view events);

// Whether the cgroup is frozen (cgroup.freeze, systemctl freeze): a process that entered
// it now would stop before its exec, and hold its starter with it. False when it cannot be
// read (gone, or none).
bool cgroupFrozen(const std::string& cg);

// The processes of our pid namespace in the cgroup (cgroup.procs); none when it cannot be
// read.
std::vector<pid_t> cgroupProcs(const std::string& cg);

// The same into out; false when the cgroup cannot be read (gone, or none).
bool cgroupProcsOf(const std::string& cg, std::vector<pid_t>& out);

// The processes in the cgroup whose parent is not in it: the daemons its scripts left
// (reparented to a subreaper or init), not the children these fork themselves.
std::vector<pid_t> cgroupMains(const std::string& cg);

// Pidfds of those of pids that are still in the cgroup once their pidfds are open (one
// look at it after all are open), so that no pid was reused in between; the caller closes
// them.
std::map<pid_t, int> pidfdsIn(const std::string& cg, const std::vector<pid_t>& pids);

// The processes of the cgroup cg that are ours: of our pid namespace and with our root
// (one whose root cannot be examined is), whoever runs them (Debian's daemons run as
// users of their own). What another container or chroot that shares the tree runs in it
// is not the service's. None when the cgroup cannot be read.
std::vector<pid_t> ownProcs(const std::string& cg);

// Sends sig to each process of ours in the cgroup (ownProcs) but those of spare, a few
// hundred at a time through pidfds (pidfdsIn): none that reused a pid gets it. Returns
// how many got it; one that ended meanwhile is passed over.
int signalCgroup(const std::string& cg, int sig, const std::vector<pid_t>& spare = {});

// Makes the cgroup (mode 0755) unless it is there. Returns false when it cannot.
bool makeCgroup(const std::string& cg);

// Moves the calling process into the cgroup cg, whose cgroup.procs is procs, making it
// (and its base, the directory above it) when it is missing; for a child between fork and
// exec. Returns false when it cannot (the process stays where it is).
bool enterCgroup(const char* base, const char* cg, const char* procs);

// Kills everything in the cgroup through its cgroup.kill. Returns false where the kernel
// has none, or where the cgroup holds a process of another pid namespace, which is not
// ours to kill: the caller signals each of ours then. True otherwise, also when the cgroup
// holds nothing or is gone.
bool killCgroup(const std::string& cg);

// Removes the cgroup. Returns whether it did: false when it still holds a process or is
// gone, which callers may ignore.
bool removeCgroup(const std::string& cg);

// What a service's processes cost, as its cgroup tells it: -1 where it tells nothing
// (memory without the memory controller).
struct CgroupCost {
    double cpuSeconds = -1;    // cpu.stat usage_usec, in seconds
    int64_t memoryBytes = -1;  // memory.current
};

// The cost of the cgroup, its memory looked for only with memory set (the controller is
// enabled for the services' cgroups: memoryCounted). Ignored where it cannot be read.
void cgroupCost(const std::string& cg, bool memory, CgroupCost& cost);

// Whether the services' cgroups count memory (the memory controller is enabled below the
// base). False without a base.
bool memoryCounted();

// The usage_usec line of cpu.stat text, -1 when it has none. Pure.
int64_t usageMicros(std::string_view cpuStat);
