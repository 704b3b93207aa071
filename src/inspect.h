// Inspection: whether a service runs (from /proc), the service report, the logs.
#pragma once

#include <cstdint>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <string>
#include <string_view>
#include <vector>

// Calls f with the PID and the command line of each process in /proc (its first 4,096
// bytes: enough for runsFrom and serviceOf), the line's NUL bytes turned into spaces, until f returns true.
// Entries without a readable, non-empty cmdline are passed over; without /proc there is nothing to call f with. Returns false with err set when the
// scan cannot look (no descriptor or memory to be had: EMFILE, ENFILE, ENOMEM).
bool scanProc(const std::function<bool(const char* pid, std::string_view cmdline)>& f, std::string& err);

// The user who may run a service's processes besides root: the owner of /etc/sv/NAME
// (links followed); root when it cannot be examined.
uid_t svcOwner(const std::string& name);

// Whether the process PID (an entry of /proc) may count for a service whose directory owner
// owns: it has our root directory (a process in a container or another chroot does not;
// one whose root cannot be examined does), and it runs as root or as owner, its real and
// its effective user both (its status file's Uid line; one whose status cannot be read
// does not count).
bool countsFor(const char* pid, uid_t owner);

// Whether the process's line of /proc/PID/status Uid gives a real and an effective user
// that are each root or owner. Pure.
bool uidsAllowed(std::string_view status, uid_t owner);

// True when the service's cgroup holds a process of ours (ownProcs), or a process that
// counts for the service (countsFor) runs from the service's directory: see runsFrom.
// Fatal when the scan cannot look.
bool isRunning(const std::string& name);

// True when cmdline (NULs as spaces) starts with "/bin/sh DIR/" or with "DIR/". Pure.
bool runsFrom(std::string_view cmdline, std::string_view dir);

// The service a process runs from: NAME when cmdline (NULs as spaces) starts with
// "/bin/sh ROOT/NAME/" or with "ROOT/NAME/", else empty. runsFrom(cmdline, ROOT/NAME) says
// true for this NAME and no other. Pure.
std::string_view serviceOf(std::string_view cmdline, std::string_view root);

// Sets running[i] to whether the cgroup of the service names[i] (names sorted byte-wise)
// holds a process or a process with our root runs from its directory, and started[i] to
// the start time, in clock ticks since boot, of the oldest such process: -1 where none runs, or none of those that run could be read
// (gone since). Sets inCgroup[i] to how many processes its cgroup holds, -1 without one.
// Looks at every process, in one scan of /proc. Returns false with err set when the scan
// cannot look.
bool serviceStarts(const std::vector<std::string>& names, std::vector<bool>& running, std::vector<int64_t>& started,
                   std::vector<int64_t>& inCgroup, std::string& err);





// Command i: prints the service's name, description, respawn flag, boot position,
// running state and log size. Fatal when the service has no up file and when the scan
// cannot look, before anything is printed.
void cmdInfo(const std::string& name);

// Opens a log for reading as the trim reaches it: a link in its place only when nobody but
// root could have planted it (openRootLink), a FIFO without blocking, and a regular file
// only when it has one link; st its status. Returns -1 with errno set on failure (ELOOP
// for a log refused).
int openLog(const std::string& path, struct stat& st);

// Examines a log as openLog would reach it, without opening it. Returns false with errno
// set on failure (ELOOP for a log refused).
bool statLog(const std::string& path, struct stat& st);

// name with its control characters (C0, DEL, C1 as UTF-8) and backslashes escaped, as
// \n, \033 and \\: a name as a terminal may be shown it. Pure.
std::string shownName(std::string_view name);

// Command l: prints the service's log byte for byte (fatal when it cannot be read), or,
// for an empty name, every log of the log directory under a header line (fatal when
// there is none); to a terminal, the names in the headers are shown by shownName. A log
// that is standard output itself is skipped with a line on standard error, and the
// process then ends with status 1.
void cmdLogs(const std::string& name);
