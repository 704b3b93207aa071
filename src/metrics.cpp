/*
 * Collects the state of the host's services and renders it as metrics text in the Prometheus
 * exposition format. gatherStates fills one HostState from the service directories, the cgroups,
 * /proc and the records in the lock directory; exposition then turns that state into text and
 * reads nothing else of the host. A value that could not be had is mostly kept as a negative
 * number, and exposition leaves its sample out. CPU rates need two calls: the counters of an
 * earlier one are kept as a small record, which cpuSampleText writes and parseCpuSample reads, so
 * those two must change together. Text from outside passes through validUtf8, description and
 * labelValue before it stands in a label.
 */
#include "metrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "boot.h"
#include "cgroup.h"
#include "config.h"
#include "file.h"
#include "inspect.h"
#include "proc.h"
#include "intent.h"
#include "lock.h"
#include "sys.h"
#include "tree.h"

// The longest description exported: a label value is kept to one short line.
static constexpr size_t descriptionMax = 200;

// Whether the brenk-boot run that the supervisor record names still runs: its PID, with the
// start time recorded (a PID taken over after it was killed is another process); start is
// its start then, in clock ticks since the boot.
static bool bootSupervises(int64_t& start) {
    std::string text;
    long pid;
    // The order matters: parseSupervisor sets pid and start, and only then can the start time of
    // that pid be compared. start may have been set even when this returns false, so callers use
    // it only after true.
    return readRegularFile(std::string(lockDir) + "/" + supervisorName, text) && parseSupervisor(text, pid, start) &&
           processStart(pid_t(pid)) == start;
}

// The CPU rate of each service since the sample kept, when it is from 5 seconds to 10
// minutes old; a new sample is kept in its place once it is a minute old, or when there is
// none, so that the rate covers about a minute. Where /run/brenk takes no sample (not
// ours to write, or full), there are no rates.
static void rateCpu(HostState& host, double t) {
    std::string text;
    double at = 0;
    std::map<std::string, double> seen;
    // A record that is missing or does not parse counts as no sample: no rate is told now, and a
    // new sample is written below.
    bool have = readRegularFile(std::string(lockDir) + "/" + cpuSampleName, text) && parseCpuSample(text, at, seen);
    if (have && t - at >= 5 && t - at <= 600) {
        host.cpuSpan = t - at;
        // A count below the sampled one (a cgroup made anew starts from zero) gives no rate
        // instead of a negative one. An unknown, negative count fails the same test, since sampled
        // counts are never negative. With 12.0 s sampled 30 s ago and 12.6 s now, the rate is 0.6
        // / 30 = 0.02.
        for (ServiceState& s : host.services)
            if (auto it = seen.find(s.name); it != seen.end() && s.cpuSeconds >= it->second)
                s.cpuRate = (s.cpuSeconds - it->second) / host.cpuSpan;
    }
    bool any = std::any_of(host.services.begin(), host.services.end(), [](const ServiceState& s) { return s.cpuSeconds >= 0; });
    // A sample younger than a minute stays, so that frequent calls do not shrink the span: called
    // every 15 s, the calls at 15, 30 and 45 s measure against the same sample, and the one at 60
    // s measures, then replaces it. A sample from the future (t < at, the clock was set back) is
    // replaced at once, or it would block rates until the clock caught up.
    if (!any || (have && t - at < 60 && t >= at)) return;
    // ignored: without the sample, the next call tells no rate
    if (!writeRecord(cpuSampleName, cpuSampleText(t, host.services))) {
    }
}

