// The supervision of one service as brenk-boot decides it: named phases, the events that
// move them and what it then does. Pure: no I/O, no clock but the time given; the
// supervisor looks (what runs, the admin's record, the respawn file), tells the event,
// and carries out the actions.
//
//   phase       event                     next        actions, line
//   ----------  ------------------------  ----------  -----------------------------------------
//   idle        boot                      starting    start (the boot list's up)
//   idle        found, respawn file       running     follow; "runs; watched"
//   starting    upOk, respawn file        settling    (its daemons looked for, 1 s)
//   starting    upOk, none                idle
//   starting    upFailed, respawn file    backingOff  count; "failed to start ...; again in N s"
//   starting    upFailed, none            idle        "failed to start"
//   settling    found                     running     follow; "runs; watched"
//   settling    ended (nothing lives)     dying|back  count; "ended at once ...; again in N s"
//   settling    timer (lives, untold)     idle        "does not read as running ..."
//   adopting    found                     running     follow; "runs; watched" unless it was
//   adopting    timer, was watched        dying|back  count; "stopped running ..."
//   adopting    timer, was not            idle
//   running     ended                     dying|back  unfollow, count; "stopped running" or
//                                                     "ended at once" (ours, within 1 s)
//   dying       timer                     backingOff  kill what is left
//   dying       none (nothing left)       backingOff
//   backingOff  timer                     starting    start (the respawn's up)
//   backingOff  remains (last run's)      backingOff  (looked at again in 10 ms, or once it empties)
//   backingOff  found                     running     follow; "runs; watched"
//   any but starting, stopping:
//               adminTakes                admin       unfollow (nothing is killed meanwhile)
//               adminDown                 held        unfollow; "stopped by brenk" if it was supervised
//               adminUp, no respawn file  idle        unfollow; "no respawn file now" if it ran
//               adminUp                   adopting    unfollow (what runs is looked for, 1 s)
//               respawnRemoved            idle        unfollow; "no respawn file now" if it ran
//   any but stopping:
//               term                      stopping    (brenk-boot's stop: nothing starts again)
//   dying|back goes to dying when what the daemons forked is left (it gets SIGTERM, SIGKILL
//   at the timer, a second on), else straight to backingOff, the respawn due after the
//   backoff. Every other pair leaves the phase as it is and does nothing; respawnAdded and
//   respawnRemoved set the respawn file in every phase.
#pragma once

enum class Phase { idle, held, admin, starting, settling, adopting, running, dying, backingOff, stopping };

enum class Ev {
    boot,            // the boot list comes to it: nothing of it runs, the admin's word is not down
    found,           // a look found what runs of it, now followed
    none,            // a look found nothing of it, nothing of its last run left
    upOk,            // our up returned 0
    upFailed,        // our up failed, or could not be started
    ended,           // every daemon followed has ended (left: what they forked is still in it)
    remains,         // a respawn found what its last run left still in its cgroup
    adminTakes,      // a brenk command holds its record
    adminUp,         // a brenk command ended, its word up (or none)
    adminDown,       // a brenk command ended, its word down (or deleted)
    respawnAdded,    // its respawn file came
    respawnRemoved,  // its respawn file went
    timer,           // the phase's deadline passed
    term,            // SIGTERM: brenk-boot stops
};

struct Event {
    Ev ev;
    bool left = false;  // ended: what the daemons forked is still in the service
};

// What the decisions need of one service.
struct Sup {
    Phase phase = Phase::idle;
    Phase before = Phase::idle;  // admin: the phase the command found
    bool respawn = false;        // it has a respawn file
    bool wasWatched = false;     // adopting: it ran, watched, before the command
    bool ours = false;           // its run began from our up
    bool emptying = false;       // backingOff: waits for its cgroup to empty
    int quick = 0;               // deaths in a row, each within 10 s of a start
    long respawns = 0;
    double since = 0;            // when its run began (running, settling, adopting)
    double timer = -1;           // the phase's deadline; -1 for none
    double retry = -1;           // dying: when the respawn is due
};

// What a step does, besides the phase it leaves.
enum Act : unsigned {
    actStart = 1,     // start its up
    actFollow = 2,    // a new run: what was found is its daemons (titles looked at anew)
    actUnfollow = 4,  // let go of what is followed
    actTerm = 8,      // SIGTERM to what the daemons forked
    actKill = 16,     // SIGKILL to what is left of the last run
    actCount = 32,    // the respawn count changed
};

// The line a step tells.
enum class Tell { none, runs, died, endedAtOnce, failedRetry, failed, heldDown, unmarked, notReadable };

struct Step {
    Sup next;
    unsigned acts = 0;
    Tell tell = Tell::none;
    int wait = 0;  // died, endedAtOnce, failedRetry: seconds until the respawn
};

// The step that event e at time t makes from s.
Step transition(const Sup& s, const Event& e, double t);

// The phase's name, for the checker and the lines of a test.
const char* phaseName(Phase p);
