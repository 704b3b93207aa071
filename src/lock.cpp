/*
 * Opens lock files owned by the effective user and flocks them, handing the lock back as an open
 * descriptor. lockFile and lockPrivate open the directory first, then leave the file's checks and
 * the flock to lockIn, which works relative to that directory descriptor. Closing the returned
 * descriptor lets the lock go, unless a duplicate of it is still open.
 */
#include "lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "sys.h"

// flock through interruptions. Returns false with errno set (EWOULDBLOCK: held).
static bool lockFd(int fd, int how) {
    while (flock(fd, how) != 0)
        if (errno != EINTR) return false;
    return true;
}

int lockIn(int dirfd, const std::string& name, const std::string& path, int how, std::string& err) {
    // O_NONBLOCK bears on the open alone: the flock below still waits unless how holds LOCK_NB.
    int fd = openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errText("open", path, errno);
        return -1;
    }
    // A lock file that others may open is a lock that others may hold.
    struct stat st;
    // Kept apart from errno, which close may overwrite: openWant tests it for EWOULDBLOCK.
    int e = 0;
    if (fstat(fd, &st) != 0) {
        e = errno;
        err = errText("open", path, e);
    } else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        e = EPERM;
        err = "open " + path + ": not a lock file of ours";
    } else if ((st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) {
        e = errno;
        err = errText("open", path, e);
    } else if (!lockFd(fd, how)) {
        e = errno;
        err = errText("lock", path, e);
    }
    if (e == 0) return fd;
    close(fd);
    errno = e;
    return -1;
}

// On an fd that already holds a lock, flock converts it, not atomically: another process may take
// the lock in between. Failure leaves fd open.
bool lockAgain(int fd, int how, const std::string& path, std::string& err) {
    if (lockFd(fd, how)) return true;
    int e = errno;
    err = errText("lock", path, e);
    errno = e;
    return false;
}

int lockFile(const std::string& path, std::string& err) {
    int dfd = open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
        err = errText("open", path, errno);
        return -1;
    }
    int fd = lockIn(dfd, baseOf(path), path, LOCK_EX, err);
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
}

// Opens the directory path of lockPrivate, making it when it is missing. Returns -1 with
// err set.
static int privateDir(const std::string& path, std::string& err) {
    // An existing one is looked at below, whoever made it.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        err = errText("open", path, errno);
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        err = errText("open", path, errno);
        return -1;
    }
    struct stat st;
    // Checked on the descriptor that lockIn then uses, so a later rename cannot swap the
    // directory. Mode 0750 leaves 050 and is refused, whereas lockIn narrows a file's mode to
    // 0600.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        err = "open " + path + ": not a private directory of ours";
        close(fd);
        return -1;
    }
    return fd;
}

int lockPrivate(const std::string& dir, const std::string& name, int how, std::string& err) {
    int dfd = privateDir(dir, err);
    if (dfd < 0) return -1;
    int fd = lockIn(dfd, name, dir + "/" + name, how, err);
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
}