// Fails only when the services or their start times cannot be listed, and then host is left
// untouched. Anything else that cannot be read just leaves its value unset.
bool gatherStates(HostState& host, std::string& err) {
    std::vector<std::string> names;
    // These vectors run parallel to names: index i is the same service in each of them.
    std::vector<bool> running;
    std::vector<int64_t> started, inCgroup;
    if (!listServices(names, err) || !serviceStarts(names, running, started, inCgroup, err)) return false;
    bool memory = memoryCounted();
    // Start times count from the boot; without the boot time none is told.
    int64_t boot = -1, hz = sysconf(_SC_CLK_TCK);
    std::string text;
    int64_t bootStart = -1;
    host.services.clear();
    host.supervising = bootSupervises(bootStart);
    // /proc/stat is read only if some start time needs converting. boot becomes 0 or more only
    // where hz > 0, so the check of boot further down also guards the divisions by hz.
    bool anyStart = host.supervising || std::any_of(started.begin(), started.end(), [](int64_t t) { return t >= 0; });
    if (anyStart && hz > 0 && readFile("/proc/stat", text)) boot = bootTime(text);
    // Ticks since the boot become Unix seconds, the fraction dropped: a boot at 1700000000 and a
    // start at tick 12345 with 100 ticks a second give 1700000123.
    host.bootStart = host.supervising && boot >= 0 ? boot + bootStart / hz : -1;
    host.memoryCounted = memory;
    std::map<std::string, Respawns> respawns;
    // The respawn record is read only while the run that keeps it lives; counts left by an ended
    // run are not told as current.
    if (host.supervising && readRegularFile(std::string(lockDir) + "/" + respawnsName, text)) respawns = parseRespawns(text);
    // One time for the whole pass, so that the gap windows of the services and the CPU sample
    // refer to the same moment.
    double t = wallNow();
    struct stat st;
    for (size_t i = 0; i < names.size(); i++) {
        ServiceState s;
        s.name = names[i];
        s.running = running[i];
        // Only the presence of the respawn file counts, not its type or content.
        s.respawn = stat(svcPath(s.name, "respawn").c_str(), &st) == 0;
        s.bootPosition = bootPosition(s.name);
        // The size of the log as the trim reaches it: none for one that is not cut.
        if (statLog(logPath(s.name), st)) s.logBytes = st.st_size;
        if (boot >= 0 && started[i] >= 0) s.startTime = boot + started[i] / hz;
        if (auto r = respawns.find(s.name); r != respawns.end()) {
            const Respawns& k = r->second;
            s.respawns = k.count;
            s.respawnTimes = k.times;
            s.gap15m = respawnGap(k.times, t - 15 * 60);
            s.gap3h = respawnGap(k.times, t - 3 * 3600);
            s.logCut = k.cut;
            s.troubleAt = k.troubleAt;
            s.trouble = k.trouble;
        }
        s.wantedDown = heldDown(wantOf(s.name, &s.wantedSince));
        // A negative count means no cgroup. Zero is a cgroup that holds no process: its costs are
        // still read and told.
        if (inCgroup[i] >= 0) {
            CgroupCost cost;
            cgroupCost(svcCgroup(s.name), memory, cost);
            s.hasCgroup = true;
            s.cpuSeconds = cost.cpuSeconds;
            s.memoryBytes = cost.memoryBytes;
            s.processes = inCgroup[i];
        }
        // Only the start is read, of a long info too, and a character that the limit
        // cuts is cut by description, not by the read. A FIFO or device there reads as
        // no info, as i reads it.
        if (readRegularHead(svcPath(s.name, "info"), descriptionMax + 4, text))
            s.description = description(text, descriptionMax);
        host.services.push_back(std::move(s));
    }
    // Comes after the loop, as it needs cpuSeconds of the services already in host, both for the
    // rates and for the new sample.
    rateCpu(host, t);
    host.missing.clear();
    // binary_search relies on names being sorted, as listServices has to return them; in another
    // order, existing services would be told as missing.
    for (const std::string& name : services)
        if (!std::binary_search(names.begin(), names.end(), name)) host.missing.push_back(name);
    // unique drops only equal neighbours, hence the sort first. A name that stands twice in the
    // boot list would otherwise give two samples with the same labels.
    std::sort(host.missing.begin(), host.missing.end());
    host.missing.erase(std::unique(host.missing.begin(), host.missing.end()), host.missing.end());
    host.bootEntries = services.size();
    host.logLimit = logLimit;
    return true;
}

// The format is a head line with the time, then one record per service: microseconds, a space, the
// name, a NUL. 1.5 s of the service web becomes "1500000 web" and the NUL. A NUL ends the record
// because a file name can hold spaces and line feeds, but never a NUL.
std::string cpuSampleText(double at, const std::vector<ServiceState>& services) {
    char head[64];
    snprintf(head, sizeof head, "brenk-cpu %.3f\n", at);
    std::string out = head;
    for (const ServiceState& s : services) {
        if (s.cpuSeconds < 0) continue;
        // The cast truncates, so adding 0.5 rounds to the nearest microsecond.
        out += std::to_string(int64_t(s.cpuSeconds * 1e6 + 0.5));
        out += ' ';
        out += s.name;
        out += '\0';
    }
    return out;
}

