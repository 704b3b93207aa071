#include "inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <limits>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cgroup.h"
#include "config.h"
#include "file.h"
#include "main.h"
#include "proc.h"
#include "sys.h"
#include "tree.h"

// The most of a command line that the scan reads: the rule compares "/bin/sh /etc/sv/NAME/"
// at most, and a name has at most 255 bytes.
static constexpr size_t cmdlineMax = 4096;

// Failures that say we could not look, not that the process is gone.
static bool cannotLook(int err) { return err == EMFILE || err == ENFILE || err == ENOMEM; }

bool scanProc(const std::function<bool(const char* pid, std::string_view cmdline)>& f, std::string& err) {
    DIR* proc = opendir("/proc");
    if (!proc) {
        if (!cannotLook(errno)) return true;  // no /proc: nothing runs, as far as we can tell
        err = errText("open", "/proc", errno);
        return false;
    }
    int pfd = dirfd(proc);
    // Only the start of a command line is read: one of megabytes costs no more.
    static char buf[cmdlineMax];
    std::string path;
    bool ok = true, done = false;
    while (!done) {
        errno = 0;
        dirent* ent = readdir(proc);
        if (!ent) {
            if (cannotLook(errno)) {
                err = errText("read", "/proc", errno);
                ok = false;
            }
            break;
        }
        // Only directories as listed: the links self and thread-self are passed over.
        unsigned char type = ent->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(pfd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) type = DT_DIR;
        }
        if (type != DT_DIR || ent->d_name[0] == '.') continue;
        path = ent->d_name;
        path += "/cmdline";
        int fd = openat(pfd, path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (cannotLook(errno)) {
                err = errText("open", "/proc/" + path, errno);
                ok = false;
                break;
            }
            continue;  // not a process, or gone
        }
        size_t len = 0;
        int e = 0;
        while (len < sizeof buf) {
            ssize_t n = read(fd, buf + len, sizeof buf - len);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) e = errno;
            if (n <= 0) break;
            len += size_t(n);
        }
        close(fd);
        if (e != 0 && cannotLook(e)) {
            err = errText("read", "/proc/" + path, e);
            ok = false;
            break;
        }
        // Kernel threads and zombies have none; a process that is gone reads as an error.
        if (e == 0 && len > 0) {
            std::replace(buf, buf + len, '\0', ' ');
            done = f(ent->d_name, std::string_view(buf, len));
        }
    }
    closedir(proc);
    return ok;
}

// The program a command line runs, past the "/bin/sh " that a script started by name shows.
static std::string_view program(std::string_view cmdline) {
    static constexpr std::string_view sh = "/bin/sh ";
    if (cmdline.starts_with(sh)) cmdline.remove_prefix(sh.size());
    return cmdline;
}

// Whether s starts with "DIR/".
static bool startsIn(std::string_view s, std::string_view dir) {
    return s.size() > dir.size() && s.starts_with(dir) && s[dir.size()] == '/';
}

bool runsFrom(std::string_view cmdline, std::string_view dir) { return startsIn(program(cmdline), dir); }

std::string_view serviceOf(std::string_view cmdline, std::string_view root) {
    cmdline = program(cmdline);
    if (!startsIn(cmdline, root)) return {};
    cmdline.remove_prefix(root.size() + 1);
    size_t slash = cmdline.find('/');
    return slash == std::string_view::npos ? std::string_view() : cmdline.substr(0, slash);
}

uid_t svcOwner(const std::string& name) {
    struct stat st;
    return stat(svcPath(name, "").c_str(), &st) == 0 ? st.st_uid : 0;
}

bool uidsAllowed(std::string_view status, uid_t owner) {
    size_t at = status.starts_with("Uid:") ? 0 : status.find("\nUid:");
    if (at == std::string_view::npos) return false;
    std::string_view line = status.substr(at + (status[at] == '\n' ? 5 : 4));
    line = line.substr(0, line.find('\n'));
    // Real, then effective.
    for (int field = 0; field < 2; field++) {
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string_view::npos) return false;
        line.remove_prefix(b);
        size_t e = line.find_first_of(" \t");
        std::string_view num = line.substr(0, e);
        uint64_t v = 0;
        if (num.empty() || num.size() > 10) return false;
        for (char c : num) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + uint64_t(c - '0');
        }
        if (v != 0 && v != owner) return false;
        line.remove_prefix(num.size());
    }
    return true;
}

bool countsFor(const char* pid, uid_t owner) {
    std::string status;
    return sharesRoot(pid) && readFile(std::string("/proc/") + pid + "/status", status) && uidsAllowed(status, owner);
}

