// Lock files that no other user can open, and the private directory that holds them.
#pragma once

#include <string>

// Opens the entry name of the directory dirfd (path names it in error texts) as a lock
// file that only we can open (created mode 0600, never through a link; refused unless a
// regular file owned by us) and takes the flock how on it (LOCK_EX or LOCK_SH; with
// LOCK_NB at once or not at all), through interruptions. Returns the descriptor, which
// holds the lock until closed, or -1 with err set (operation open or lock) and errno
// set (EWOULDBLOCK: held, with LOCK_NB).
int lockIn(int dirfd, const std::string& name, const std::string& path, int how, std::string& err);

// Takes the flock how again on fd, a lock file that lockIn opened (path names it in error
// texts). Returns false with err set (operation lock) and errno set (EWOULDBLOCK: held).
bool lockAgain(int fd, int how, const std::string& path, std::string& err);

// lockIn for path: exclusive, waiting for it.
int lockFile(const std::string& path, std::string& err);

// lockIn for the entry name of the directory dir, which only we may use: made mode 0700
// when missing, and refused unless a directory, not a link, owned by us and closed to
// everyone else. Returns -1 with err set (operation open or lock), and errno EWOULDBLOCK
// when the lock is held (with LOCK_NB).
int lockPrivate(const std::string& dir, const std::string& name, int how, std::string& err);
