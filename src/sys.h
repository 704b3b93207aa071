// System-call helpers: error texts, checked standard output, whole-file reading, atomic
// replacement, lock files, removal.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

// "OP PATH: reason", the reason being the system's text for err in lower case.
std::string errText(const char* op, std::string_view path, int err);

// Opens each closed descriptor of 0, 1 and 2 on /dev/null: a closed one would be taken by
// the first file we open, and what we print would land in it. Ends the process with
// status 1 when it cannot.
void openStandardFds();

// Standard output, every write checked: printf-style, bytes, and the flush. A failure
// is fatal through outFailed.
void outf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void outs(std::string_view s);
void flushOut();

// Prints "brenk: write standard output: REASON" for err to standard error, since standard
// output cannot carry it, and ends the process with status 1.
[[noreturn]] void outFailed(int err);

// Writes all of data to fd, through short writes and interruptions. Returns false with
// errno set on failure.
bool writeAll(int fd, std::string_view data);

// The directory part of a path: "/" for a file in the root, "." for a bare name. Pure.
std::string dirOf(const std::string& path);

// Reads the open file fd, whose status is st and which is named path in error texts, whole
// into data from its current offset. On failure returns false and, when err is given,
// sets it (operation read).
bool readFd(int fd, const struct stat& st, const std::string& path, std::string& data, std::string* err = nullptr);

// Appends what is left of the open file fd to data, in small pieces. Returns false with
// errno set on a read error.
bool readRest(int fd, std::string& data);

// Reads the file at path whole into data. On failure returns false and, when err is
// given, sets it to the error text (operation open or read). Never blocks on a FIFO.
bool readFile(const std::string& path, std::string& data, std::string* err = nullptr);

// Opens the absolute path with flags (and mode, for O_CREAT). A symbolic link in its place
// is followed only when nobody but root could have planted it: the link is owned by root
// and the directory holding it is owned by root and writable by no one else. Returns -1
// with errno set on failure (ELOOP for a link that is not followed).
int openRootLink(const std::string& path, int flags, mode_t mode = 0);

// Replaces the regular file at path (the file a symbolic link points to, the link kept)
// with data atomically: a temporary file beside it gets the old file's mode and owner, is
// flushed to disk and renamed over it, and the directory is flushed. A path that names
// nothing yet gets a new file, mode 0644. On failure returns false with err set; the old
// file is whole and no temporary file is left. Callers serialise the
// replacements of one file: a temporary file of ours already beside it is then a killed
// run's, and is removed (a failure to remove it is ignored).
bool replaceFile(const std::string& path, std::string_view data, std::string& err);

// Takes an exclusive lock on the open file fd, waiting for it through interruptions.
// Returns false with errno set when it cannot be had.
bool lockWait(int fd);

// Opens path as a lock file that only we can open (created mode 0600, never through a
// link; refused unless a regular file owned by us) and takes an exclusive lock on it,
// waiting for it. Returns the descriptor, which holds the lock until closed, or -1 with
// err set (operation open or lock).
int lockFile(const std::string& path, std::string& err);

// True when no mount point lies at or below path (path itself included), looked for
// without following a symbolic link. Otherwise returns false with err set: "MOUNT is a
// mount point", or the error of a tree that cannot be read.
bool checkNoMount(const std::string& path, std::string& err);

// Removes path and everything below it, never following a symbolic link and never
// crossing into another file system: a tree that holds a mount point is left whole
// (checkNoMount). A path that does not exist is no error. On failure returns false with
// err set (operation remove, or checkNoMount's error).
bool removeAll(const std::string& path, std::string& err);