bool isRunning(const std::string& name) {
    if (cgroupHolds(svcCgroup(name)) && !ownProcs(svcCgroup(name)).empty()) return true;
    std::string dir = svcPath(name, ""), err;
    uid_t owner = svcOwner(name);
    bool running = false;
    if (!scanProc(
            [&](const char* pid, std::string_view cmdline) {
                return running = runsFrom(cmdline, dir) && countsFor(pid, owner);
            },
            err))
        die("cannot tell whether %s runs: %s", name.c_str(), err.c_str());
    return running;
}

bool serviceStarts(const std::vector<std::string>& names, std::vector<bool>& running, std::vector<int64_t>& started,
                   std::vector<int64_t>& inCgroup, std::string& err) {
    running.assign(names.size(), false);
    started.assign(names.size(), -1);
    inCgroup.assign(names.size(), -1);
    if (names.empty()) return true;
    // What a cgroup holds of ours is the service's, whoever runs it and whatever it is
    // called.
    std::vector<std::vector<pid_t>> held(names.size());
    std::vector<int64_t> owners(names.size(), -1);  // each looked up once, when first needed
    for (size_t i = 0; i < names.size(); i++) {
        std::vector<pid_t>& procs = held[i];
        if (!cgroupProcsOf(svcCgroup(names[i]), procs)) continue;
        procs = ownProcs(svcCgroup(names[i]));
        std::sort(procs.begin(), procs.end());
        inCgroup[i] = int64_t(procs.size());
        for (pid_t pid : procs) {
            running[i] = true;
            int64_t t = processStart(pid);
            if (t >= 0 && (started[i] < 0 || t < started[i])) started[i] = t;
        }
    }
    return scanProc(
        [&](const char* pid, std::string_view cmdline) {
            std::string_view name = serviceOf(cmdline, svcDir);
            if (name.empty()) return false;
            auto it = std::lower_bound(names.begin(), names.end(), name);
            if (it == names.end() || *it != name) return false;
            size_t i = size_t(it - names.begin());
            pid_t p = pid_t(atoi(pid));
            // Counted already, from its cgroup.
            if (std::binary_search(held[i].begin(), held[i].end(), p)) return false;
            if (owners[i] < 0) owners[i] = svcOwner(names[i]);
            if (!countsFor(pid, uid_t(owners[i]))) return false;
            running[i] = true;
            // A process gone since its cmdline was read tells no start.
            int64_t t = processStart(p);
            if (t >= 0 && (started[i] < 0 || t < started[i])) started[i] = t;
            return false;
        },
        err);
}



// Copies what is left of fd to standard output, at most max bytes, with the kernel's help
// where it can. Returns false on a read error; a failed write is fatal (outFailed).
static bool copyOut(int fd, off_t max = std::numeric_limits<off_t>::max()) {
    static char buf[64 * 1024];
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(sizeof buf)) {
        flushOut();
        while (max > 0) {
            ssize_t n = sendfile(STDOUT_FILENO, fd, nullptr, size_t(std::min<off_t>(max, 1 << 30)));
            if (n > 0) {
                max -= n;
                continue;
            }
            if (n == 0) return true;
            if (errno == EINTR) continue;
            // sendfile does not serve every kind of output (terminals, files opened for
            // appending), and its failure does not say which side failed: the copy by
            // hand goes on from where it stopped and tells.
            break;
        }
    }
    while (max > 0) {
        ssize_t n = read(fd, buf, size_t(std::min<off_t>(max, off_t(sizeof buf))));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        outs(std::string_view(buf, size_t(n)));
        max -= n;
    }
    return true;
}

// Whether st is the file standard output writes to (out, when known): copying it there
// would never end.
static bool isOutput(const struct stat& st, const struct stat* out) {
    return out && st.st_dev == out->st_dev && st.st_ino == out->st_ino;
}

// Says on standard error that path is skipped, being standard output.
static void skipOutput(const std::string& path) {
    std::string e = "read " + path + ": input file is output file";
    fprintf(stderr, "brenk: %s\n", e.c_str());
}

