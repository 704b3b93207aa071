// The state of one host at a glance: brenk-boot status, the facts that brenk-metrics
// exports as a table for an admin at a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "metrics.h"

// The table of host, times told against now (Unix seconds), times of day offset seconds
// east of UTC: a first line on whether brenk-boot supervises, a header, then one row per
// service and per boot list name that is no service (with each one's CPU rate since the
// sample kept and its CPU time where any service has a cgroup, and memory where it is
// counted), trouble first: in the boot list and down without the admin's word, no such
// service, flapping, burning more than 90% of a core, a log ten times LOG_SIZE, then a log
// past its limit; then by boot position and name. Then what is not told (memory, the CPU
// rate), and for each service down or flapping the last trouble brenk-boot told of it, and
// when. Control characters of names show as "?". Pure.
std::string statusTable(const HostState& host, int64_t now, long offset);

// Whether nothing holds that the alerts page on: every service of the boot list runs or is
// held down by the admin, every name in it is a service, none flaps (flapping), none burns
// more than 90% of a core, no log is ten times LOG_SIZE. Pure.
bool hostHealthy(const HostState& host, int64_t now);

// How many of times (sorted) are at or after since. Pure.
int respawnsSince(const std::vector<double>& times, double since);

// Whether brenk-boot's respawns of the service go on as the alerts tell it at now: 3 or
// more in 15 minutes, or 6 in 3 hours, the last within twice their mean gap (2 minutes at
// the least). Pure.
bool flapping(const ServiceState& s, double now);
