#include "sys.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string errText(const char* op, std::string_view path, int err) {
    std::string s = op;
    s += ' ';
    s += path;
    s += ": ";
    for (const char* p = strerror(err); *p; p++)
        s += (*p >= 'A' && *p <= 'Z') ? char(*p - 'A' + 'a') : *p;
    return s;
}

void openStandardFds() {
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) _exit(1);
}

void outFailed(int err) {
    std::string e = errText("write", "standard output", err);
    fprintf(stderr, "brenk: %s\n", e.c_str());
    _exit(1);
}

void outf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    if (n < 0) outFailed(errno);
}

void outs(std::string_view s) {
    if (!s.empty() && fwrite(s.data(), 1, s.size(), stdout) != s.size()) outFailed(errno);
}

void flushOut() {
    if (fflush(stdout) != 0) outFailed(errno);
    if (ferror(stdout)) outFailed(EIO);
}

static bool fail(std::string* err, const char* op, const std::string& path, int e) {
    if (err) *err = errText(op, path, e);
    return false;
}

bool readFile(const std::string& path, std::string& data, std::string* err) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(err, "open", path, errno);
    struct stat st;
    bool ok = fstat(fd, &st) == 0 ? readFd(fd, st, path, data, err) : fail(err, "stat", path, errno);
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
        size_t have = 0;
        if (S_ISREG(st.st_mode) && st.st_size > 0) {
            data.resize(size_t(st.st_size));
            while (have < data.size()) {
                ssize_t n = read(fd, data.data() + have, data.size() - have);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(err, "read", path, errno);
                if (n == 0) break;
                have += size_t(n);
            }
            data.resize(have);
            if (have < size_t(st.st_size)) return true;  // it shrank: this is all of it
        }
        if (!readRest(fd, data)) return fail(err, "read", path, errno);
        return true;
    } catch (const std::bad_alloc&) {
        data = std::string();
        return fail(err, "read", path, ENOMEM);
    }
}

std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The last element of a path.
static std::string baseOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

int openRootLink(const std::string& path, int flags, mode_t mode) {
    int dfd = open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return -1;
    std::string base = baseOf(path);
    int fd = openat(dfd, base.c_str(), flags | O_NOFOLLOW, mode);
    if (fd < 0 && errno == ELOOP) {
        // Looked at through the directory we hold, so that the link cannot be swapped
        // between the look and the open by anyone who may not write there.
        struct stat link, dir;
        if (fstatat(dfd, base.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
            link.st_uid == 0 && fstat(dfd, &dir) == 0 && dir.st_uid == 0 && (dir.st_mode & 022) == 0)
            fd = openat(dfd, base.c_str(), flags, mode);
        else
            errno = ELOOP;
    }
    int e = errno;
    close(dfd);
    errno = e;
    return fd;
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

// The name of replaceFile's temporary files for the file real, less the random end.
static std::string temporaryPrefix(const std::string& real) {
    size_t slash = real.rfind('/');
    return real.substr(0, slash + 1) + "." + real.substr(slash + 1) + ".brenk-";
}

// Removes the entries of dir whose names begin with prefix.
static void removeKilledTemporaries(const std::string& dir, const std::string& prefix) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* ent = readdir(d)) {
        // ignored: what cannot be removed now is tried again by the next run
        if (strncmp(ent->d_name, prefix.c_str(), prefix.size()) == 0 && unlinkat(dirfd(d), ent->d_name, 0) != 0) {
        }
    }
    closedir(d);
}

// The file that replaceFile writes for path: the file it names with every link resolved,
// and its status. A path that names nothing yet (not even a dangling link) names a new
// file in its directory as resolved, made mode 0644 and owned by us (fresh).
static bool replaceTarget(const std::string& path, std::string& real, struct stat& st, bool& fresh, std::string& err) {
    fresh = false;
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        real = resolved;
        free(resolved);
        if (stat(real.c_str(), &st) != 0) return fail(&err, "stat", real, errno);
        // A device or FIFO would be replaced by a regular file, not written.
        if (!S_ISREG(st.st_mode)) {
            err = "write " + real + ": not a regular file";
            return false;
        }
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
    st = {};
    st.st_mode = S_IFREG | 0644;
    fresh = true;
    return true;
}

