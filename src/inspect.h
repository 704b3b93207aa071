// Inspection: whether a service runs (from /proc), the service report, the logs.
#pragma once

#include <map>
#include <string>
#include <string_view>

// The command line of every process in /proc, its NUL bytes turned into spaces, by the
// name of its /proc entry. Entries without a readable, non-empty cmdline are left out;
// without /proc the map is empty.
std::map<std::string, std::string> runningCmdlines();

// True when a process runs from the service's directory: see runsFrom. Never fails.
bool isRunning(const std::string& name);

// True when cmdline (NULs as spaces) starts with "/bin/sh DIR/" or with "DIR/". Pure.
bool runsFrom(std::string_view cmdline, std::string_view dir);

// Command i: prints the service's name, description, respawn flag, boot position,
// running state and log size. Fatal only when the service has no up file.
void cmdInfo(const std::string& name);

// Command l: prints the service's log byte for byte (fatal when it cannot be read), or,
// for an empty name, every log of the log directory under a header line (fatal when
// there is none).
void cmdLogs(const std::string& name);
