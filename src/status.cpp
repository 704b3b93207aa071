#include "status.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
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

// A share of a core with two or three significant digits: "97%", "4.2%", "0.027%".
static std::string share(double rate) {
    char out[64];
    double p = rate * 100;
    if (p <= 0) return "0%";
    if (p >= 10) snprintf(out, sizeof out, "%.0f%%", p);
    else if (p >= 1) snprintf(out, sizeof out, "%.1f%%", p);
    else snprintf(out, sizeof out, "%.2g%%", p);
    return out;
}

// A time of day as "2026-12-17 19:40:01", offset seconds east of UTC.
static std::string when(double t, long offset) {
    time_t at = time_t(t) + offset;
    struct tm tm;
    char out[64];
    if (!gmtime_r(&at, &tm) || !strftime(out, sizeof out, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
    return out;
}

int respawnsSince(const std::vector<double>& times, double since) {
    return int(times.end() - std::lower_bound(times.begin(), times.end(), since));
}

bool flapping(const ServiceState& s, double now) {
    if (s.respawnTimes.empty()) return false;
    // Its respawns go on: the last within twice their mean gap, 2 minutes at the least.
    auto goesOn = [&](double gap) { return gap >= 0 && now - s.respawnTimes.back() < std::max(2 * gap, 120.0); };
    return (respawnsSince(s.respawnTimes, now - 15 * 60) >= 3 && goesOn(s.gap15m)) ||
           (respawnsSince(s.respawnTimes, now - 3 * 3600) >= 6 && goesOn(s.gap3h));
}

namespace {
// What is wrong with a row, the worst first; those before overLimit page.
enum Trouble { down, missing, flaps, burns, notCut, overLimit, none };

struct Row {
    int trouble;  // a Trouble
    size_t boot;  // its boot position, 0 when not in the list
    std::vector<std::string> cells;
    std::string note;  // a line after the table
};
}  // namespace

std::string statusTable(const HostState& host, int64_t now, long offset) {
    // Under brenk-boot a log is cut at twice LOG_SIZE; otherwise at LOG_SIZE, after a script.
    int64_t over = host.supervising ? 2 * host.logLimit : host.logLimit;
    // As brenk i shows it: the place among the boot list's entries.
    auto position = [&](size_t p) {
        return p ? std::to_string(p) + "/" + std::to_string(host.bootEntries) : std::string("-");
    };
    // What the services cost, where any has a cgroup to tell it; memory where it is counted.
    bool costs = std::any_of(host.services.begin(), host.services.end(), [](const ServiceState& s) { return s.hasCgroup; });
    bool memory = costs && host.memoryCounted;
    std::vector<Row> rows;
    for (const ServiceState& s : host.services) {
        Row r{Trouble::none, s.bootPosition, {}, {}};
        auto worst = [&](int t) { r.trouble = std::min(r.trouble, t); };
        std::string state;
        if (s.running) {
            state = s.startTime >= 0 ? "running for " + duration(now - s.startTime) : "running";
        } else if (s.wantedDown) {
            state = "stopped by an admin" + (s.wantedSince >= 0 ? " " + duration(now - s.wantedSince) + " ago" : "");
        } else {
            state = "down";
            // Since its last death or failed start, when brenk-boot told one.
            if (host.supervising && s.troubleAt >= 0) state += " for " + duration(now - int64_t(s.troubleAt));
            if (s.bootPosition) worst(Trouble::down);
        }
        std::string respawns = "-";
        if (host.supervising) {
            respawns = std::to_string(s.respawns);
            int recent = respawnsSince(s.respawnTimes, double(now) - 15 * 60);
            bool flaps = flapping(s, double(now));
            if (recent || flaps) respawns += " (" + std::to_string(recent) + " in 15m" + (flaps ? ", flapping" : "") + ")";
            if (flaps) worst(Trouble::flaps);
        }
        std::string log = "none";
        if (s.logBytes >= 0) {
            log = size(s.logBytes) + " of " + size(host.logLimit);
            // Ten times LOG_SIZE is what pages: it is not being cut.
            if (s.logBytes > 10 * host.logLimit) {
                log += " (over, not cut)";
                worst(Trouble::notCut);
            } else if (s.logBytes > over) {
                log += " (over)";
                worst(Trouble::overLimit);
            }
        }
        r.cells = {shown(s.name), position(s.bootPosition), state, s.respawn ? "yes" : "no", respawns, log};
        if (costs) {
            std::string rate = s.hasCgroup && s.cpuRate >= 0 ? share(s.cpuRate) : "-";
            if (s.hasCgroup && s.cpuRate > 0.9) {
                rate += " (high)";
                worst(Trouble::burns);
            }
            r.cells.push_back(rate);
            r.cells.push_back(s.hasCgroup && s.cpuSeconds >= 0 ? cpuTime(s.cpuSeconds) : "-");
            if (memory) r.cells.push_back(s.hasCgroup && s.memoryBytes >= 0 ? size(s.memoryBytes) : "-");
        }
        // Why a service that is down or flaps is so, as brenk-boot last told it.
        if (host.supervising && s.troubleAt >= 0 && (r.trouble == Trouble::down || r.trouble == Trouble::flaps))
            r.note = shown(s.name) + " at " + when(s.troubleAt, offset) + ": " + s.trouble;
        rows.push_back(std::move(r));
    }
    for (const std::string& name : host.missing) {
        rows.push_back({Trouble::missing, 0, {shown(name), "-", "no such service", "-", "-", "-"}, {}});
        if (costs) rows.back().cells.insert(rows.back().cells.end(), {"-", "-"});
        if (memory) rows.back().cells.push_back("-");
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.trouble != b.trouble) return a.trouble < b.trouble;
        if ((a.boot == 0) != (b.boot == 0)) return a.boot != 0;
        if (a.boot != b.boot) return a.boot < b.boot;
        return a.cells[0] < b.cells[0];
    });
    std::string notes;
    for (const Row& r : rows)
        if (!r.note.empty()) notes += r.note + "\n";
    Row head{-1, 0, {"SERVICE", "BOOT", "STATE", "RESPAWN", "RESPAWNS", "LOG"}, {}};
    if (costs) {
        char cpu[64];
        snprintf(cpu, sizeof cpu, "CPU (%s)", host.cpuSpan > 0 ? duration(int64_t(host.cpuSpan + 0.5)).c_str() : "1m");
        head.cells.insert(head.cells.end(), {cpu, "CPU TIME"});
    }
    if (memory) head.cells.push_back("MEMORY");
    rows.insert(rows.begin(), head);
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
            if (i + 1 < columns) line += std::string(widths[i] - r.cells[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    if (costs && !host.memoryCounted)
        out += "memory: not counted here (the memory controller is not enabled for the services' cgroups)\n";
    if (costs && host.cpuSpan <= 0) out += "cpu: no rate yet (the first look keeps a sample; the next tells it)\n";
    return out + notes;
}

bool hostHealthy(const HostState& host, int64_t now) {
    if (!host.missing.empty()) return false;
    for (const ServiceState& s : host.services) {
        if (s.bootPosition && !s.running && !s.wantedDown) return false;
        if (host.supervising && flapping(s, double(now))) return false;
        if (s.hasCgroup && s.cpuRate > 0.9) return false;
        if (s.logBytes > 10 * host.logLimit) return false;
    }
    return true;
}
