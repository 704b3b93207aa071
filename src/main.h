// brenk: the command front end.
#pragma once

// Prints "brenk: ", the formatted text and a line feed to standard output, then ends
// the process with status 1. Never returns; callers pass a fixed format.
[[noreturn]] void die(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
