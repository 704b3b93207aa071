#include "machine.h"

#include "boot.h"

// A death, or a start that failed: the respawn is set after the backoff; what the daemons
// forked is stopped first.
static Step died(const Sup& s, double t, bool left, Tell tell) {
    Step st{s};
    Sup& n = st.next;
    if (t - s.since >= 10) n.quick = 0;
    // A death at once or a failed start waits from the first: at once again would most
    // likely fail again.
    st.wait = backoffSeconds(tell == Tell::died ? n.quick : n.quick + 1);
    n.quick++;
    n.respawns++;
    n.emptying = false;
    n.retry = t + st.wait;
    n.phase = left ? Phase::dying : Phase::backingOff;
    n.timer = left ? t + 1 : n.retry;
    st.acts = actUnfollow | actCount | (left ? unsigned(actTerm) : 0u);
    st.tell = tell;
    return st;
}

// A run found: watched from now on.
static Step runs(const Sup& s, double t, bool ours, bool told) {
    Step st{s};
    Sup& n = st.next;
    if (!ours && !(s.phase == Phase::adopting && s.wasWatched)) n.quick = 0;
    n.phase = Phase::running;
    n.ours = ours;
    n.since = t;
    n.timer = -1;
    n.emptying = false;
    st.acts = actFollow;
    st.tell = told ? Tell::runs : Tell::none;
    return st;
}

static Step to(const Sup& s, Phase p, double timer = -1, unsigned acts = 0, Tell tell = Tell::none) {
    Step st{s, acts, tell};
    st.next.phase = p;
    st.next.timer = timer;
    return st;
}

// Our up starts: a start that fails counts from now.
static Step start(const Sup& s, double t) {
    Step st = to(s, Phase::starting, -1, actStart);
    st.next.since = t;
    return st;
}

// Whether brenk-boot supervises the service in this phase: a respawn is to follow a death.
static bool supervised(Phase p) {
    return p == Phase::running || p == Phase::settling || p == Phase::adopting || p == Phase::dying ||
           p == Phase::backingOff;
}

Step transition(const Sup& s, const Event& e, double t) {
    Phase p = s.phase;
    if (p == Phase::stopping) return {s};
    if (e.ev == Ev::term) return to(s, Phase::stopping);
    if (e.ev == Ev::respawnAdded || e.ev == Ev::respawnRemoved) {
        Sup n = s;
        n.respawn = e.ev == Ev::respawnAdded;
        if (n.respawn || !supervised(p)) return {n};
        return to(n, Phase::idle, -1, actUnfollow, p == Phase::running ? Tell::unmarked : Tell::none);
    }
    // A brenk command holds the record while our up runs: none can end meanwhile.
    if (p != Phase::starting && (e.ev == Ev::adminTakes || e.ev == Ev::adminUp || e.ev == Ev::adminDown)) {
        Phase was = p == Phase::admin ? s.before : p;
        if (e.ev == Ev::adminTakes) {
            // What a dying run left is not killed now: the command may have started the
            // service anew in its cgroup.
            Step st = to(s, Phase::admin, -1, actUnfollow);
            st.next.before = was;
            return st;
        }
        if (e.ev == Ev::adminDown) return to(s, Phase::held, -1, actUnfollow, supervised(was) ? Tell::heldDown : Tell::none);
        if (!s.respawn) return to(s, Phase::idle, -1, actUnfollow, was == Phase::running ? Tell::unmarked : Tell::none);
        Step st = to(s, Phase::adopting, t + 1, actUnfollow);
        st.next.wasWatched = was == Phase::running || (was == Phase::adopting && s.wasWatched);
        st.next.since = t;
        return st;
    }
    switch (p) {
    case Phase::idle:
        if (e.ev == Ev::boot) return start(s, t);
        if (e.ev == Ev::found && s.respawn) return runs(s, t, false, true);
        break;
    case Phase::starting:
        if (e.ev == Ev::upOk) {
            if (!s.respawn) return to(s, Phase::idle);
            Step st = to(s, Phase::settling, t + 1);
            st.next.ours = true;
            st.next.since = t;
            return st;
        }
        if (e.ev == Ev::upFailed) return s.respawn ? died(s, t, e.left, Tell::failedRetry) : to(s, Phase::idle, -1, 0, Tell::failed);
        break;
    case Phase::settling:
        if (e.ev == Ev::found) return runs(s, t, true, true);
        if (e.ev == Ev::ended) return died(s, t, e.left, Tell::endedAtOnce);
        if (e.ev == Ev::timer) return to(s, Phase::idle, -1, actUnfollow, Tell::notReadable);
        break;
    case Phase::adopting:
        if (e.ev == Ev::found) return runs(s, t, false, !s.wasWatched);
        if (e.ev == Ev::timer) return s.wasWatched ? died(s, t, e.left, Tell::died) : to(s, Phase::idle);
        break;
    case Phase::running:
        if (e.ev == Ev::ended) return died(s, t, e.left, s.ours && t - s.since < 1 ? Tell::endedAtOnce : Tell::died);
        break;
    case Phase::dying:
        if (e.ev == Ev::timer || e.ev == Ev::none)
            return to(s, Phase::backingOff, s.retry, e.ev == Ev::timer ? unsigned(actKill) : 0u);
        break;
    case Phase::backingOff:
        if (e.ev == Ev::timer) return start(s, t);
        if (e.ev == Ev::found) return runs(s, t, false, true);
        if (e.ev == Ev::remains) {
            Step st = to(s, Phase::backingOff, t + 0.01);
            st.next.emptying = true;
            return st;
        }
        if (e.ev == Ev::none && s.emptying) return to(s, Phase::backingOff, t);
        break;
    case Phase::held:
    case Phase::admin:
    case Phase::stopping:
        break;
    }
    return {s};
}

const char* phaseName(Phase p) {
    switch (p) {
    case Phase::idle: return "idle";
    case Phase::held: return "held";
    case Phase::admin: return "admin";
    case Phase::starting: return "starting";
    case Phase::settling: return "settling";
    case Phase::adopting: return "adopting";
    case Phase::running: return "running";
    case Phase::dying: return "dying";
    case Phase::backingOff: return "backingOff";
    case Phase::stopping: return "stopping";
    }
    return "?";
}
