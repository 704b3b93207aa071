// The boot: the order in which brenk-boot starts and stops services, its backoff, and the
// texts it tells; all pure.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The services the boot starts, in order: each distinct name of the boot list once, at the
// place of its last entry (the position that i shows).
std::vector<std::string> bootOrder(const std::vector<std::string>& services);

// The order of a stop: boot (a boot order) reversed, then the names of running that are not
// in it, in reverse byte order.
std::vector<std::string> stopOrder(const std::vector<std::string>& boot, const std::vector<std::string>& running);

// How many seconds a respawn waits after quick deaths in a row, each within 10 s of a
// start, came before this one: none for the first, then 1, 2, 4, 8, 16, and 30 from then on.
int backoffSeconds(int quick);

// "exit status N" or "killed by signal N" for a status as waitpid gives it.
std::string statusText(int status);

// What brenk-boot keeps of a service beside its phases, for brenk-metrics and status.
struct Respawns {
    long count = 0;              // respawns since brenk-boot started
    std::vector<double> times;   // when the newest of them came (at most respawnTimesKept), oldest first, Unix seconds
    int64_t cut = 0;             // bytes cut from its log since brenk-boot started
    double troubleAt = -1;       // when the last line of a death or failed start was told; -1 for none
    std::string trouble;         // that line, after the service's name
};

// How many respawn times a record keeps of each service.
constexpr size_t respawnTimesKept = 16;

// The record of records: for each service, "COUNT NAME", then "times T,T,... NAME" when it
// has respawn times, "cut BYTES NAME" when its log was cut and "trouble T LENGTH TEXT NAME"
// when a trouble was told, each ended by a NUL byte (a reader of counts alone passes over
// the others).
std::string respawnsText(const std::map<std::string, Respawns>& records);

// The records that respawnsText wrote; an entry that is not one is passed over.
std::map<std::string, Respawns> parseRespawns(std::string_view text);

// The mean gap between the respawns of times at or after since: (newest - oldest) / (count
// - 1); -1 with fewer than two.
double respawnGap(const std::vector<double>& times, double since);

// The record of the brenk-boot run that supervises: its PID and its start time (in clock
// ticks since the boot, as its /proc/PID/stat tells it), "PID START\n".
std::string supervisorText(long pid, int64_t start);

// The PID and start time that supervisorText wrote; false for a text that is not one.
bool parseSupervisor(std::string_view text, long& pid, int64_t& start);
