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

// The respawn counts as brenk-boot keeps them: for each service, the count, a space, the
// name and a NUL byte.
std::string respawnsText(const std::map<std::string, long>& counts);

// The counts that respawnsText wrote; a record that is not one is passed over.
std::map<std::string, long> parseRespawns(std::string_view text);

// The record of the brenk-boot run that supervises: its PID and its start time (in clock
// ticks since the boot, as its /proc/PID/stat tells it), "PID START\n".
std::string supervisorText(long pid, int64_t start);

// The PID and start time that supervisorText wrote; false for a text that is not one.
bool parseSupervisor(std::string_view text, long& pid, int64_t& start);
