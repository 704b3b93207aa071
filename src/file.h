// File helpers: whole-file reading, links that only root may plant, atomic replacement.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

// Writes all of data to fd, through short writes and interruptions. Returns false with
// errno set on failure.
bool writeAll(int fd, std::string_view data);

// The directory part of a path: "/" for a file in the root, "." for a bare name. Pure.
std::string dirOf(const std::string& path);

// The last element of a path: what follows its last "/". Pure.
std::string baseOf(const std::string& path);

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

// readFile for a regular file only (links followed): anything else (a FIFO, a device, a
// directory) fails as unreadable, so that it can neither block us nor never end.
bool readRegularFile(const std::string& path, std::string& data);

// The first max bytes (or fewer, at its end) of the regular file at path, as
// readRegularFile would read it: anything else fails as unreadable.
bool readRegularHead(const std::string& path, size_t max, std::string& data);

// Opens the absolute path with flags (and mode, for O_CREAT). A symbolic link in its place
// is followed only when nobody but root could have planted it: the link is owned by root
// and the directory holding it is owned by root and writable by no one else. Returns -1
// with errno set on failure (ELOOP for a link that is not followed).
int openRootLink(const std::string& path, int flags, mode_t mode = 0);

// Examines the absolute path as openRootLink would reach it, without opening what lies
// there: a link in its place is followed only under openRootLink's rule. Returns false
// with errno set on failure (ELOOP for a link that is not followed).
bool statRootLink(const std::string& path, struct stat& st);

// Whether st is a regular file with more than one name: a hard link in a log's place may
// be any file of its file system, and is neither cut nor shown. Pure.
bool hardLinked(const struct stat& st);

// Opens path for reading when it is a regular file (links followed), st its status,
// without blocking on a FIFO in its place. Returns -1 for anything else or on failure.
int openRegularFile(const std::string& path, struct stat& st);

// Replaces the entry name of the open directory dirfd (dir names it in error texts) with a
// new regular file holding data, atomically and never through a link: a temporary file
// beside it (created O_EXCL|O_NOFOLLOW) is flushed to disk and renamed over it, then the
// directory is flushed. A regular file there gives the new file its mode and owner; a
// link there is replaced, and like a name that is free gets a new file, mode 0644; any
// other kind is refused. On failure returns false with err set; what was there is
// whole and no temporary file is left. Callers serialise the replacements of one entry:
// a temporary file of ours already beside it is then a killed run's, and is removed (a
// failure to remove it is ignored).
bool replaceIn(int dirfd, const std::string& dir, const std::string& name, std::string_view data, std::string& err);

// replaceIn for the regular file at path, or for the file a symbolic link there points to
// (the link kept). A path that names nothing yet gets a new file in its directory.
bool replaceFile(const std::string& path, std::string_view data, std::string& err);
