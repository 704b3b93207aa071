#include "file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "sys.h"

static bool fail(std::string* err, const char* op, const std::string& path, int e) {
    if (err) *err = errText(op, path, e);
    return false;
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(size_t(n));
    }
    return true;
}

std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The path of name in dir, for error texts.
static std::string inDir(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir == "." ? name : dir + "/" + name;
}

bool readFile(const std::string& path, std::string& data, std::string* err) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(err, "open", path, errno);
    // The files of /proc and of cgroups tell no size. A read of one stops short only at
    // its end or where the next record would not fit in the page: one that leaves more
    // room than a record takes has read all, so most such files take a single read.
    const size_t page = 4096, record = 512;
    bool ok = true;
    try {
        data.resize(page);
        ssize_t n;
        do n = read(fd, data.data(), page);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            data.clear();
            ok = fail(err, "read", path, errno);
        } else {
            data.resize(size_t(n));
            if (size_t(n) > page - record && !readRest(fd, data)) ok = fail(err, "read", path, errno);
        }
    } catch (const std::bad_alloc&) {
        data = std::string();
        ok = fail(err, "read", path, ENOMEM);
    }
    close(fd);
    return ok;
}

int openRegularFile(const std::string& path, struct stat& st) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Reads from fd into data until it holds size bytes or the file ends, and cuts data to
// what was read. Returns false with errno set on a read error.
static bool readUpTo(int fd, std::string& data, size_t size) {
    data.resize(size);
    size_t have = 0;
    while (have < size) {
        ssize_t n = read(fd, data.data() + have, size - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        have += size_t(n);
    }
    data.resize(have);
    return true;
}

bool readRegularFile(const std::string& path, std::string& data) {
    struct stat st;
    int fd = openRegularFile(path, st);
    if (fd < 0) return false;
    bool ok = readFd(fd, st, path, data);
    close(fd);
    return ok;
}

bool readRegularHead(const std::string& path, size_t max, std::string& data) {
    data.clear();
    struct stat st;
    int fd = openRegularFile(path, st);
    if (fd < 0) return false;
    bool ok = readUpTo(fd, data, max);
    if (!ok) data.clear();
    close(fd);
    return ok;
}

bool readRest(int fd, std::string& data) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        data.append(buf, size_t(n));
    }
}

bool readFd(int fd, const struct stat& st, const std::string& path, std::string& data, std::string* err) {
    data.clear();
    try {
        // A regular file is read straight into a buffer of its size; files of /proc and
        // the like tell no size and are read in small pieces. Only the memory needed is
        // touched: every fresh page costs a fault.
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            if (!readUpTo(fd, data, size_t(st.st_size))) return fail(err, "read", path, errno);
            if (data.size() < size_t(st.st_size)) return true;  // it shrank: this is all of it
        }
        if (!readRest(fd, data)) return fail(err, "read", path, errno);
        return true;
    } catch (const std::bad_alloc&) {
        data = std::string();
        return fail(err, "read", path, ENOMEM);
    }
}

// Whether the link base in the directory dfd, link its status, could have been planted by
// root alone: the link is root's, and so is the directory, writable by no one else.
static bool rootPlanted(int dfd, const struct stat& link) {
    struct stat dir;
    return S_ISLNK(link.st_mode) && link.st_uid == 0 && fstat(dfd, &dir) == 0 && dir.st_uid == 0 &&
           (dir.st_mode & 022) == 0;
}

