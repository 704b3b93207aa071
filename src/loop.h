// brenk-boot's event loop: one poll over its signals, inotify and the pidfds of the
// processes it follows, until a deadline; the children it reaps; its own lines, which
// never block it; and what the kernel tells of processes (pidfds, children, groups).
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "pidfd.h"

// Set once SIGTERM or SIGINT came, and when it came (a time of now()).
extern bool stopAsked;
extern double stopAskedAt;

// Seconds on the monotonic clock.
double now();

// Prepares our lines for standard output: written without blocking whatever it is (a
// pipe nobody reads, a socket of the journal, a terminal). Failures are ignored: lines
// are then written as they can be.
void initOutput();

// One line: "brenk-boot: ", the text, a line feed. A line that cannot be written at once
// is dropped; how many were is told before the next line that can be.
void tell(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A line of the service name: "NAME " and the text, told as tell tells it and appended,
// after the local time and "brenk-boot: ", to the service's log when it has one (a log that
// cannot be written to gets nothing). Returns the text.
std::string tellOf(const std::string& name, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Takes SIGCHLD, and with all SIGTERM and SIGINT, through a signalfd (as PID 1 each gets a
// handler first, since a signal of PID 1 at its default is dropped); SIGPIPE is ignored.
// Makes the set of what waitEvents waits on. Returns false with err set (operation
// sigaction, sigprocmask, signalfd or epoll).
bool takeSignals(bool all, std::string& err);

// The inotify instance, -1 when none could be had (initInotify's err tells why).
extern int inFd;
bool initInotify(std::string& err);

// What inotify told: the watch, its mask, the name in the directory watched.
struct Note {
    int wd;
    uint32_t mask;
    std::string name;
};

// A child that ended, as waitpid told it.
struct Reaped {
    pid_t pid;
    int status;
};

// Adds the pidfd of a process to what waitEvents waits on, until it is closed. Returns
// false when it cannot (no memory for it).
bool waitOn(int pidfd);

// Waits until deadline at the latest for a signal, an inotify event or the end of a
// process whose pidfd waitOn took; what it costs does not grow with the pidfds waited on.
// Sets stopAsked on SIGTERM or SIGINT; fills ended with the pidfds readable, notes with
// what inotify told and reaped with every child that ended (all are reaped; the caller
// keeps what it waits for).
void waitEvents(double deadline, std::vector<int>& ended, std::vector<Note>& notes, std::vector<Reaped>& reaped);


// Our children as the kernel lists them (/proc/self/task/PID/children): unreaped, so that
// their pids and process groups are ours. Returns false when they cannot be read.
bool ourChildren(std::vector<pid_t>& out);

// The process group of pid, -1 when it has none (gone).
pid_t groupOf(pid_t pid);

// The process group and the session of pid, both -1 when gone.
void groupAndSessionOf(pid_t pid, pid_t& group, pid_t& session);
