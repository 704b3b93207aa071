#include "cgroup.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "file.h"
#include "proc.h"
#include "pidfd.h"
#include "sys.h"
#include "tree.h"

static bool isCgroup2(const std::string& path) {
    struct statfs fs;
    // The file system type tells a real cgroup2 mount from an ordinary directory at the same path.
    return statfs(path.c_str(), &fs) == 0 && fs.f_type == CGROUP2_SUPER_MAGIC;
}

// The cgroup2 mount, empty when there is none.
static std::string cgroupMount() {
    for (const char* m : cgroupMounts)
        if (isCgroup2(m)) return m;
    return "";
}

static std::string base;
// Set as soon as a lookup begins, so an empty base with this true means that none was found, and
// no second search is made.
static bool baseKnown = false;

const std::string& cgroupBase() {
    if (baseKnown) return base;
    baseKnown = true;
    std::string text;
    // The final newline marks a whole record. One without it, or naming a directory that is gone
    // or not on cgroup2, falls through to the default place under the mount.
    if (readRegularFile(std::string(lockDir) + "/" + cgroupRecordName, text) && !text.empty() && text.back() == '\n') {
        text.pop_back();
        struct stat st;
        if (text.starts_with('/') && isCgroup2(text) && stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return base = text;
    }
    std::string m = cgroupMount();
    if (!m.empty()) base = m + "/brenk";
    return base;
}

std::string unifiedPath(std::string_view procCgroup) {
    size_t at = 0;
    while (at < procCgroup.size()) {
        size_t end = procCgroup.find('\n', at);
        if (end == std::string_view::npos) end = procCgroup.size();
        std::string_view line = procCgroup.substr(at, end - at);
        // Skipping three characters keeps the slash: "0::/a/b" gives "/a/b".
        if (line.starts_with("0::/")) return std::string(line.substr(3));
        at = end + 1;
    }
    return "";
}

// Writes text to the file at path, whole.
static bool writeText(const std::string& path, std::string_view text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close may change errno, and callers build their messages or choose their next step from it.
    int e = errno;
    close(fd);
    errno = e;
    return ok;
}

// Moves the processes of each NAME.service below from into to/NAME.service, and removes
// what it empties; the names moved go to moved. Each failure is ignored: a process that
// cannot be moved stays, and is still told by its command line.
static void moveServices(const std::string& from, const std::string& to, std::vector<std::string>& moved) {
    DIR* d = opendir(from.c_str());
    if (!d) return;  // nothing there
    std::vector<std::string> names;
    while (dirent* ent = readdir(d)) {
        std::string_view n = ent->d_name;
        if (ent->d_type == DT_DIR && n.ends_with(".service") && n.size() > 8) names.emplace_back(n);
    }
    closedir(d);
    for (const std::string& n : names) {
        std::vector<pid_t> procs;
        if (!cgroupProcsOf(from + "/" + n, procs) || procs.empty() || !makeCgroup(to + "/" + n)) continue;
        bool any = false;
        for (pid_t pid : procs)
            any = writeText(to + "/" + n + "/cgroup.procs", std::to_string(pid)) || any;
        if (any) moved.push_back(n.substr(0, n.size() - 8));
        removeCgroup(from + "/" + n);
    }
    removeCgroup(from);
}

std::string placeCgroups(std::string& err, std::vector<std::string>& moved) {
    baseKnown = true;
    base.clear();
    std::string m = cgroupMount();
    if (m.empty()) {
        err = "no cgroup2 file system at " + std::string(cgroupMounts[0]);
        return "";
    }
    std::string own, text, at = m + "/brenk";
    if (readFile("/proc/self/cgroup", text)) own = unifiedPath(text);
    if (own.ends_with("/brenk.service")) {
        // Delegated to us by systemd: a cgroup with processes may have no children with
        // controllers, so we leave it for a leaf of our own first.
        std::string unit = joinPath({m, own});
        if (!makeCgroup(unit + "/boot") || !writeText(unit + "/boot/cgroup.procs", "0")) {
            err = errText("write", unit + "/boot/cgroup.procs", errno);
            return "";
        }
        // ignored: without the controllers the cgroups still hold and count processes
        if (!writeText(unit + "/cgroup.subtree_control", "+cpu +memory")) {
        }
        at = unit + "/sv";
    }
    if (!makeCgroup(at)) {
        err = errText("open", at, errno);
        return "";
    }
    // What a brenk started at the root while we did not run (under systemd, our unit's
    // cgroup is gone while it is stopped) comes to its one place.
    if (at != m + "/brenk") moveServices(m + "/brenk", at, moved);
    // ignored: as above, memory.current is then not to be had
    if (!writeText(at + "/cgroup.subtree_control", "+memory")) {
    }
    base = at;
    // ignored: without the record brenk and brenk-metrics look for the place themselves,
    // and find it unless brenk-boot runs under systemd
    if (!writeRecord(cgroupRecordName, base + "\n")) {
    }
    return base;
}

std::string cgroupOf(std::string_view base, std::string_view name) {
    if (base.empty() || name.empty()) return "";
    std::string out(base);
    out += "/";
    // The kernel takes no newline in a cgroup's name, nor one past 255 bytes.
    if (name.find('\n') != std::string_view::npos || name.size() > 255 - 8) out += "hashed-" + nameHash(name);
    else out += name;
    out += ".service";
    return out;
}

std::string svcCgroup(const std::string& name) { return cgroupOf(cgroupBase(), name); }

bool populatedIn(std::string_view events) {
    // Matching the line feeds too keeps the test to a whole line, wherever it stands in the file.
    return events.starts_with("populated 1\n") || events.find("\npopulated 1\n") != std::string_view::npos;
}

bool frozenIn(std::string_view events) {
    return events.starts_with("frozen 1\n") || events.find("\nfrozen 1\n") != std::string_view::npos;
}

bool cgroupFrozen(const std::string& cg) {
    std::string text;
    return !cg.empty() && readFile(cg + "/cgroup.events", text) && frozenIn(text);
}

bool cgroupHolds(const std::string& cg) {
    std::string text;
    std::vector<pid_t> procs;
    if (cg.empty() || !readFile(cg + "/cgroup.events", text) || !populatedIn(text)) return false;
    // A list that cannot be read (no descriptor to be had) is not an empty one.
    return !cgroupProcsOf(cg, procs) || !procs.empty();
}

// Whether cgroup.procs lists a process of another pid namespace (as 0).
static bool holdsForeign(const std::string& cg) {
    std::string text;
    return readFile(cg + "/cgroup.procs", text) && (text.starts_with("0\n") || text.find("\n0\n") != std::string::npos);
}

std::vector<pid_t> cgroupProcs(const std::string& cg) {
    std::vector<pid_t> out;
    cgroupProcsOf(cg, out);
    return out;
}

// Returns false when the list can't be read, with out left empty; true with an empty out means
// that the cgroup has no processes to list. cgroupProcs drops that difference.
bool cgroupProcsOf(const std::string& cg, std::vector<pid_t>& out) {
    out.clear();
    std::string text;
    if (cg.empty() || !readFile(cg + "/cgroup.procs", text)) return false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        long pid = atol(text.substr(at, end - at).c_str());
        // The kernel lists a process outside our PID namespace as 0, which names nobody here and
        // is dropped.
        if (pid > 0) out.push_back(pid_t(pid));
        at = end + 1;
    }
    return true;
}

