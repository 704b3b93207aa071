// What /proc tells of a process: its numbers in /proc/PID/stat, its start and its root.
// The text readers are pure; the others read /proc.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/types.h>

// The decimal number at the start of s, -1 when there is none or it overflows. Pure.
int64_t leadingNumber(std::string_view s);

// The start time in clock ticks since boot that a /proc/PID/stat line gives (its 22nd
// field, counted past the command name in parentheses), -1 when it gives none. Pure.
int64_t startTicks(std::string_view stat);

// The start time of process pid as startTicks reads it from its /proc/PID/stat, -1 when
// it has ended or its stat tells none.
int64_t processStart(pid_t pid);

// The process group that a /proc/PID/stat line gives (its 5th field), -1 when it gives
// none. Pure.
pid_t processGroup(std::string_view stat);

// The parent that a /proc/PID/stat line gives (its 4th field), -1 when it gives none
// (0 for a process whose parent lies outside its pid namespace). Pure.
pid_t parentPid(std::string_view stat);

// The boot time in Unix seconds that /proc/stat gives (its btime line), -1 when it gives
// none. Pure.
int64_t bootTime(std::string_view procStat);

// Whether the process (its PID in decimal) has our root directory, the same file system
// object as our "/"; one whose root cannot be examined (another user's, one gone since) has.
bool sharesRoot(const char* pid);
