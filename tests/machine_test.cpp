// The supervision's phases, checked on every interleaving: a world of one service (its
// daemons, what they forked, the admin's command and word, its respawn file, our ups in
// flight) and every sequence of up to seven of its events, from each way a boot can find
// it; after each step, the promises brenk-boot makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "machine.h"

namespace {

enum class Word { none, up, down };

// What is so of the service, whatever the supervisor knows of it.
struct World {
    Sup sup;
    double t = 100;
    bool daemons = false;     // the daemons of a run are alive
    bool forked = false;      // what a run's daemons forked is left
    bool command = false;     // a brenk command holds the record
    Word word = Word::none;
    int ups = 0;              // our ups in flight
    std::string path;         // the events so far, for a failure's message
};

// The world's events: what may happen next, as the supervisor would be told it.
enum class Letter {
    upOkDaemons, upOkNothing, upFailed, die, dieLeaving, forkedEnds, look, timer, wait, wait10,
    commandBegins, commandSeen, commandRunsUp, commandRunsDown, commandEndsUp, commandEndsDown,
    respawnAdded, respawnRemoved, term,
};
const char* const letterNames[] = {
    "upOkDaemons", "upOkNothing", "upFailed", "die", "dieLeaving", "forkedEnds", "look", "timer", "wait", "wait10",
    "commandBegins", "commandSeen", "commandRunsUp", "commandRunsDown", "commandEndsUp", "commandEndsDown",
    "respawnAdded", "respawnRemoved", "term",
};
constexpr int letters = 19;

struct Checker {
    std::set<std::string> states;
    long sequences = 0;
    std::vector<std::string> faults;

    void fault(const World& w, const std::string& what) {
        if (faults.size() < 5) faults.push_back(what + " after" + w.path);
    }

    // Tells the machine e and carries out the step as the supervisor does, checking what
    // it does against the world.
    void tell(World& w, Event e) {
        Phase from = w.sup.phase;
        Step st = transition(w.sup, e, w.t);
        if (st.acts & actStart) {
            if (w.ups > 0) fault(w, "two ups in flight");
            if (w.command) fault(w, "a start while a command holds the record");
            if (w.word == Word::down) fault(w, "a start while the admin holds it down");
            if (w.daemons) fault(w, "a start while its daemons run");
            if (from == Phase::stopping || st.next.phase == Phase::stopping) fault(w, "a start in the stop");
            w.ups++;
        }
        if (st.acts & (actTerm | actKill)) {
            if (w.daemons) fault(w, "a signal while daemons of a run are alive");
            if (w.command) fault(w, "a signal while a command acts");
            w.forked = w.forked && !(st.acts & actKill);
        }
        if (e.ev == Ev::ended && w.sup.respawn && !w.command && w.word != Word::down &&
            (from == Phase::running || from == Phase::settling) && st.next.phase != Phase::dying &&
            st.next.phase != Phase::backingOff)
            fault(w, "a death not respawned");
        if (st.next.phase == Phase::held && w.word != Word::down) fault(w, "held without the admin's word");
        w.sup = st.next;
    }

    // What a look of the supervisor's finds, as it tells it.
    void look(World& w) {
        if (w.command) return tell(w, {Ev::adminTakes});
        if (w.daemons) return tell(w, {Ev::found});
        // After our up, nothing of it left is a start that ended at once.
        if (!w.forked) return tell(w, {w.sup.phase == Phase::settling ? Ev::ended : Ev::none});
        if (w.sup.phase == Phase::backingOff) tell(w, {Ev::remains});
    }

