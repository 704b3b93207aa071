// The command front ends: brenk and brenk-metrics.
#pragma once

// Prints "brenk: ", the formatted text and a line feed to standard output, then ends
// the process with status 1 (brenk-metrics prints "brenk-metrics: " and the text to
// standard error). Never returns; callers pass a fixed format.
[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
