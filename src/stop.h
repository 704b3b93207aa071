// brenk-boot's stop: the boot list in reverse, then every other service that runs, each
// down within its share of the grace; a service's own processes are left to finish until
// the grace is spent, then whatever still runs of the services is killed.
#pragma once

// Stops every service in order within grace seconds counted from begun (a time of now()).
// Ups still in flight are killed with their groups first. Returns whether every down
// returned 0 within its share and nothing had to be killed.
bool stopAll(double grace, double begun);

// As PID 1, at the very end: every process left gets SIGTERM, then SIGKILL at until (a
// time of now()) if it has not ended; all are reaped.
void endAll(double until);
