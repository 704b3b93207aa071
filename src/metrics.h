// Metrics: the state of every service, in Prometheus' text exposition format 0.0.4.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// What the metrics tell of one service.
struct ServiceState {
    std::string name;
    bool running = false;     // as i tells it
    bool respawn = false;     // it has a respawn file
    size_t bootPosition = 0;  // its place in the boot list, 0 when not in it
    int64_t logBytes = -1;    // the size of its log, -1 when it has none
    int64_t startTime = -1;   // when its oldest running process started, in Unix seconds; -1 when none runs
    std::string description;  // the first line of its info (description), empty without one
    int64_t respawns = 0;     // how often brenk-boot respawned it since it started
    bool wantedDown = false;  // an admin stopped it (brenk - or d) and it is to stay so
    int64_t wantedSince = -1; // when the admin last recorded a word for it, in Unix seconds
    bool hasCgroup = false;   // its cgroup is there: the three below are what it tells
    double cpuSeconds = -1;   // CPU time of its processes, ended ones included; -1 unknown
    int64_t memoryBytes = -1; // memory its processes use; -1 without the memory controller
    int64_t processes = 0;    // the processes in its cgroup
    double gap15m = -1;       // the mean gap between its respawns of the last 15 minutes, and of
    double gap3h = -1;        // the last 3 hours (respawnGap); -1 with fewer than two
    std::vector<double> respawnTimes;  // when its newest respawns came, oldest first, Unix seconds (Respawns)
    int64_t logCut = 0;       // bytes brenk-boot cut from its log since it started
    double troubleAt = -1;    // when brenk-boot last told of its death or failed start; -1 for never
    std::string trouble;      // that line, after the name
    double cpuRate = -1;      // its share of a core since the CPU sample kept (about a minute); -1 unknown
};

// What the metrics tell of the host.
struct HostState {
    std::vector<ServiceState> services;  // sorted by name
    std::vector<std::string> missing;    // distinct boot list names that are no service, sorted
    size_t bootEntries = 0;              // the names in the boot list, duplicates included
    int64_t logLimit = 0;
    bool supervising = false;  // brenk-boot run supervises the services
    int64_t bootStart = -1;    // since when, in Unix seconds; -1 when not known
    bool memoryCounted = false;  // the services' cgroups count their memory
    double cpuSpan = 0;          // the seconds that the services' CPU rates cover; 0 for none
};

// Fills host with every service (listServices), in one scan of /proc and a look at each
// service's cgroup, with the boot list and log limit of the loaded configuration, and with
// whether brenk-boot supervises (the process that its record names lives), how often it
// respawned each service (and when), what it cut of their logs and its last trouble with
// each, and which the admin stopped; each service's CPU rate against the sample that the
// last call kept in /run/brenk, a new one kept once that is a minute old (ignored where it
// cannot be). Returns false with err set when the service tree cannot be read or the scan
// cannot look.
bool gatherStates(HostState& host, std::string& err);

// The CPU time of each service with one, as a sample taken at Unix time at: "brenk-cpu
// AT\n", then "MICROSECONDS NAME" and a NUL byte for each. Pure.
std::string cpuSampleText(double at, const std::vector<ServiceState>& services);

// The sample that cpuSampleText wrote: its time and each service's CPU seconds; false for
// a text that is not one (an entry that is not one is passed over). Pure.
bool parseCpuSample(std::string_view text, double& at, std::map<std::string, double>& seconds);

// The exposition of host: HELP and TYPE lines and the gauges of each family, families in a
// fixed order, services in the order given. A name that is not valid UTF-8 cannot be a
// label value: a service so named is left out and counted, a missing boot list entry left
// out. Pure.
std::string exposition(const HostState& host);

// The description that info's text gives: its first line, at most max bytes, cut on a
// character boundary, each byte that is not part of valid UTF-8 turned into U+FFFD. Pure.
std::string description(std::string_view info, size_t max);

// s as a label value between double quotes: backslash, double quote and line feed
// escaped with a backslash. Pure.
std::string labelValue(std::string_view s);

// True when s is well-formed UTF-8 (no overlong form, surrogate or code point beyond
// U+10FFFF). Pure.
bool validUtf8(std::string_view s);
