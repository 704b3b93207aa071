#include "intent.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lock.h"
#include "sys.h"
#include "tree.h"

static std::string recordPath(const std::string& name) { return std::string(lockDir) + "/" + wantName(name); }

int recordWant(const std::string& name, Want want, std::string& err) {
    int fd = lockPrivate(lockDir, wantName(name), LOCK_SH, err);
    if (fd < 0) return -1;
    // One byte at the start: a reader sees the old word or the new one, never a mix.
    char c = char(want);
    ssize_t n;
    while ((n = pwrite(fd, &c, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n == 1) return fd;
    err = errText("write", recordPath(name), n < 0 ? errno : EIO);
    close(fd);
    return -1;
}

int openWant(const std::string& name, std::string& err) {
    // Taken and let go at once: the descriptor is what brenk-boot keeps.
    // A new record gets its byte now, no word in it, while no command holds it: a
    // command's word then rewrites a byte that has its room, and needs none of a /run
    // that a daemon's files have filled. A command that holds it writes its own.
    int fd = lockPrivate(lockDir, wantName(name), LOCK_EX | LOCK_NB, err);
    struct stat st;
    char none = 0;
    // ignored: without room the record stays empty, read as no word, and a command's
    // write fails and says so
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size == 0 && pwrite(fd, &none, 1, 0) != 1) {
    }
    if (fd < 0 && errno == EWOULDBLOCK) fd = lockPrivate(lockDir, wantName(name), LOCK_SH | LOCK_NB, err);
    if (fd < 0) return -1;
    flock(fd, LOCK_UN);
    return fd;
}

Want readWant(int fd) {
    char c = 0;
    ssize_t n;
    while ((n = pread(fd, &c, 1, 0)) < 0 && errno == EINTR) {
    }
    if (n != 1) return Want::none;
    switch (c) {
    case 'u': return Want::up;
    case 'd': return Want::down;
    case 'x': return Want::deleted;
    }
    return Want::none;
}

Want wantOf(const std::string& name, int64_t* since) {
    if (since) *since = -1;
    int fd = open(recordPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Want::none;
    Want w = readWant(fd);
    struct stat st;
    if (since && fstat(fd, &st) == 0) *since = st.st_mtime;
    close(fd);
    return w;
}
