// Service control: running a service's up and down scripts and keeping its log.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// A script that startScript started: its process, and the log held open for it.
struct Script {
    pid_t pid = -1;
    int log = -1;
};

// Whether /etc/sv/NAME/SCRIPT can be examined (links followed).
bool hasScript(const std::string& name, const char* script);

// Starts /etc/sv/NAME/SCRIPT with no arguments, the null device as standard input, our
// standard output and error (flushed first), the environment of childEnv, every signal at
// its default and none blocked, in a session of its own (its process group is its PID);
// the log is opened for appending first (created when missing) and held open; with intoLog,
// the script's standard output and error are appended to that log instead (when it is a
// regular file). Returns false with err set (operation fork/exec) when it cannot be
// started; nothing is held then.
bool startScript(const std::string& name, const char* script, Script& s, std::string& err, bool intoLog = false);

// After the script's process ended with status (as waitpid gives it): trims the log when
// it exited with 0, then closes it. Returns the bytes the trim cut.
int64_t endScript(const std::string& name, Script& s, int status);

// Takes the service's lock without waiting: shared for the scripts, exclusive (deleting)
// for a deletion. Returns the descriptor, which holds it until closed, or -1 with err and
// errno set (EWOULDBLOCK: held the other way).
int lockSvc(const std::string& name, bool deleting, std::string& err);

// Runs /etc/sv/NAME/SCRIPT as startScript starts it and waits for it, then trims the log
// (endScript); after a down that returned 0, once the daemons of the service's cgroup have
// ended (10 s at most), what is left of ours in it gets SIGTERM, and SIGKILL 10 s later,
// told in a line. Fatal when the service has no up file. Returns when the script succeeded or
// is missing (a message is printed); a script that fails ends the process with status 1;
// one that cannot be started or waited for is fatal.
void runScript(const std::string& name, const char* script);

// Commands +, - and r: up; down; down then up. Each first records what the admin wants
// (up, down, up) in the service's intent record, held while it acts. Fatal while a
// deletion of the service is in progress, while its cgroup is frozen ("NAME's cgroup is
// frozen", nothing recorded), and when the record cannot be written.
void cmdUp(const std::string& name);
void cmdDown(const std::string& name);
void cmdRestart(const std::string& name);

// Command d: records the service as deleted (intent.h), then stops the service (its down script, when it has one), removes its log and
// its directory, and drops it from rc.conf. Fatal, before anything is stopped or removed,
// on a name holding "/" or ".", while another command acts on the service, when rc.conf
// cannot be edited and on a directory that holds a mount point; fatal too when the
// directory cannot be removed, or rc.conf can no longer be edited once down has run
// (then nothing is removed). A failing down script ends the process first.
void cmdDelete(const std::string& name);

// Cuts the open log fd of the service name, when it is a regular file with one link, to
// its last logLimit bytes in place (same file, tail moved to the front, then truncated),
// holding the lock that serialises the trims of that log. While writers append, at most
// one more logLimit of what they write is kept and the rest cut. Every failure is
// ignored; without that lock the log is not cut. Returns the bytes cut (0 for none).
int64_t trimLog(int fd, const std::string& name);

// The environment for a script: env without its PATH and TERM entries, followed by
// "PATH=/usr/bin:/usr/sbin:/bin:/sbin" and "TERM=linux". Pure.
std::vector<std::string> childEnv(char* const* env);