int openLog(const std::string& path, struct stat& st) {
    int fd = openRootLink(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    if (fd >= 0 && hardLinked(st)) {
        close(fd);
        errno = ELOOP;
        return -1;
    }
    return fd;
}

bool statLog(const std::string& path, struct stat& st) {
    if (!statRootLink(path, st)) return false;
    if (!hardLinked(st)) return true;
    errno = ELOOP;
    return false;
}

std::string shownName(std::string_view name) {
    std::string out;
    for (size_t i = 0; i < name.size(); i++) {
        unsigned char c = name[i];
        // C1 controls come as two bytes of UTF-8.
        bool c1 = c == 0xC2 && i + 1 < name.size() && (unsigned char)name[i + 1] >= 0x80 && (unsigned char)name[i + 1] <= 0x9F;
        if (c >= 0x20 && c != 0x7F && c != '\\' && !c1) {
            out += char(c);
            continue;
        }
        char buf[16];
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= '\a' && c <= '\r') {
            out += '\\';
            out += "abtnvfr"[c - '\a'];
        } else if (c1) {
            snprintf(buf, sizeof buf, "\\%03o\\%03o", c, (unsigned char)name[++i]);
            out += buf;
        } else {
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out;
}

void cmdLogs(const std::string& name) {
    // Logs go out in large writes.
    static char outbuf[64 * 1024];
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    struct stat outSt, st;
    const struct stat* out = fstat(STDOUT_FILENO, &outSt) == 0 ? &outSt : nullptr;
    if (!name.empty()) {
        std::string path = logPath(name);
        int fd = openLog(path, st);
        bool regular = fd >= 0 && S_ISREG(st.st_mode);
        if (regular && isOutput(st, out)) {
            skipOutput(path);
            exit(1);
        }
        // Only a regular file is a log: a device or FIFO may never end.
        if (!regular || !copyOut(fd)) die("no logs for %s", name.c_str());
        close(fd);
        return;
    }
    std::vector<std::string> logs;
    if (DIR* d = opendir(logDir)) {
        while (dirent* ent = readdir(d)) {
            size_t n = strlen(ent->d_name);
            if (n >= 4 && memcmp(ent->d_name + n - 4, ".log", 4) == 0) logs.emplace_back(ent->d_name);
        }
        closedir(d);
    }
    if (logs.empty()) die("no logs found (%s)", logDir);
    std::sort(logs.begin(), logs.end());
    bool skipped = false, tty = isatty(STDOUT_FILENO);
    for (const std::string& file : logs) {
        std::string path = joinPath({logDir, file});
        int fd = openLog(path, st);
        // A log that cannot be opened shows the size of what lies there; for a link that
        // is not followed, the link's own.
        bool refused = fd < 0 && errno == ELOOP;
        bool known = fd >= 0 || (stat(path.c_str(), &st) == 0 && (!refused || lstat(path.c_str(), &st) == 0));
        if (!known) {  // gone since the listing, or a link to nothing: nothing to show
            if (fd >= 0) close(fd);
            continue;
        }
        if (isOutput(st, out)) {
            skipOutput(path);
            skipped = true;
            if (fd >= 0) close(fd);
            continue;
        }
        // A name is shown as it is, but to a terminal, where its control characters
        // could act: they are shown escaped.
        std::string shown = file.substr(0, file.size() - 4);
        if (tty) shown = shownName(shown);
        outf("=== %s (%lld байт) ===\n", shown.c_str(), (long long)st.st_size);
        // An unreadable log, and anything but a regular file, keeps its header and shows
        // no content.
        if (fd >= 0 && S_ISREG(st.st_mode)) copyOut(fd);
        if (fd >= 0) close(fd);
        outs("\n");
    }
    if (skipped) {
        flushOut();
        exit(1);
    }
}

void cmdInfo(const std::string& name) {
    checkSvc(name);
    // Asked first: a scan that cannot look ends the command before any line is printed.
    bool running = isRunning(name);
    outf("%s\n", name.c_str());
    // A FIFO or device in info's place reads as unreadable: it could block or never end.
    // A long info is passed on piece by piece, never held whole, and no more of it than
    // it held when opened: standard output may be info itself, which would never end.
    struct stat st;
    int fd = openRegularFile(svcPath(name, "info"), st);
    if (fd >= 0) {
        outs("  desc: ");
        // A read error ends the description where it stopped.
        copyOut(fd, st.st_size);
        char last = 0;
        off_t end = lseek(fd, 0, SEEK_CUR);
        if (end <= 0 || pread(fd, &last, 1, end - 1) != 1) last = 0;
        close(fd);
        if (last != '\n') outs("\n");
    }
    outf("  respawn: %s\n", stat(svcPath(name, "respawn").c_str(), &st) == 0 ? "yes" : "no");
    if (size_t pos = bootPosition(name))
        outf("  boot order: %zu/%zu\n", pos, services.size());
    else
        outs("  boot order: not in SERVICES\n");
    outf("  active: %s\n", running ? "running" : "inactive");
    // The log as the trim reaches it: one that is not cut or shown has no size here.
    std::string log = logPath(name);
    if (!statLog(log, st))
        outs("  log: none\n");
    else
        outf("  log: %s (%lld байт)\n", log.c_str(), (long long)st.st_size);
}