bool replaceFile(const std::string& path, std::string_view data, std::string& err) {
    std::string real;
    struct stat st;
    bool fresh;
    if (!replaceTarget(path, real, st, fresh, err)) return false;
    std::string dir = dirOf(real);
    std::string tmp = temporaryPrefix(real);
    removeKilledTemporaries(dir, baseOf(tmp));
    tmp += "XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(&err, "open", real, errno);
    int e = 0;
    struct stat made;
    if (!writeAll(fd, data) || fstat(fd, &made) != 0)
        e = errno;
    else if (!fresh && (made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)
        e = errno;
    else if (fchmod(fd, st.st_mode & 07777) != 0 || fsync(fd) != 0)
        e = errno;
    if (close(fd) != 0 && e == 0) e = errno;
    const char* op = "write";
    if (e == 0 && rename(tmp.c_str(), real.c_str()) != 0) {
        e = errno;
        op = "rename";
    }
    if (e != 0) {
        unlink(tmp.c_str());
        return fail(&err, op, real, e);
    }
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        // The new file is in place whatever this says: some file systems cannot flush a
        // directory, and a failure here is no reason to report the edit as lost.
        if (fsync(dfd) != 0) {
        }
        close(dfd);
    }
    return true;
}

bool lockWait(int fd) {
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) return false;
    return true;
}

int lockFile(const std::string& path, std::string& err) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(&err, "open", path, errno);
        return -1;
    }
    // A lock file that others may open is a lock that others may hold.
    struct stat st;
    bool ok = fstat(fd, &st) == 0 || fail(&err, "open", path, errno);
    if (ok && (!S_ISREG(st.st_mode) || st.st_uid != geteuid())) {
        err = "open " + path + ": not a lock file of ours";
        ok = false;
    }
    if (ok && (st.st_mode & 077) != 0 && fchmod(fd, 0600) != 0) ok = fail(&err, "open", path, errno);
    if (ok && !lockWait(fd)) ok = fail(&err, "lock", path, errno);
    if (ok) return fd;
    close(fd);
    return -1;
}

// Where a file lies: its mount and device (kernels before 5.8 give no mount id, and the
// device tells most mounts apart), and its kind.
struct Place {
    unsigned long long mnt = 0;
    unsigned major = 0, minor = 0, mode = 0;
};

static bool apart(const Place& a, const Place& b) { return a.mnt != b.mnt || a.major != b.major || a.minor != b.minor; }

// The place of name in the directory dirfd, not following a link unless follow is set.
static bool placeOf(int dirfd, const char* name, Place& p, bool follow = false) {
    struct statx stx;
    int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &stx) != 0) return false;
    p.mnt = (stx.stx_mask & STATX_MNT_ID) ? stx.stx_mnt_id : 0;
    p.major = stx.stx_dev_major;
    p.minor = stx.stx_dev_minor;
    p.mode = stx.stx_mode;
    return true;
}

// checkNoMount below the open directory fd, which lies at top and is named path.
static bool noMountBelow(int fd, const Place& top, const std::string& path, std::string& err) {
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return fail(&err, "read", path, e);
    }
    bool ok = true;
    errno = 0;
    while (dirent* ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
        std::string sub = path + "/" + ent->d_name;
        Place p;
        if (!placeOf(dirfd(d), ent->d_name, p)) {
            if (errno != ENOENT) ok = fail(&err, "stat", sub, errno);  // ENOENT: gone since the listing
        } else if (apart(p, top)) {
            err = sub + " is a mount point";
            ok = false;
        } else if (S_ISDIR(p.mode)) {
            int sfd = openat(dirfd(d), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sfd >= 0 ? noMountBelow(sfd, top, sub, err) : fail(&err, "open", sub, errno);
        }
        if (!ok) break;
        errno = 0;
    }
    if (ok && errno != 0) ok = fail(&err, "read", path, errno);
    closedir(d);
    return ok;
}

bool checkNoMount(const std::string& path, std::string& err) {
    Place here, parent;
    if (!placeOf(AT_FDCWD, path.c_str(), here)) return errno == ENOENT || fail(&err, "stat", path, errno);
    // The directory holding path is where the lookup of path arrives, links followed.
    if (!placeOf(AT_FDCWD, dirOf(path).c_str(), parent, true)) return fail(&err, "stat", dirOf(path), errno);
    if (apart(here, parent)) {
        err = path + " is a mount point";
        return false;
    }
    if (!S_ISDIR(here.mode)) return true;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(&err, "open", path, errno);
    return noMountBelow(fd, here, path, err);
}

// Removes name in the directory dirfd; path names it in error texts.
static bool removeAt(int dirfd, const char* name, const std::string& path, std::string& err) {
    if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR) return fail(&err, "remove", path, errno);
    int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(&err, "remove", path, errno);
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return fail(&err, "remove", path, e);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0) names.emplace_back(ent->d_name);
        errno = 0;
    }
    bool ok = errno == 0 || fail(&err, "remove", path, errno);
    for (size_t i = 0; ok && i < names.size(); i++)
        ok = removeAt(fd, names[i].c_str(), path + "/" + names[i], err);
    closedir(d);
    if (!ok) return false;
    if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
    return fail(&err, "remove", path, errno);
}

bool removeAll(const std::string& path, std::string& err) {
    return checkNoMount(path, err) && removeAt(AT_FDCWD, path.c_str(), path, err);
}
