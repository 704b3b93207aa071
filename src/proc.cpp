#include "proc.h"

#include <sys/stat.h>
#include <unistd.h>

#include "file.h"

// Whether the process has our root directory (the same file system object as our "/").
bool sharesRoot(const char* pid) {
    // Our root is looked at once: it is the same for every process of a scan.
    static struct stat ours;
    static const bool known = stat("/", &ours) == 0;
    struct stat theirs;
    std::string root = std::string("/proc/") + pid + "/root";
    // A root that cannot be examined (another user's process, one gone since) counts.
    if (!known || stat(root.c_str(), &theirs) != 0) return true;
    return ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino;
}

int64_t leadingNumber(std::string_view s) {
    int64_t n = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        if (n > (INT64_MAX - 9) / 10) return -1;
        n = n * 10 + (s[i] - '0');
    }
    return i == 0 ? -1 : n;
}

int64_t startTicks(std::string_view stat) {
    // The command name may hold spaces and parentheses: the fields start after the last ")".
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return -1;
    std::string_view rest = stat.substr(close + 1);
    // Past the name come state (field 3) to starttime (field 22): 20 fields, each after a space.
    for (int field = 3; field <= 22; field++) {
        if (rest.empty() || rest[0] != ' ') return -1;
        rest.remove_prefix(1);
        if (field == 22) return leadingNumber(rest);
        size_t space = rest.find(' ');
        if (space == std::string_view::npos) return -1;
        rest.remove_prefix(space);
    }
    return -1;
}

int64_t processStart(pid_t pid) {
    std::string stat;
    return readFile("/proc/" + std::to_string(pid) + "/stat", stat) ? startTicks(stat) : -1;
}

// Field want (4 or 5) of a /proc/PID/stat line as a pid, -1 when it gives none.
static pid_t statPid(std::string_view stat, int want) {
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos) return -1;
    std::string_view rest = stat.substr(close + 1);
    // Past the name come state (field 3), the parent (4) and the group (5), each after a space.
    for (int field = 3; field <= want; field++) {
        if (rest.empty() || rest[0] != ' ') return -1;
        rest.remove_prefix(1);
        if (field == want) {
            int64_t g = leadingNumber(rest);
            return g > 0 && g <= INT32_MAX ? pid_t(g) : -1;
        }
        size_t space = rest.find(' ');
        if (space == std::string_view::npos) return -1;
        rest.remove_prefix(space);
    }
    return -1;
}

int64_t bootTime(std::string_view procStat) {
    for (size_t at = 0; at < procStat.size();) {
        size_t end = procStat.find('\n', at);
        if (end == std::string_view::npos) end = procStat.size();
        std::string_view line = procStat.substr(at, end - at);
        if (line.starts_with("btime ")) return leadingNumber(line.substr(6));
        at = end + 1;
    }
    return -1;
}

pid_t processGroup(std::string_view stat) { return statPid(stat, 5); }

pid_t parentPid(std::string_view stat) { return statPid(stat, 4); }
