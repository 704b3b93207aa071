// What brenk-boot is told and keeps: the services of the tree and their intent records,
// rc.conf, its own records (respawn counts, itself), the watches of directories, logs and
// cgroups (inotify, or a look every second without it), the scripts of ours in flight, and
// the one wait for all of it. It sets what is to be decided (Svc::check); runBoot decides.
#pragma once

#include <cstdint>
#include <string>

#include "intent.h"
#include "svc.h"

// Prepares the records, the watches and what the loop needs; says once what it must do
// without (inotify, room in /run).
void initSupervision(bool supervising);

// Learns the services of the tree: new ones get a record and watches, gone ones are
// forgotten (their cgroups removed once empty).
void relist();

// Reads rc.conf again (services, logLimit), or with always unset only when it changed
// since the last reading: LOG_SIZE for the next cut, the boot list for the stop.
void reloadConfig(bool always);

// Whether there is no inotify: then lookAround comes every second.
bool pollingOnly();

// Looks at everything once: the tree, rc.conf, each service to be decided, its log.
void lookAround();

// Opens the service's intent record unless it has one; ignored without room in /run.
void openRecord(const std::string& name, Svc& s);

// Takes the service's record without waiting, so that no brenk command acts meanwhile.
// False while a command holds it; true without a record.
bool hold(Svc& s);

// Lets go of the record that hold took, once we wait for events (a hold meanwhile keeps it).
void release(Svc& s);

// The admin's word in the service's record; none without one.
Want wantNow(Svc& s);

// When the admin's last word was written to the record, in ticks since the boot; -1 when
// it cannot be told.
int64_t wantTicks(const Svc& s);

// Writes the respawn counts, or marks them to be written (writeDirty) without room.
void writeRespawns();

// Marks the respawn counts to be written by writeDirty, after what the loop does now (a
// respawn's start comes first).
void countsChanged();

// Writes what could not be written before or was marked (the counts, our record of
// ourselves); with soon set, counts marked less than a second ago are left for a later
// call (a respawn is about to start, and their write is no step on its way).
void writeDirty(bool soon = false);

// Watches the service's log for writes, once, unless a look at it is due: the next write
// makes one due a second later.
void watchLog(const std::string& name, Svc& s);

// Watches the service's cgroup for the moment it empties, once it exists.
void watchCgroup(const std::string& name, Svc& s);

// Removes the service's cgroup while it is empty and nothing of ours or the admin's runs
// for it; ignored when it cannot.
void dropCgroup(Svc& s);

// Starts SCRIPT of the service as a job of at most secs seconds, holding the service's
// lock. Returns false with err set when it cannot be started.
bool startJob(const std::string& name, const char* script, double secs, std::string& err);

// The job's end as our lines tell it: empty for success.
std::string jobFailure(const Job& j);

// Removes the job that ended (its lock and log let go); returns it.
Job takeJob(size_t i);

// Ends a job past its time, if it still runs: its group is killed while its leader, our
// child, is unreaped, and its end is told as timed out.
void timeOut(Job& j);

// Waits once for events until deadline and deals with them: jobs that ended, processes
// that ended, what inotify tells. Supervision decisions are left to runBoot.
void pump(double deadline);