std::vector<pid_t> cgroupMains(const std::string& cg) {
    std::vector<pid_t> all = cgroupProcs(cg), out;
    std::string stat;
    for (pid_t pid : all) {
        if (!readFile("/proc/" + std::to_string(pid) + "/stat", stat)) continue;  // ended meanwhile
        pid_t parent = parentPid(stat);
        // A process is a main one when its parent is outside the cgroup: with 10 (parent 1), 11
        // (parent 10) and 12 (parent 1), the result is 10 and 12.
        if (std::find(all.begin(), all.end(), parent) == all.end()) out.push_back(pid);
    }
    return out;
}

// Pidfds of those of pids that are still in the cgroup once their pidfds are open (one
// look at it after all are open), so that no pid was reused in between.
std::map<pid_t, int> pidfdsIn(const std::string& cg, const std::vector<pid_t>& pids) {
    std::map<pid_t, int> fds;
    for (pid_t pid : pids)
        if (int fd = pidfdOpen(pid); fd >= 0) fds[pid] = fd;
    std::vector<pid_t> now = cgroupProcs(cg);
    for (auto it = fds.begin(); it != fds.end();) {
        if (std::find(now.begin(), now.end(), it->first) != now.end() && !pidfdEnded(it->second)) {
            ++it;
            continue;
        }
        close(it->second);
        it = fds.erase(it);
    }
    return fds;
}