    // Plays letter l on w; false when it cannot happen now.
    bool play(World& w, Letter l) {
        Phase p = w.sup.phase;
        switch (l) {
        case Letter::upOkDaemons:
        case Letter::upOkNothing:
        case Letter::upFailed:
            if (w.ups == 0) return false;
            w.ups--;
            w.daemons = l == Letter::upOkDaemons;
            tell(w, {l == Letter::upFailed ? Ev::upFailed : Ev::upOk, w.forked});
            if (l != Letter::upFailed) look(w);
            return true;
        case Letter::die:
        case Letter::dieLeaving:
            if (!w.daemons) return false;
            w.daemons = false;
            w.forked = w.forked || l == Letter::dieLeaving;
            // A pidfd tells the supervisor only of what it follows.
            if (p == Phase::running) w.command ? tell(w, {Ev::adminTakes}) : tell(w, {Ev::ended, w.forked});
            return true;
        case Letter::forkedEnds:
            if (!w.forked) return false;
            w.forked = false;
            if (p == Phase::dying) look(w);  // its cgroup told it empty
            if (p == Phase::backingOff && w.sup.emptying) look(w);
            return true;
        case Letter::look:
            look(w);
            return true;
        case Letter::timer:
            if (w.sup.timer < 0) return false;
            w.t = std::max(w.t, w.sup.timer);
            if (w.command) return tell(w, {Ev::adminTakes}), true;
            // A respawn due, or the end of a settling, looks first.
            if (p == Phase::backingOff && (w.daemons || w.forked))
                return look(w), true;
            if ((p == Phase::settling || p == Phase::adopting) && w.daemons) return tell(w, {Ev::found}), true;
            if (p == Phase::settling && !w.forked) return tell(w, {Ev::ended}), true;
            tell(w, {Ev::timer, w.forked});
            return true;
        case Letter::wait:
        case Letter::wait10: {
            double step = l == Letter::wait ? 0.5 : 10;
            if (w.sup.timer >= 0 && w.t + step >= w.sup.timer) return false;
            w.t += step;
            return true;
        }
        case Letter::commandBegins:
            if (w.command || w.ups > 0) return false;  // our up holds the record
            w.command = true;
            return true;
        case Letter::commandSeen:
            if (!w.command || p == Phase::admin) return false;
            tell(w, {Ev::adminTakes});
            return true;
        case Letter::commandRunsUp:
            if (!w.command || w.daemons) return false;
            w.daemons = true;
            return true;
        case Letter::commandRunsDown:
            if (!w.command || (!w.daemons && !w.forked)) return false;
            w.daemons = w.forked = false;
            return true;
        case Letter::commandEndsUp:
        case Letter::commandEndsDown:
            if (!w.command) return false;
            w.command = false;
            w.word = l == Letter::commandEndsUp ? Word::up : Word::down;
            tell(w, {l == Letter::commandEndsUp ? Ev::adminUp : Ev::adminDown});
            if (l == Letter::commandEndsUp) look(w);
            return true;
        case Letter::respawnAdded:
        case Letter::respawnRemoved:
            if (w.sup.respawn == (l == Letter::respawnAdded)) return false;
            tell(w, {l == Letter::respawnAdded ? Ev::respawnAdded : Ev::respawnRemoved});
            if (l == Letter::respawnAdded) look(w);
            return true;
        case Letter::term:
            tell(w, {Ev::term});
            return true;
        }
        return false;
    }

    std::string key(const World& w) {
        auto rel = [&](double x) { return x < 0 ? -1.0 : std::round((x - w.t) * 100) / 100; };
        std::ostringstream o;
        const Sup& s = w.sup;
        o << int(s.phase) << int(s.before) << s.respawn << s.wasWatched << s.ours << s.emptying << std::min(s.quick, 7) << ' '
          << rel(s.since) << ' ' << rel(s.timer) << ' ' << rel(s.retry) << ' ' << w.daemons << w.forked << w.command << int(w.word)
          << w.ups;
        return o.str();
    }

    // Every quiet way on from a death (timers, ends and looks, no command, no file
    // changed) starts the service again within a few steps.
    void respawns(const World& w) {
        const Sup& s = w.sup;
        if ((s.phase != Phase::dying && s.phase != Phase::backingOff) || !s.respawn || w.command || w.word == Word::down)
            return;
        std::function<bool(const World&, int)> reaches = [&](const World& at, int left) {
            if (at.ups > 0 || at.sup.phase == Phase::running) return true;
            if (left == 0) return false;
            bool any = false;
            for (Letter l : {Letter::forkedEnds, Letter::timer, Letter::look}) {
                World next = at;
                if (!play(next, l)) continue;
                if (next.sup.phase == at.sup.phase && next.sup.timer == at.sup.timer && next.forked == at.forked) continue;
                any = true;
                if (!reaches(next, left - 1)) return false;
            }
            return any;
        };
        if (!reaches(w, 6)) fault(w, "a death that never comes to a respawn");
    }

