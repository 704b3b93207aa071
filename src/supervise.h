// brenk-boot's services: the start of the boot list, and the supervision that follows it,
// each service's phases (machine.h) told what runs (running.h) and what the tree, the
// records and the kernel say (watch.h), and its steps carried out.
#pragma once

#include "svc.h"

// How long an up may run (--timeout).
extern double timeoutSecs;

// Starts the boot list in order and, when supervising, supervises until stopAsked; booted,
// when given, is called once the boot list is started. Returns whether every entry of the
// boot list started or was running.
bool runBoot(bool supervising, void (*booted)());
