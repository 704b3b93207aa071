// What brenk, brenk-boot and brenk-metrics make of the records they read and do not
// write themselves, or read back after a crash: a cgroup's cgroup.events and cpu.stat,
// /proc/PID/cgroup and /proc/PID/stat, brenk-boot's record of itself and its respawn
// counts. Each reading names only what the text says, and what is written reads back the
// same.
#include <cstdint>
#include <map>
#include <string>

#include "boot.h"
#include "cgroup.h"
#include "check.h"
#include "metrics.h"
#include "proc.h"
#include "tree.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);

    // populated 1 only where a line says so.
    if (populatedIn(in)) CHECK(in.starts_with("populated 1") || in.find("\npopulated 1") != std::string_view::npos);

    // The usage, when told, is the number of the first usage_usec line.
    int64_t us = usageMicros(in);
    CHECK(us >= -1);
    if (us >= 0) {
        std::string_view digits = in;
        if (!digits.starts_with("usage_usec ")) {
            size_t nl = digits.find("\nusage_usec ");
            CHECK(nl != std::string_view::npos);
            digits.remove_prefix(nl + 1);
        }
        digits.remove_prefix(11);
        digits = digits.substr(0, digits.find_first_not_of("0123456789"));
        while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
        CHECK(digits == std::to_string(us));
    }

    // A cgroup's path comes from a unified line, "0::PATH", whole to its end.
    std::string path = unifiedPath(in);
    if (!path.empty()) {
        std::string line = "0::" + path;
        CHECK(in.starts_with(line) || in.find("\n" + line) != std::string_view::npos);
        CHECK(path.find('\n') == std::string::npos);
    }

    // A service's cgroup is one directory below the base: its name kept whole, or hashed
    // when the kernel would not take it (a newline, past 255 bytes with ".service").
    std::string cg = cgroupOf("/b", in);
    if (!in.empty()) {
        bool odd = in.find('\n') != std::string_view::npos || in.size() > 247;
        CHECK(cg == "/b/" + (odd ? "hashed-" + nameHash(in) : std::string(in)) + ".service");
        CHECK(!odd || (cg.find('\n') == std::string::npos && cg.size() - 3 <= 255));
    }

    CHECK(parentPid(in) >= -1);

    // brenk-boot's record of itself: what is read is what was written of those numbers.
    long pid, again;
    int64_t start, then;
    if (parseSupervisor(in, pid, start)) {
        CHECK(pid > 0 && start >= 0);
        CHECK(in.ends_with('\n') && in.find('\n') == in.size() - 1);
        CHECK(parseSupervisor(supervisorText(pid, start), again, then) && again == pid && then == start);
    }

    // Respawn records read back as they were read, whatever was around them.
    std::map<std::string, Respawns> records = parseRespawns(in);
    for (const auto& [name, r] : records) {
        CHECK(!name.empty() && name.find('\0') == std::string::npos);
        CHECK(r.count >= 0 && r.cut >= 0 && r.times.size() <= respawnTimesKept);
        CHECK(r.trouble.find('\0') == std::string::npos);
        for (double t : r.times) CHECK(t >= 0);
    }
    std::map<std::string, Respawns> reread = parseRespawns(respawnsText(records));
    CHECK(reread.size() == records.size());
    for (const auto& [name, r] : records) {
        const Respawns& a = reread[name];
        CHECK(a.count == r.count && a.times == r.times && a.cut == r.cut && a.troubleAt == r.troubleAt &&
              a.trouble == r.trouble);
    }

    // A CPU sample: its time and its services as they were read.
    double at;
    std::map<std::string, double> seconds;
    if (parseCpuSample(in, at, seconds)) {
        CHECK(at >= 0);
        for (const auto& [name, v] : seconds) CHECK(!name.empty() && name.find('\0') == std::string::npos && v >= 0);
    }
    return 0;
}
