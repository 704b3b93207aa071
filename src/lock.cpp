#include "lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    int fd = openat(dirfd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        err = errText("open", path, errno);
        return -1;
    }
    // A lock file that others may open is a lock that others may hold.
    struct stat st;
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

std::vector<HeldLock> parseLocks(std::string_view text) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:2a:5678 0 EOF"; a waiter's line has "->" after
    // the number.
    std::vector<HeldLock> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(at, end - at));
        at = end + 1;
        char type[16], mode[16], rw[16], dev[64];
        long pid;
        if (line.find("->") != std::string::npos ||
            sscanf(line.c_str(), "%*[^:]: %15s %15s %15s %ld %63s", type, mode, rw, &pid, dev) != 5 ||
            std::string_view(type) != "FLOCK")
            continue;
        HeldLock l;
        l.pid = pid;
        char* p;
        l.major = unsigned(strtoul(dev, &p, 16));
        if (*p++ != ':') continue;
        l.minor = unsigned(strtoul(p, &p, 16));
        if (*p++ != ':') continue;
        l.ino = strtoull(p, &p, 10);
        if (*p != '\0') continue;
        out.push_back(l);
    }
    return out;
}

std::vector<long> lockHolders(const std::string& path) {
    std::string text;
    if (!readFile("/proc/locks", text)) return {};
    return lockHolders(path, parseLocks(text));
}

std::vector<long> lockHolders(const std::string& path, const std::vector<HeldLock>& locks) {
    std::vector<long> pids;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return pids;
    for (const HeldLock& l : locks)
        if (l.ino == st.st_ino && l.major == major(st.st_dev) && l.minor == minor(st.st_dev)) pids.push_back(l.pid);
    return pids;
}
