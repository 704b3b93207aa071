// What the admin wants of a service: the record that brenk's commands +, -, r and d write
// and brenk-boot decides by. One file per service in lockDir (wantName), root's alone,
// one byte long, rewritten in place while it is held: a command holds it shared for as
// long as it acts, brenk-boot holds it exclusively for as long as a script of its own
// runs for the service, so that the two never act on a service at once.
#pragma once

#include <cstdint>
#include <string>

enum class Want : char {
    none = 0,       // no record: as the boot list and respawn files say
    up = 'u',       // brenk + or r
    down = 'd',     // brenk -
    deleted = 'x',  // brenk d
};

// For a command: opens the service's record (created when missing, as lockIn opens a
// lock), waits for a shared hold on it, and writes want into it. Returns the descriptor,
// which holds it until closed, or -1 with err set (operation open, lock or write).
int recordWant(const std::string& name, Want want, std::string& err);

// For brenk-boot: opens the service's record without taking it (created when missing,
// holding one byte of no word, so that a command's word needs no new room). Returns -1
// with err set (operation open) and errno set.
int openWant(const std::string& name, std::string& err);

// What the open record says: none when it is empty or cannot be read.
Want readWant(int fd);

// What the service's record says, read without taking it: none without one. With since,
// also when it was last written (Unix seconds; -1 without a record).
Want wantOf(const std::string& name, int64_t* since = nullptr);

// Whether the admin wants the service stopped: brenk - or d was its last word. Pure.
inline bool heldDown(Want w) { return w == Want::down || w == Want::deleted; }