int signalCgroup(const std::string& cg, int sig, const std::vector<pid_t>& spare) {
    // A few hundred at a time: a service of ten thousand processes costs no more
    // descriptors than that.
    std::vector<pid_t> all = ownProcs(cg);
    std::erase_if(all, [&](pid_t p) { return std::find(spare.begin(), spare.end(), p) != spare.end(); });
    int n = 0;
    for (size_t at = 0; at < all.size(); at += 256) {
        std::vector<pid_t> part(all.begin() + long(at), all.begin() + long(std::min(all.size(), at + 256)));
        for (auto& [pid, fd] : pidfdsIn(cg, part)) {
            // ignored: one that ended meanwhile needs no signal
            if (pidfdSignal(fd, sig)) n++;
            close(fd);
        }
    }
    return n;
}

// An existing directory counts as made, so calling this again does no harm.
bool makeCgroup(const std::string& cg) { return !cg.empty() && (mkdir(cg.c_str(), 0755) == 0 || errno == EEXIST); }

bool enterCgroup(const char* base, const char* cg, const char* procs) {
    for (int i = 0; i < 3; i++) {
        int fd = open(procs, O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            bool ok = write(fd, "0", 1) == 1;
            close(fd);
            if (ok) return true;
        }
        // Not made yet, or removed as it emptied: made now, and the base first when it is missing.
        if (errno != ENOENT && errno != ENODEV) return false;
        if (mkdir(cg, 0755) != 0 && errno != EEXIST &&
            (errno != ENOENT || (mkdir(base, 0755) != 0 && errno != EEXIST)))
            return false;
    }
    return false;
}

bool killCgroup(const std::string& cg) {
    if (cg.empty()) return true;
    if (holdsForeign(cg)) return false;
    if (writeText(cg + "/cgroup.kill", "1")) return true;
    // ignored, any failure but ENOENT: nothing else would kill them. ENOENT is a kernel
    // without cgroup.kill, unless the cgroup itself is gone.
    return errno != ENOENT || access(cg.c_str(), F_OK) != 0;
}

// rmdir succeeds only on a cgroup without live processes or child cgroups, so one still in use
// stays.
bool removeCgroup(const std::string& cg) { return !cg.empty() && rmdir(cg.c_str()) == 0; }

int64_t usageMicros(std::string_view cpuStat) {
    size_t at = cpuStat.starts_with("usage_usec ") ? 0 : cpuStat.find("\nusage_usec ");
    if (at == std::string_view::npos) return -1;
    // Searching from at + 1 finds the space after the key in both cases, whether at is the key's
    // first letter or the line feed before it. For "usage_usec 1500" the space is at 10 and the
    // number starts at 11.
    return leadingNumber(cpuStat.substr(cpuStat.find(' ', at + 1) + 1));
}

void cgroupCost(const std::string& cg, bool memory, CgroupCost& cost) {
    // Reset first, so a figure that can't be read keeps its default rather than one from an
    // earlier call.
    cost = {};
    std::string text;
    if (cg.empty()) return;
    if (readFile(cg + "/cpu.stat", text)) {
        int64_t us = usageMicros(text);
        if (us >= 0) cost.cpuSeconds = double(us) / 1e6;
    }
    if (memory && readFile(cg + "/memory.current", text)) {
        int64_t n = leadingNumber(text);
        if (n >= 0) cost.memoryBytes = n;
    }
}

bool memoryCounted() {
    std::string text;
    if (cgroupBase().empty() || !readFile(cgroupBase() + "/cgroup.subtree_control", text)) return false;
    // The word must stand alone between spaces or the text's ends: in "cpu memory pids" it starts
    // at 4, with spaces at 3 and 10. A match inside a longer word is stepped over by one character
    // and the search goes on.
    for (size_t at = 0; (at = text.find("memory", at)) != std::string::npos; at++)
        if ((at == 0 || text[at - 1] == ' ') && (at + 6 == text.size() || text[at + 6] == ' ' || text[at + 6] == '\n'))
            return true;
    return false;
}

std::vector<pid_t> ownProcs(const std::string& cg) {
    std::vector<pid_t> out;
    for (pid_t pid : cgroupProcs(cg))
        if (sharesRoot(std::to_string(pid).c_str())) out.push_back(pid);
    return out;
}
