// Metrics: the state of every service, in Prometheus' text exposition format 0.0.4.
#pragma once

#include <cstdint>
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
};

// Fills states with every service (listServices), sorted by name, in one scan of /proc.
// Returns false with err set when the service tree cannot be read or the scan cannot look.
bool gatherStates(std::vector<ServiceState>& states, std::string& err);

// The exposition of states and the log limit: HELP and TYPE lines and one gauge per
// service and family, families in a fixed order, services in the order given. A name that
// is not valid UTF-8 cannot be a label value: it is left out and counted. Pure.
std::string exposition(const std::vector<ServiceState>& states, int64_t limit);

// s as a label value between double quotes: backslash, double quote and line feed
// escaped with a backslash. Pure.
std::string labelValue(std::string_view s);

// True when s is well-formed UTF-8 (no overlong form, surrogate or code point beyond
// U+10FFFF). Pure.
bool validUtf8(std::string_view s);
