// Service control: running a service's up and down scripts and keeping its log.
#pragma once

#include <string>
#include <vector>

// Runs /etc/sv/NAME/SCRIPT with the log held open, then trims the log. The script starts
// with every signal at its default and none blocked. Returns when the script succeeded or
// is missing (a message is printed); a script that fails ends the process with status 1;
// one that cannot be started is fatal.
void runScript(const std::string& name, const char* script);

// Commands +, - and r: up; down; down then up. Fatal while a deletion of the service
// is in progress.
void cmdUp(const std::string& name);
void cmdDown(const std::string& name);
void cmdRestart(const std::string& name);

// Command d: stops the service (its down script, when it has one), removes its log and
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
// ignored; without that lock the log is not cut.
void trimLog(int fd, const std::string& name);

// The environment for a script: env without its PATH and TERM entries, followed by
// "PATH=/usr/bin:/usr/sbin:/bin:/sbin" and "TERM=linux". Pure.
std::vector<std::string> childEnv(char* const* env);