int openRootLink(const std::string& path, int flags, mode_t mode) {
    int dfd = open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    std::string base = baseOf(path);
    int fd = openat(dfd, base.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0 && errno == ELOOP) {
        // Looked at through the directory we hold, so that the link cannot be swapped
        // between the look and the open by anyone who may not write there.
        struct stat link;
        if (fstatat(dfd, base.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && rootPlanted(dfd, link))
            fd = openat(dfd, base.c_str(), flags, mode);
        else
            errno = ELOOP;
    }
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
}

bool statRootLink(const std::string& path, struct stat& st) {
    int dfd = open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    std::string base = baseOf(path);
    bool ok = fstatat(dfd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (ok && S_ISLNK(st.st_mode)) {
        if (rootPlanted(dfd, st)) {
            ok = fstatat(dfd, base.c_str(), &st, 0) == 0;
        } else {
            ok = false;
            errno = ELOOP;
        }
    }
    int e = errno;
    close(dfd);
    errno = e;
    return ok;
}

bool hardLinked(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink != 1; }

// Removes the entries of the directory dirfd whose names begin with prefix.
static void removeKilledTemporaries(int dirfd, const std::string& prefix) {
    int fd = openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    while (dirent* ent = readdir(d)) {
        // ignored: what cannot be removed now is tried again by the next run
        if (strncmp(ent->d_name, prefix.c_str(), prefix.size()) == 0 && unlinkat(dirfd, ent->d_name, 0) != 0) {
        }
    }
    closedir(d);
}

// Six letters or digits that differ from run to run; O_EXCL does the rest.
static std::string uniqueEnd() {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long long count;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    unsigned long long v = (unsigned long long)ts.tv_nsec * 6364136223846793005ULL ^ (unsigned long long)getpid() << 20 ^
                           (unsigned long long)ts.tv_sec ^ ++count * 1442695040888963407ULL;
    std::string s;
    for (int i = 0; i < 6; i++, v /= 62) s += digits[v % 62];
    return s;
}

bool replaceIn(int dirfd, const std::string& dir, const std::string& name, std::string_view data, std::string& err) {
    std::string path = inDir(dir, name);
    struct stat st;
    bool fresh = false;
    if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return fail(&err, "stat", path, errno);
        fresh = true;
    } else if (S_ISLNK(st.st_mode)) {
        fresh = true;  // the link goes, and what it points to stays as it is
    } else if (!S_ISREG(st.st_mode)) {
        // A device or FIFO would be replaced by a regular file, not written.
        err = "write " + path + ": not a regular file";
        return false;
    }
    std::string prefix = "." + name + ".brenk-", tmp;
    removeKilledTemporaries(dirfd, prefix);
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        tmp = prefix + uniqueEnd();
        fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return fail(&err, "open", path, errno);
    int e = 0;
    struct stat made;
    if (!writeAll(fd, data) || fstat(fd, &made) != 0)
        e = errno;
    else if (!fresh && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)
        e = errno;
    else if (fchmod(fd, fresh ? 0644 : st.st_mode & 07777) != 0 || fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0) e = errno;
    const char* op = "write";
    if (e == 0 && renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
        e = errno;
        op = "rename";
    }
    if (e != 0) {
        unlinkat(dirfd, tmp.c_str(), 0);
        return fail(&err, op, path, e);
    }
    // The new file is in place whatever this says: some file systems cannot flush a
    // directory, and a failure here is no reason to report the edit as lost.
    if (fsync(dirfd) != 0) {
    }
    return true;
}

// The file that replaceFile writes for path: the file it names with every link resolved.
// A path that names nothing yet (not even a dangling link) names a new file in its
// directory as resolved.
static bool replaceTarget(const std::string& path, std::string& real, std::string& err) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        real = resolved;
        free(resolved);
        return true;
    }
    int e = errno;
    struct stat link;
    if (e != ENOENT || lstat(path.c_str(), &link) == 0) return fail(&err, "open", path, e);
    char* resolved = realpath(dirOf(path).c_str(), nullptr);
    if (!resolved) return fail(&err, "open", path, errno);
    real = resolved;
    free(resolved);
    if (real != "/") real += '/';
    real += baseOf(path);
    return true;
}

bool replaceFile(const std::string& path, std::string_view data, std::string& err) {
    std::string real;
    if (!replaceTarget(path, real, err)) return false;
    std::string dir = dirOf(real);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return fail(&err, "open", real, errno);
    bool ok = replaceIn(dfd, dir, baseOf(real), data, err);
    close(dfd);
    return ok;
}