    void explore(const World& w, int depth) {
        sequences++;
        states.insert(key(w));
        respawns(w);
        if (w.sup.phase == Phase::stopping) {
            // The stop: nothing starts again, whatever comes.
            for (int l = 0; l < letters; l++) {
                World next = w;
                if (play(next, Letter(l)) && next.ups > w.ups) fault(w, "a start after SIGTERM");
            }
            return;
        }
        if (depth == 0) return;
        for (int l = 0; l < letters; l++) {
            World next = w;
            next.path += std::string(" ") + letterNames[l];
            if (play(next, Letter(l))) explore(next, depth - 1);
        }
    }
};

// The ways a boot finds a service: down, running (brenk-boot restarted), held down by the
// admin; with its respawn file or without.
std::vector<World> boots() {
    std::vector<World> out;
    for (bool respawn : {true, false})
        for (int how = 0; how < 3; how++) {
            World w;
            w.sup.respawn = respawn;
            Checker c;
            if (how == 0) {
                w.path = " boot";
                c.tell(w, {Ev::boot});
            } else if (how == 1) {
                w.daemons = true;
                w.path = " running at boot";
                c.tell(w, {Ev::found});
            } else {
                w.word = Word::down;
                w.path = " held at boot";
                c.tell(w, {Ev::adminDown});
            }
            out.push_back(w);
        }
    return out;
}

TEST(Machine, EveryInterleavingKeepsThePromises) {
    Checker c;
    for (const World& w : boots()) c.explore(w, 7);
    std::printf("explored %zu states in %ld sequences of up to 7 events\n", c.states.size(), c.sequences);
    for (const std::string& f : c.faults) ADD_FAILURE() << f;
    EXPECT_GT(c.states.size(), 100u);
}

// The cases that brought the phases about, as sequences of the world's events: each keeps
// the promises and ends where it should.
struct Sequence {
    const char* name;
    bool respawn;
    std::vector<Letter> letters;
    Phase end;
    int ups;  // our ups in flight at the end
};

TEST(Machine, CasesAsSequences) {
    using L = Letter;
    const Sequence rows[] = {
        {"failed_boot_start_is_tried_again", true, {L::upFailed, L::timer}, Phase::starting, 1},
        {"failed_boot_start_without_respawn_stays_down", false, {L::upFailed, L::wait10, L::look}, Phase::idle, 0},
        {"death_leaving_workers_stops_them_then_respawns", true, {L::upOkDaemons, L::dieLeaving, L::timer, L::timer},
         Phase::starting, 1},
        {"start_that_leaves_nothing_is_started_again", true, {L::upOkNothing, L::timer}, Phase::starting, 1},
        {"admins_down_during_a_backoff_holds", true,
         {L::upOkDaemons, L::wait, L::wait, L::die, L::commandBegins, L::commandEndsDown, L::wait10, L::look}, Phase::held, 0},
        {"admins_up_of_a_held_service_is_watched", true,
         {L::upOkDaemons, L::commandBegins, L::commandRunsDown, L::commandEndsDown, L::commandBegins, L::commandRunsUp,
          L::commandEndsUp},
         Phase::running, 0},
        {"command_during_a_dying_run_kills_nothing", true,
         {L::upOkDaemons, L::dieLeaving, L::commandBegins, L::commandSeen, L::commandRunsUp, L::wait10, L::look}, Phase::admin, 0},
        {"respawn_file_added_while_it_runs", false, {L::upOkDaemons, L::respawnAdded}, Phase::running, 0},
        {"respawn_file_removed_ends_the_watch", true, {L::upOkDaemons, L::respawnRemoved, L::die, L::look}, Phase::idle, 0},
        {"sigterm_during_a_backoff_starts_nothing", true, {L::upOkDaemons, L::die, L::term, L::wait10, L::look}, Phase::stopping, 0},
    };
    for (const Sequence& q : rows) {
        Checker c;
        World w;
        w.sup.respawn = q.respawn;
        c.tell(w, {Ev::boot});
        for (Letter l : q.letters) {
            w.path += std::string(" ") + letterNames[int(l)];
            EXPECT_TRUE(c.play(w, l)) << q.name << ":" << w.path << " cannot happen";
        }
        EXPECT_EQ(phaseName(q.end), std::string(phaseName(w.sup.phase))) << q.name;
        EXPECT_EQ(q.ups, w.ups) << q.name;
        for (const std::string& f : c.faults) ADD_FAILURE() << q.name << ": " << f;
    }
}

// The lines and waits of a service that dies over and over, as the table gives them.
TEST(Machine, DeathsInARowBackOff) {
    Sup s;
    s.respawn = true;
    double t = 0;
    Step st = transition(s, {Ev::found}, t);
    EXPECT_EQ(Tell::runs, st.tell);
    std::vector<int> waits;
    for (int i = 0; i < 7; i++) {
        t += 2;
        st = transition(st.next, {Ev::ended}, t);
        EXPECT_EQ(Phase::backingOff, st.next.phase);
        waits.push_back(st.wait);
        st = transition(st.next, {Ev::timer}, st.next.timer);
        t = std::max(t, st.next.since);
        EXPECT_TRUE(st.acts & actStart);
        st = transition(st.next, {Ev::upOk}, t);
        st = transition(st.next, {Ev::found}, t);
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 4, 8, 16, 30}), waits);
    EXPECT_EQ(7, st.next.respawns);
    // Ten seconds of running forgives the deaths before.
    st = transition(st.next, {Ev::ended}, t + 10);
    EXPECT_EQ(0, st.wait);
}