// Returns false only for a bad head line, and then seconds is untouched though at may have
// changed. Bad records are skipped one by one, so one of them does not cost the other services
// their rates.
bool parseCpuSample(std::string_view text, double& at, std::map<std::string, double>& seconds) {
    if (!text.starts_with("brenk-cpu ")) return false;
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return false;
    // Skips the 10 characters of "brenk-cpu ". The copy gives strtod the terminating NUL that a
    // string_view does not promise.
    std::string head(text.substr(10, nl - 10));
    char* end = nullptr;
    at = strtod(head.c_str(), &end);
    // An empty head needs its own test, since strtod then stops at the NUL as after a good number.
    // Written as !(at >= 0), the last test refuses NaN as well as negative times.
    if (head.empty() || *end != '\0' || !(at >= 0)) return false;
    seconds.clear();
    for (size_t from = nl + 1; from < text.size();) {
        size_t stop = text.find('\0', from);
        // A last record without its NUL was cut short; its name may be incomplete, so it is
        // dropped.
        if (stop == std::string_view::npos) break;
        std::string_view rec = text.substr(from, stop - from);
        from = stop + 1;
        // The first space ends the number; later ones belong to the name.
        size_t space = rec.find(' ');
        // Refuses an empty number, an empty name and anything but digits. At most 18 digits are
        // taken, which fit in a signed 64-bit integer.
        if (space == 0 || space == std::string_view::npos || space + 1 == rec.size() ||
            rec.substr(0, space).find_first_not_of("0123456789") != std::string_view::npos || space > 18)
            continue;
        seconds[std::string(rec.substr(space + 1))] = double(leadingNumber(rec.substr(0, space))) / 1e6;
    }
    return true;
}

// The first line of info as valid UTF-8 of at most max bytes, without its line end (LF or CRLF).
// Each byte that is part of no valid sequence becomes U+FFFD, which takes three bytes of the
// limit.
std::string description(std::string_view info, size_t max) {
    info = info.substr(0, info.find('\n'));
    if (info.ends_with('\r')) info.remove_suffix(1);
    std::string out;
    for (size_t i = 0; i < info.size();) {
        // The longest valid sequence at i, or one byte that is not.
        size_t n = 1;
        while (n < 4 && i + n < info.size() && (static_cast<unsigned char>(info[i + n]) & 0xC0) == 0x80) n++;
        while (n > 1 && !validUtf8(info.substr(i, n))) n--;
        // n was grown over the continuation bytes, then shrunk until valid. For the bytes E2 82
        // before an "a", it grows to 2 and falls back to 1, so E2 and 82 are replaced one after
        // the other and the "a" is kept.
        std::string_view piece = info.substr(i, n);
        if (!validUtf8(piece)) piece = "\xEF\xBF\xBD";
        // A piece that does not fit whole ends the text, so no character is split. The output is
        // never shorter than the input used up: of 204 bytes read for a limit of 200, a character
        // broken by the read starts at offset 201 or later and is never reached.
        if (out.size() + piece.size() > max) break;
        out += piece;
        i += n;
    }
    return out;
}

