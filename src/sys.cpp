#include "sys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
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

static bool fail(std::string* err, const char* op, const std::string& path, int e) {
    if (err) *err = errText(op, path, e);
    return false;
}

bool readFile(const std::string& path, std::string& data, std::string* err) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(err, "open", path, errno);
    bool ok = readFd(fd, path, data, err);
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

bool readFd(int fd, const std::string& path, std::string& data, std::string* err) {
    data.clear();
    try {
        // A regular file is read straight into a buffer of its size; files of /proc and
        // the like tell no size and are read in small pieces. Only the memory needed is
        // touched: every fresh page costs a fault.
        struct stat st;
        size_t have = 0;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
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

static bool writeAll(int fd, std::string_view data) {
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

bool replaceFile(const std::string& path, std::string_view data, std::string& err) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return fail(&err, "open", path, errno);
    std::string real = resolved;
    free(resolved);
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return fail(&err, "stat", real, errno);
    size_t slash = real.rfind('/');
    std::string dir = slash == 0 ? "/" : real.substr(0, slash);
    std::string tmp = real.substr(0, slash + 1) + "." + real.substr(slash + 1) + ".brenk-XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return fail(&err, "open", real, errno);
    int e = 0;
    struct stat made;
    if (!writeAll(fd, data) || fstat(fd, &made) != 0)
        e = errno;
    else if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) && fchown(fd, st.st_uid, st.st_gid) != 0)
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
    return removeAt(AT_FDCWD, path.c_str(), path, err);
}
