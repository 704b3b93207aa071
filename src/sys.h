// System-call helpers of the process: error texts, the standard descriptors, checked
// standard output.
#pragma once

#include <string>
#include <string_view>

// "OP PATH: reason", the reason being the system's text for err in lower case; "OP: reason"
// for an empty path.
std::string errText(const char* op, std::string_view path, int err);

// Opens each closed descriptor of 0, 1 and 2 on /dev/null: a closed one would be taken by
// the first file we open, and what we print would land in it. Ends the process with
// status 1 when it cannot.
void openStandardFds();

// Closes every descriptor above 2 (inherited from whoever started us), moves to the root
// directory and raises the soft limit of open files to the hard one, keeping the old
// soft limit for the children (childFileLimit). For a long-running program: a descriptor
// or directory it was given is not kept busy for weeks, nor passed to every child. Each
// failure is ignored: we then run with what we were given.
void detachFromStarter();

// The soft limit of open files to give a child: the one we were started with. Zero until
// detachFromStarter raised ours (children then get ours, unchanged).
extern unsigned long childFileLimit;

// Seconds since the epoch, to the microsecond.
double wallNow();

// Standard output, every write checked: printf-style, bytes, and the flush. A failure
// is fatal through outFailed.
void outf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void outs(std::string_view s);
void flushOut();

// Prints "brenk: write standard output: REASON" for err to standard error, since standard
// output cannot carry it, and ends the process with status 1.
[[noreturn]] void outFailed(int err);