// Checks whole sequences from the lead byte on; an empty string is valid. Overlong forms,
// surrogates and values past U+10FFFF are refused through the range of the second byte: E0 80 80
// fails because 80 is below A0.
bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Unsigned, since plain char may be signed and bytes from 0x80 up would then compare as
        // negative.
        unsigned char c = s[i];
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // C0 and C1 are not accepted as lead bytes: they could only begin overlong forms of
            // ASCII.
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            return false;
        }
        // Must precede the reads of the following bytes: a sequence cut off by the end of the
        // string is invalid.
        if (s.size() - i < n) return false;
        unsigned char c1 = s[i + 1];
        if (c1 < lo || c1 > hi) return false;
        for (size_t k = 2; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Quotes s and escapes the three characters the text format requires. Working on one character at
// a time, it never escapes its own backslashes again. Other bytes pass unchanged, so the caller
// sees to valid UTF-8.
std::string labelValue(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

// The HELP and TYPE lines of a family: a gauge, or of the given type.
static void family(std::string& out, const char* name, const char* help, const char* type = "gauge") {
    // Written once per family, before its samples; help goes out unescaped, so it must hold no
    // backslash or line feed.
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// One sample: name, the labels (each NAME=VALUE, its value quoted) when there are any,
// and the value.
static void sample(std::string& out, const char* name, const std::string& labels, std::string_view value) {
    out += name;
    if (!labels.empty()) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += value;
    out += '\n';
}

// Whole numbers and flags take this overload; a bool converts to 1 or 0. The string made here
// selects the string_view overload, so this does not call itself.
static void sample(std::string& out, const char* name, const std::string& labels, int64_t value) {
    sample(out, name, labels, std::to_string(value));
}

// Seconds to the millisecond.
static std::string seconds(double t) {
    char value[40];
    snprintf(value, sizeof value, "%.3f", t);
    return value;
}

#ifndef BRENK_VERSION
#define BRENK_VERSION "unknown"
#endif

// Goes family by family, not service by service, because the format wants the samples of a family
// in one group. The head of a family is written even when no sample follows.
std::string exposition(const HostState& host) {
    // The services shown, each with its service label. Labels stand sorted by name, as
    // node_exporter serves them.
    std::vector<std::pair<const ServiceState*, std::string>> shown;
    // The pointers stay good because host is const and outlives shown. A name that is not valid
    // UTF-8 is left out here, and so from all the per-service families below.
    for (const ServiceState& s : host.services)
        if (validUtf8(s.name)) shown.emplace_back(&s, "service=" + labelValue(s.name));
    std::string out;
    family(out, "brenk_service_running", "Whether a process runs from the service's directory or is in its cgroup.");
    for (auto& [s, label] : shown) sample(out, "brenk_service_running", label, s->running);
    family(out, "brenk_service_start_time_seconds",
           "When the oldest process that runs from the service's directory started, in Unix seconds, for running services.");
    for (auto& [s, label] : shown)
        if (s->running && s->startTime >= 0) sample(out, "brenk_service_start_time_seconds", label, s->startTime);
    family(out, "brenk_service_enabled", "Whether the service is in the boot list.");
    // Positions count from 1; 0 or less means that the service is not in the boot list.
    for (auto& [s, label] : shown) sample(out, "brenk_service_enabled", label, s->bootPosition > 0);
    family(out, "brenk_service_boot_position", "The service's position in the boot list, for services in it.");
    for (auto& [s, label] : shown)
        if (s->bootPosition > 0) sample(out, "brenk_service_boot_position", label, int64_t(s->bootPosition));
    family(out, "brenk_service_respawn", "Whether the service has a respawn file.");
    for (auto& [s, label] : shown) sample(out, "brenk_service_respawn", label, s->respawn);
    family(out, "brenk_service_wanted_down",
           "Whether an admin stopped the service (brenk - or d): it stays stopped until brenk + or r.");
    for (auto& [s, label] : shown) sample(out, "brenk_service_wanted_down", label, s->wantedDown);
    family(out, "brenk_service_wanted_down_since_seconds",
           "When an admin stopped the service, in Unix seconds, for services stopped by an admin.");
    for (auto& [s, label] : shown)
        if (s->wantedDown && s->wantedSince >= 0) sample(out, "brenk_service_wanted_down_since_seconds", label, s->wantedSince);
    family(out, "brenk_service_log_bytes", "The size of the service's log in bytes, for services with a log.");
    for (auto& [s, label] : shown)
        if (s->logBytes >= 0) sample(out, "brenk_service_log_bytes", label, s->logBytes);
    family(out, "brenk_service_info", "The service's description: the first line of its info file, empty without one.");
    // The value is a constant 1, the information is in the label. description goes before service
    // to keep the labels sorted.
    for (auto& [s, label] : shown)
        sample(out, "brenk_service_info", "description=" + labelValue(s->description) + "," + label, 1);
    family(out, "brenk_boot_entry_missing", "A name in the boot list without a service: it has no up file.");
    for (const std::string& name : host.missing)
        if (validUtf8(name)) sample(out, "brenk_boot_entry_missing", "service=" + labelValue(name), 1);
    family(out, "brenk_boot_list_entries", "How many names the boot list holds, duplicates included.");
    sample(out, "brenk_boot_list_entries", "", int64_t(host.bootEntries));
    family(out, "brenk_log_limit_bytes", "The size in bytes to which logs are cut (LOG_SIZE).");
    sample(out, "brenk_log_limit_bytes", "", host.logLimit);
    family(out, "brenk_metrics_services", "How many services there are, those left out included.");
    sample(out, "brenk_metrics_services", "", int64_t(host.services.size()));
    family(out, "brenk_metrics_skipped_services", "Services left out: their name is not valid UTF-8.");
    // Cannot go below zero, since shown holds a subset of the services. Boot list names left out
    // above for their encoding are not counted here.
    sample(out, "brenk_metrics_skipped_services", "", int64_t(host.services.size() - shown.size()));
    family(out, "brenk_service_respawns_total", "How often brenk-boot respawned the service since it started, while it runs.",
           "counter");
    // Without a supervising run there is no sample, rather than a 0 that would look like a counter
    // reset.
    if (host.supervising)
        for (auto& [s, label] : shown) sample(out, "brenk_service_respawns_total", label, s->respawns);
    family(out, "brenk_service_last_respawn_time_seconds",
           "When brenk-boot last respawned the service, in Unix seconds, for services it respawned since it started.");
    // The test for empty also guards back(), which is undefined on an empty list. Taking the last
    // element relies on the times being in ascending order.
    for (auto& [s, label] : shown)
        if (host.supervising && !s->respawnTimes.empty())
            sample(out, "brenk_service_last_respawn_time_seconds", label, seconds(s->respawnTimes.back()));
    family(out, "brenk_service_respawn_gap_seconds",
           "The mean time between brenk-boot's respawns of the service within the window (15m or 3h), from the "
           "respawns themselves, for services it respawned twice or more then.");
    for (auto& [s, label] : shown) {
        // A negative gap means that the window gave none, so a service can have the 3h sample
        // without the 15m one. window sorts after service, hence appended to the label.
        if (!host.supervising) break;
        if (s->gap15m >= 0) sample(out, "brenk_service_respawn_gap_seconds", label + ",window=\"15m\"", seconds(s->gap15m));
        if (s->gap3h >= 0) sample(out, "brenk_service_respawn_gap_seconds", label + ",window=\"3h\"", seconds(s->gap3h));
    }
    family(out, "brenk_service_log_cut_bytes_total",
           "Bytes brenk-boot cut from the service's log since it started, while it runs: what was written is this "
           "and the log's size.",
           "counter");
    if (host.supervising)
        for (auto& [s, label] : shown) sample(out, "brenk_service_log_cut_bytes_total", label, s->logCut);
    family(out, "brenk_boot_supervising", "Whether brenk-boot runs and respawns the services marked so.");
    sample(out, "brenk_boot_supervising", "", host.supervising);
    family(out, "brenk_boot_start_time_seconds", "When the brenk-boot run that supervises started, in Unix seconds.");
    if (host.supervising && host.bootStart >= 0) sample(out, "brenk_boot_start_time_seconds", "", host.bootStart);
    family(out, "brenk_service_cpu_seconds_total",
           "CPU time that the processes of the service's cgroup used, ended ones included, for services with a cgroup.",
           "counter");
    for (auto& [s, label] : shown)
        if (s->hasCgroup && s->cpuSeconds >= 0) {
            // Six decimals keep the microseconds, the same resolution as the CPU sample.
            char value[32];
            snprintf(value, sizeof value, "%.6f", s->cpuSeconds);
            sample(out, "brenk_service_cpu_seconds_total", label, value);
        }
    family(out, "brenk_service_memory_bytes",
           "Memory that the processes of the service's cgroup use, for services with a cgroup where the memory "
           "controller is enabled.");
    for (auto& [s, label] : shown)
        if (s->hasCgroup && s->memoryBytes >= 0) sample(out, "brenk_service_memory_bytes", label, s->memoryBytes);
    family(out, "brenk_memory_counted",
           "Whether the services' cgroups count their memory (the memory controller is enabled for them), where any "
           "service has a cgroup.");
    // Left out when no service has a cgroup, where a 0 would wrongly suggest a disabled
    // controller.
    if (std::any_of(host.services.begin(), host.services.end(), [](const ServiceState& s) { return s.hasCgroup; }))
        sample(out, "brenk_memory_counted", "", host.memoryCounted);
    family(out, "brenk_service_processes", "How many processes the service's cgroup holds, for services with a cgroup.");
    for (auto& [s, label] : shown)
        if (s->hasCgroup) sample(out, "brenk_service_processes", label, s->processes);
    family(out, "brenk_build_info", "The version of brenk-metrics that wrote these metrics.");
    sample(out, "brenk_build_info", "version=" + labelValue(BRENK_VERSION), 1);
    return out;
}
