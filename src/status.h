// The state of one host at a glance: brenk-boot status, the facts that brenk-metrics
// exports as a table for an admin at a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "metrics.h"

// The table of host, times told against now (Unix seconds): a first line on whether
// brenk-boot supervises, a header, then one row per service and per boot list name that
// is no service (with the CPU time and memory of each where any service has a cgroup),
// trouble first (in the boot list and down without the admin's word, then no such
// service, then a log past its limit), then by boot position and name. Control
// characters of names show as "?". Pure.
std::string statusTable(const HostState& host, int64_t now);

// Whether every service of the boot list runs or is held down by the admin, and every
// name in it is a service. Pure.
bool hostHealthy(const HostState& host);
