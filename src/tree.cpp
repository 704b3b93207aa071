/*
 * Turns service names into paths and lock-file names, and answers questions about the service tree
 * from the file system. Paths go through one lexical joiner that touches no file, so a name
 * holding a slash or ".." could step out of its directory; checkName is the gate to pass before a
 * name from outside is used. Lock and record names take a hash instead, which has a fixed length
 * and no slash. Nothing is cached: a service exists as long as its up file can be examined at that
 * moment.
 */
#include "tree.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "main.h"
#include "sys.h"

const char* const logDir = "/var/log/sv";
const char* const lockDir = "/run/brenk";
const char* const bootLockName = "boot.lock";
const char* const respawnsName = "respawns";
const char* const supervisorName = "supervisor";
const char* const cpuSampleName = "cpu";
const char* const cgroupRecordName = "cgroup";
const char* const cgroupMounts[2] = {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"};
const char* const svcDir = "/etc/sv";

std::string joinPath(std::initializer_list<std::string_view> elems) {
    bool rooted = false, any = false;
    std::vector<std::string_view> parts;
    for (std::string_view e : elems) {
        if (e.empty()) continue;
        // Only the first non-empty element decides whether the result is absolute: {"a", "/b"}
        // gives "a/b".
        if (!any) rooted = e[0] == '/';
        any = true;
        size_t i = 0;
        while (i <= e.size()) {
            size_t j = e.find('/', i);
            if (j == std::string_view::npos) j = e.size();
            std::string_view p = e.substr(i, j - i);
            if (p.empty() || p == ".") {
                // dropped
            } else if (p == "..") {
                // A ".." cancels the part before it, so "/etc/sv/a/../b" becomes "/etc/sv/b". With
                // nothing left to cancel it is dropped under a root ("/.." gives "/") but kept in
                // a relative path, where "../../a" stays whole.
                if (!parts.empty() && parts.back() != "..")
                    parts.pop_back();
                else if (!rooted)
                    parts.push_back(p);
            } else {
                parts.push_back(p);
            }
            i = j + 1;
        }
    }
    if (!any) return "";
    std::string out = rooted ? "/" : "";
    for (size_t k = 0; k < parts.size(); k++) {
        if (k) out += '/';
        out += parts[k];
    }
    return out.empty() ? "." : out;
}

std::string nameHash(std::string_view name) {
    uint64_t h = 14695981039346656037ULL;
    // The unsigned char matters: a signed one would sign-extend bytes above 127 and change the
    // hash. Overflow wraps modulo 2^64, as intended.
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ULL;
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", (unsigned long long)h);
    return buf;
}

// prefix, then the hash of name, then ".lock".
static std::string hashedLockName(const char* prefix, std::string_view name) {
    return prefix + nameHash(name) + ".lock";
}

std::string svcLockName(std::string_view name) { return hashedLockName("sv-", name); }

std::string logLockName(std::string_view name) { return hashedLockName("log-", name); }

std::string wantName(std::string_view name) { return hashedLockName("want-", name); }

std::string svcPath(std::string_view name, std::string_view file) {
    return joinPath({svcDir, name, file});
}

std::string logPath(std::string_view name) {
    std::string file(name);
    file += ".log";
    return joinPath({logDir, file});
}

bool badName(std::string_view name) {
    return name.find('/') != std::string_view::npos || name == "." || name == "..";
}

void checkName(const std::string& name) {
    if (badName(name)) die("bad service name %s", name.c_str());
}

void checkSvc(const std::string& name) {
    std::string up = svcPath(name, "up");
    struct stat st;
    if (stat(up.c_str(), &st) != 0)
        die("no service %s (%s)", name.c_str(), up.c_str());
}

bool keepsChildren(const std::string& name) {
    struct stat st;
    return stat(svcPath(name, "keep-children").c_str(), &st) == 0;
}

bool listServices(std::vector<std::string>& names, std::string& err) {
    names.clear();
    DIR* d = opendir(svcDir);
    if (!d) {
        if (errno == ENOENT) return true;  // no service tree: no service
        err = errText("open", svcDir, errno);
        return false;
    }
    struct stat st;
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on failure, and a failed fstatat below leaves
        // errno set, so it is cleared before each read.
        errno = 0;
        dirent* ent = readdir(d);
        if (!ent) {
            if (errno != 0) {
                err = errText("read", svcDir, errno);
                ok = false;
            }
            break;
        }
        std::string_view name = ent->d_name;
        if (badName(name)) continue;
        // As checkSvc sees it: an up that can be examined, through links.
        if (fstatat(dirfd(d), (std::string(name) + "/up").c_str(), &st, 0) == 0) names.emplace_back(name);
    }
    closedir(d);
    // relist searches this list with binary_search, which needs the order.
    std::sort(names.begin(), names.end());
    return ok;
}

bool writeRecord(const char* name, std::string_view text) {
    // O_NOFOLLOW makes the open fail if lockDir itself is a symbolic link; the caller then gets
    // false.
    int dfd = open(lockDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::string err;
    bool ok = dfd >= 0 && replaceIn(dfd, lockDir, name, text, err);
    if (dfd >= 0) close(dfd);
    return ok;
}
