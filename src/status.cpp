/*
 * Turns a gathered HostState into a plain text table and into a yes or no on its health, reading
 * nothing but its arguments. The table is built in passes: each service and each missing boot list
 * name becomes a row of ready text cells plus two sort keys, the rows are sorted, the header is
 * put on top, and column widths are measured before the lines are joined. The health check works
 * from the same states but on its own, so a log past its limit shows in the table without making
 * the host unhealthy.
 */
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <vector>

// How long, as "45s", "12m", "2h 5m" or "3d 4h".
static std::string duration(int64_t secs) {
    // A start or stop time later than now, as after a clock change, shows as "0s" rather than as a
    // negative time.
    if (secs < 0) secs = 0;
    char out[64];
    // Units are cut, not rounded: 7500 gives 2 hours and 7500 % 3600 / 60 = 5 minutes, "2h 5m".
    if (secs < 60) snprintf(out, sizeof out, "%llds", (long long)secs);
    else if (secs < 3600) snprintf(out, sizeof out, "%lldm", (long long)(secs / 60));
    else if (secs < 86400) snprintf(out, sizeof out, "%lldh %lldm", (long long)(secs / 3600), (long long)(secs % 3600 / 60));
    else snprintf(out, sizeof out, "%lldd %lldh", (long long)(secs / 86400), (long long)(secs % 86400 / 3600));
    return out;
}

// A size as "512 B", "3.1 KiB", "100 KiB" or "2.5 GiB".
static std::string size(int64_t bytes) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    double v = double(bytes);
    int u = 0;
    // Stops at TiB, the last unit, so larger sizes show as a larger number of TiB.
    while (v >= 1024 && u < 4) {
        v /= 1024;
        u++;
    }
    char out[64];
    // The decimal is dropped where it says little: 1536 bytes give "1.5 KiB", but 2048 give "2
    // KiB".
    if (u == 0 || v >= 100 || v == double(int64_t(v))) snprintf(out, sizeof out, "%.0f %s", v, units[u]);
    else snprintf(out, sizeof out, "%.1f %s", v, units[u]);
    return out;
}

// CPU time as "0.42s" under a minute, else as a duration.
static std::string cpuTime(double secs) {
    if (secs >= 60) return duration(int64_t(secs));
    char out[64];
    snprintf(out, sizeof out, "%.2fs", secs);
    return out;
}

// Keeps a name from breaking the table or driving the terminal: one byte replaces one, and bytes
// from 0x80 up pass, so UTF-8 names stay intact.
static std::string shown(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    return out;
}

namespace {
// The sort keys are kept apart from the cells, whose text would not sort by number.
struct Row {
    int trouble;  // 0 down, 1 no such service, 2 log past its limit, 3 none
    size_t boot;  // its boot position, 0 when not in the list
    std::vector<std::string> cells;
};
}  // namespace

std::string statusTable(const HostState& host, int64_t now) {
    // Under brenk-boot a log is cut at twice LOG_SIZE; otherwise at LOG_SIZE, after a script.
    int64_t over = host.supervising ? 2 * host.logLimit : host.logLimit;
    // As brenk i shows it: the place among the boot list's entries.
    auto position = [&](size_t p) {
        return p ? std::to_string(p) + "/" + std::to_string(host.bootEntries) : std::string("-");
    };
    // What the services cost, where any has a cgroup to tell it.
    bool costs = std::any_of(host.services.begin(), host.services.end(), [](const ServiceState& s) { return s.hasCgroup; });
    std::vector<Row> rows;
    for (const ServiceState& s : host.services) {
        Row r{3, s.bootPosition, {}};
        std::string state;
        if (s.running) {
            state = s.startTime >= 0 ? "running for " + duration(now - s.startTime) : "running";
        } else if (s.wantedDown) {
            state = "stopped by an admin" + (s.wantedSince >= 0 ? " " + duration(now - s.wantedSince) + " ago" : "");
        } else {
            state = "down";
            // A service outside the boot list may be down without counting as trouble.
            if (s.bootPosition) r.trouble = 0;
        }
        std::string log = "none";
        if (s.logBytes >= 0) {
            log = size(s.logBytes) + " of " + size(host.logLimit);
            // With a limit of 1 MiB under supervision, a log of 1.5 MiB is not yet marked, one of
            // 2.5 MiB is.
            if (s.logBytes > over) {
                log += " (over)";
                // The lower number is the worse trouble, so a service that is down stays at 0.
                r.trouble = std::min(r.trouble, 2);
            }
        }
        // The order must match the header's below, and the name must stay first, as the sort reads
        // cells[0].
        r.cells = {shown(s.name), position(s.bootPosition), state, s.respawn ? "yes" : "no",
                   host.supervising ? std::to_string(s.respawns) : "-", log};
        if (costs) {
            r.cells.push_back(s.hasCgroup && s.cpuSeconds >= 0 ? cpuTime(s.cpuSeconds) : "-");
            r.cells.push_back(s.hasCgroup && s.memoryBytes >= 0 ? size(s.memoryBytes) : "-");
        }
        rows.push_back(std::move(r));
    }
    for (const std::string& name : host.missing) {
        rows.push_back({1, 0, {shown(name), "-", "no such service", "-", "-", "-"}});
        // Each row needs as many cells as the header, since the loops below index them by its
        // column count.
        if (costs) rows.back().cells.insert(rows.back().cells.end(), {"-", "-"});
    }
    // Boot position 0 means not in the list, so it is tested first; compared as a plain number it
    // would sort ahead of position 1.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.trouble != b.trouble) return a.trouble < b.trouble;
        if ((a.boot == 0) != (b.boot == 0)) return a.boot != 0;
        if (a.boot != b.boot) return a.boot < b.boot;
        return a.cells[0] < b.cells[0];
    });
    // Added after the sort, so it stays on top, and before the widths are measured, so its titles
    // count.
    rows.insert(rows.begin(), Row{-1, 0, {"SERVICE", "BOOT", "STATE", "RESPAWN", "RESPAWNS", "LOG"}});
    if (costs) rows.front().cells.insert(rows.front().cells.end(), {"CPU", "MEMORY"});
    size_t columns = rows.front().cells.size();
    std::vector<size_t> widths(columns, 0);
    for (const Row& r : rows)
        for (size_t i = 0; i < columns; i++) widths[i] = std::max(widths[i], r.cells[i].size());
    std::string out = host.supervising ? "brenk-boot: brenk-boot run supervises this host\n"
                                       : "brenk-boot: brenk-boot run does not run here: nothing respawns the services "
                                         "or cuts their logs\n";
    for (const Row& r : rows) {
        std::string line;
        for (size_t i = 0; i < columns; i++) {
            line += r.cells[i];
            // Pads to the widest cell plus two spaces; the last column gets none, so lines have no
            // padding at their end.
            if (i + 1 < columns) line += std::string(widths[i] - r.cells[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

bool hostHealthy(const HostState& host) {
    if (!host.missing.empty()) return false;
    for (const ServiceState& s : host.services)
        if (s.bootPosition && !s.running && !s.wantedDown) return false;
    return true;
}
