// The service tree: /etc/sv/NAME/{up,down,info,respawn} and /var/log/sv/NAME.log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The service directory, /etc/sv.
extern const char* const svcDir;

// The log directory, /var/log/sv.
extern const char* const logDir;

// The directory of brenk's locks, /run/brenk: root's alone, whatever the modes of the
// service and log directories.
extern const char* const lockDir;

// The lock in lockDir that brenk-boot run holds while it supervises, the file beside it
// where it keeps how often (and when) it respawned each service, what it cut of their logs
// and its last trouble with each (boot.h: Respawns), and its record of itself (boot.h:
// supervisorText), there while it supervises.
extern const char* const bootLockName;
extern const char* const respawnsName;
extern const char* const supervisorName;

// The record in lockDir of the base directory of the services' cgroups (cgroup.h).
extern const char* const cgroupRecordName;

// The CPU sample in lockDir that the last look at the services' costs kept (metrics.h).
extern const char* const cpuSampleName;

// Replaces the record name of lockDir with text, whole (file.h: replaceIn). Returns false
// when it cannot (no lockDir, or no room in /run), for the caller to try again or go
// without.
bool writeRecord(const char* name, std::string_view text);

// Where a cgroup2 file system is mounted, in the order looked at: /sys/fs/cgroup (the
// unified layout), /sys/fs/cgroup/unified (the hybrid one).
extern const char* const cgroupMounts[2];

// 16 hex digits of a hash of the name (FNV-1a): a short file name for any bytes of any
// length. Pure.
std::string nameHash(std::string_view name);

// The name in lockDir of the lock that keeps a deletion of the service and its scripts
// apart: "sv-", its nameHash and ".lock" (two names that share one only wait for each
// other). Pure.
std::string svcLockName(std::string_view name);

// The name in lockDir of the lock that serialises the trims of the service's log: "log-"
// and the same 16 hex digits. Pure.
std::string logLockName(std::string_view name);

// The name in lockDir of the service's intent record (intent.h): "want-" and the same 16
// hex digits. Pure.
std::string wantName(std::string_view name);

// Joins the elements with "/" and cleans the result lexically: no empty, "." or ".."
// element, no trailing "/", never above the root. Pure.
std::string joinPath(std::initializer_list<std::string_view> elems);

// /etc/sv/NAME/FILE, or the service directory /etc/sv/NAME for an empty file. Pure.
std::string svcPath(std::string_view name, std::string_view file);

// /var/log/sv/NAME.log. Pure.
std::string logPath(std::string_view name);

// True when a name may not be used for a service: it holds "/" or is "." or "..". Pure.
bool badName(std::string_view name);

// Fatal ("bad service name NAME") when badName says so.
void checkName(const std::string& name);

// Fatal ("no service NAME (PATH)") unless the service's up file can be examined.
void checkSvc(const std::string& name);

// Whether the service leaves what its daemons fork (sessions) running at their death and
// at its stop: /etc/sv/NAME/keep-children can be examined.
bool keepsChildren(const std::string& name);

// Fills names with every service, sorted byte-wise: each entry of /etc/sv whose up file can
// be examined (as checkSvc sees it). A missing /etc/sv holds none. Returns false with err
// set when /etc/sv cannot be read (operation open or read).
bool listServices(std::vector<std::string>& names, std::string& err);
