#include "removal.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "sys.h"

static bool fail(std::string& err, const char* op, const std::string& path, int e) {
    err = errText(op, path, e);
    return false;
}

bool onOtherMount(const Place& dir, const Place& entry) {
    if (dir.hasMnt && entry.hasMnt) return dir.mnt != entry.mnt;
    if (entry.overlay && !S_ISDIR(entry.mode)) return false;
    return dir.major != entry.major || dir.minor != entry.minor;
}

// The place of name in the directory dirfd, not following a link unless follow is set.
static bool placeOf(int dirfd, const char* name, Place& p, bool follow = false) {
    struct statx stx;
    int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &stx) != 0) return false;
    p.hasMnt = (stx.stx_mask & STATX_MNT_ID) != 0;
    p.mnt = p.hasMnt ? stx.stx_mnt_id : 0;
    p.major = stx.stx_dev_major;
    p.minor = stx.stx_dev_minor;
    p.mode = stx.stx_mode;
    return true;
}

// Whether the directory dirfd lies in an overlay; asked only where no mount id is given.
static bool inOverlay(int dirfd) {
    static const long overlayMagic = 0x794c7630;
    struct statfs fs;
    return fstatfs(dirfd, &fs) == 0 && fs.f_type == overlayMagic;
}

// checkNoMount below the open directory fd, which lies at top and is named path.
static bool noMountBelow(int fd, const Place& top, const std::string& path, std::string& err) {
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return fail(err, "read", path, e);
    }
    bool overlay = !top.hasMnt && inOverlay(dirfd(d));
    bool ok = true;
    errno = 0;
    while (dirent* ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") == 0 || strcmp(ent->d_name, "..") == 0) continue;
        std::string sub = path + "/" + ent->d_name;
        Place p;
        p.overlay = overlay;
        if (!placeOf(dirfd(d), ent->d_name, p)) {
            if (errno != ENOENT) ok = fail(err, "stat", sub, errno);  // ENOENT: gone since the listing
        } else if (onOtherMount(top, p)) {
            err = sub + " is a mount point";
            ok = false;
        } else if (S_ISDIR(p.mode)) {
            // A directory that has become a file or a link since (another user may swap
            // names here) has nothing below it; a mount point cannot be renamed.
            int sfd = openat(dirfd(d), ent->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sfd >= 0)
                ok = noMountBelow(sfd, top, sub, err);
            else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                ok = fail(err, "open", sub, errno);
        }
        if (!ok) break;
        errno = 0;
    }
    if (ok && errno != 0) ok = fail(err, "read", path, errno);
    closedir(d);
    return ok;
}

bool checkNoMount(const std::string& path, std::string& err) {
    Place here, parent;
    if (!placeOf(AT_FDCWD, path.c_str(), here)) return errno == ENOENT || fail(err, "stat", path, errno);
    // The directory holding path is where the lookup of path arrives, links followed.
    std::string dir = dirOf(path);
    if (!placeOf(AT_FDCWD, dir.c_str(), parent, true)) return fail(err, "stat", dir, errno);
    if (!here.hasMnt) {
        int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        here.overlay = dfd >= 0 && inOverlay(dfd);
        if (dfd >= 0) close(dfd);
    }
    if (onOtherMount(parent, here)) {
        err = path + " is a mount point";
        return false;
    }
    if (!S_ISDIR(here.mode)) return true;
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail(err, "open", path, errno);
    return noMountBelow(fd, here, path, err);
}

// Removes the entries of the open directory fd (named path), which it closes.
static bool removeBelow(int fd, const std::string& path, std::string& err);

// Removes name in the directory dirfd; path names it in error texts. A directory that
// another user swaps for a file or a link while we remove it is unlinked again, up to
// maxTries times; what a link points to is never followed.
static bool removeAt(int dirfd, const char* name, const std::string& path, std::string& err) {
    static const int maxTries = 10000;
    for (int tries = 0;; tries++) {
        if (unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return true;
        if (errno != EISDIR) return fail(err, "remove", path, errno);
        int fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) return true;
        bool swapped = fd < 0 && (errno == ENOTDIR || errno == ELOOP);
        if (fd < 0 && (!swapped || tries == maxTries)) return fail(err, "remove", path, errno);
        if (fd >= 0) {
            if (!removeBelow(fd, path, err)) return false;
            if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
            if (errno != ENOTDIR || tries == maxTries) return fail(err, "remove", path, errno);
        }
    }
}

static bool removeBelow(int fd, const std::string& path, std::string& err) {
    DIR* d = fdopendir(fd);
    if (!d) {
        int e = errno;
        close(fd);
        return fail(err, "remove", path, e);
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* ent = readdir(d)) {
        if (strcmp(ent->d_name, ".") != 0 && strcmp(ent->d_name, "..") != 0) names.emplace_back(ent->d_name);
        errno = 0;
    }
    bool ok = errno == 0 || fail(err, "remove", path, errno);
    for (size_t i = 0; ok && i < names.size(); i++)
        ok = removeAt(dirfd(d), names[i].c_str(), path + "/" + names[i], err);
    closedir(d);
    return ok;
}

bool removeAll(const std::string& path, std::string& err) {
    return checkNoMount(path, err) && removeAt(AT_FDCWD, path.c_str(), path, err);
}