// The rows of the table that the supervisor's lines come from.
struct Row {
    const char* name;
    Sup from;
    Event e;
    Phase to;
    unsigned acts;
    Tell tell;
};

Sup at(Phase p, bool respawn = true, double since = 0) {
    Sup s;
    s.phase = p;
    s.respawn = respawn;
    s.since = since;
    s.timer = p == Phase::settling || p == Phase::adopting || p == Phase::backingOff || p == Phase::dying ? 1 : -1;
    return s;
}

TEST(Machine, Table) {
    const Row rows[] = {
        {"death_leaving_workers_is_stopped_first", at(Phase::running), {Ev::ended, true}, Phase::dying,
         actUnfollow | actCount | actTerm, Tell::died},
        {"start_that_leaves_nothing_ends_at_once", at(Phase::settling, true, 5), {Ev::ended}, Phase::backingOff,
         actUnfollow | actCount, Tell::endedAtOnce},
        {"failed_start_is_tried_again", at(Phase::starting), {Ev::upFailed}, Phase::backingOff, actUnfollow | actCount,
         Tell::failedRetry},
        {"failed_start_without_respawn_is_told", at(Phase::starting, false), {Ev::upFailed}, Phase::idle, 0, Tell::failed},
        {"admin_down_holds", at(Phase::backingOff), {Ev::adminDown}, Phase::held, actUnfollow, Tell::heldDown},
        {"held_is_never_started", at(Phase::held), {Ev::timer}, Phase::held, 0, Tell::none},
        {"held_found_running_is_left_alone", at(Phase::held), {Ev::found}, Phase::held, 0, Tell::none},
        {"respawn_waits_for_the_last_run_to_empty", at(Phase::backingOff), {Ev::remains}, Phase::backingOff, 0, Tell::none},
        {"removed_respawn_file_ends_the_watch", at(Phase::running), {Ev::respawnRemoved}, Phase::idle, actUnfollow,
         Tell::unmarked},
        {"unreadable_start_is_left", at(Phase::settling), {Ev::timer}, Phase::idle, actUnfollow, Tell::notReadable},
        {"sigterm_during_an_up", at(Phase::starting), {Ev::term}, Phase::stopping, 0, Tell::none},
        {"command_during_a_backoff_cancels_the_respawn", at(Phase::backingOff), {Ev::adminTakes}, Phase::admin, actUnfollow,
         Tell::none},
    };
    for (const Row& r : rows) {
        Step st = transition(r.from, r.e, 5);
        EXPECT_EQ(phaseName(r.to), std::string(phaseName(st.next.phase))) << r.name;
        EXPECT_EQ(r.acts, st.acts) << r.name;
        EXPECT_EQ(int(r.tell), int(st.tell)) << r.name;
    }
}

}  // namespace
