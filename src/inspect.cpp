#include "inspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "config.h"
#include "main.h"
#include "sys.h"
#include "tree.h"

std::map<std::string, std::string> runningCmdlines() {
    std::map<std::string, std::string> cmdlines;
    DIR* proc = opendir("/proc");
    if (!proc) return cmdlines;  // no /proc: nothing runs, as far as we can tell
    int pfd = dirfd(proc);
    std::string path;
    while (dirent* ent = readdir(proc)) {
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
        if (fd < 0) continue;  // not a process, or gone
        std::string cmd;
        bool ok = readRest(fd, cmd);
        close(fd);
        if (!ok || cmd.empty()) continue;  // kernel threads and zombies have none
        std::replace(cmd.begin(), cmd.end(), '\0', ' ');
        cmdlines.emplace(ent->d_name, std::move(cmd));
    }
    closedir(proc);
    return cmdlines;
}

bool runsFrom(std::string_view cmdline, std::string_view dir) {
    static constexpr std::string_view sh = "/bin/sh ";
    if (cmdline.starts_with(sh)) cmdline.remove_prefix(sh.size());
    return cmdline.starts_with(dir) && cmdline.size() > dir.size() && cmdline[dir.size()] == '/';
}

bool isRunning(const std::string& name) {
    std::string dir = svcPath(name, "");
    for (const auto& [pid, cmdline] : runningCmdlines())
        if (runsFrom(cmdline, dir)) return true;
    return false;
}

// Copies what is left of fd to standard output, with the kernel's help where it can.
// Returns false on a read error.
static bool copyOut(int fd) {
    static char buf[64 * 1024];
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t(sizeof buf)) {
        fflush(stdout);
        bool first = true;
        for (;;) {
            ssize_t n = sendfile(STDOUT_FILENO, fd, nullptr, 1 << 30);
            if (n > 0) {
                first = false;
                continue;
            }
            if (n == 0) return true;
            if (errno == EINTR) continue;
            // sendfile does not serve every kind of output (terminals, files opened for
            // appending): copy by hand from where it stopped.
            if (!first || (errno != EINVAL && errno != ENOSYS)) return false;
            break;
        }
    }
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        fwrite(buf, 1, size_t(n), stdout);
    }
}

// Opens a log for reading; a FIFO in its place must not block us.
static int openLog(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }

void cmdLogs(const std::string& name) {
    // Logs go out in large writes.
    static char outbuf[64 * 1024];
    setvbuf(stdout, outbuf, _IOFBF, sizeof outbuf);
    if (!name.empty()) {
        int fd = openLog(logPath(name));
        if (fd < 0 || !copyOut(fd)) die("no logs for %s", name.c_str());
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
    for (const std::string& file : logs) {
        std::string path = joinPath({logDir, file});
        struct stat st;
        if (stat(path.c_str(), &st) != 0) continue;  // gone since the listing: nothing to show
        printf("=== %.*s (%lld байт) ===\n", int(file.size() - 4), file.c_str(), (long long)st.st_size);
        int fd = openLog(path);
        if (fd >= 0) {
            // An unreadable log keeps its header and shows no content.
            copyOut(fd);
            close(fd);
        }
        putchar('\n');
    }
}

void cmdInfo(const std::string& name) {
    checkSvc(name);
    printf("%s\n", name.c_str());
    std::string desc;
    if (readFile(svcPath(name, "info"), desc)) {
        fputs("  desc: ", stdout);
        fwrite(desc.data(), 1, desc.size(), stdout);
        if (desc.empty() || desc.back() != '\n') putchar('\n');
    }
    struct stat st;
    printf("  respawn: %s\n", stat(svcPath(name, "respawn").c_str(), &st) == 0 ? "yes" : "no");
    auto last = std::find(services.rbegin(), services.rend(), name);
    if (last == services.rend())
        puts("  boot order: not in SERVICES");
    else
        printf("  boot order: %zu/%zu\n", size_t(services.rend() - last), services.size());
    printf("  active: %s\n", isRunning(name) ? "running" : "inactive");
    std::string log = logPath(name);
    if (stat(log.c_str(), &st) != 0)
        puts("  log: none");
    else
        printf("  log: %s (%lld байт)\n", log.c_str(), (long long)st.st_size);
}
