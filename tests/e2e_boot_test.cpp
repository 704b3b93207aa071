// brenk-boot, run for real in a sandbox: the start of the boot list, the stop, and the
// supervision between them (as a child of the sandbox, a subreaper, and as PID 1 of a pid
// namespace of its own).
#include <gtest/gtest.h>

#include <string_view>

#include "sandbox.h"

namespace {

// A service whose up starts /etc/sv/NAME/run away from itself (a double fork), and whose
// down stops it and waits for it to end; respawned when marked so. Its run's children end
// by themselves soon: one that a look found before its exec is followed as the service. On
// SIGTERM it ends with its child, leaving nothing in the service's cgroup.
std::vector<File> daemon(const std::string& name, bool respawn = true,
                         const std::string& run = "trap 'kill $! 2>/dev/null; exit 0' TERM\nwhile :; do sleep 1 & wait $!; done") {
    // The name goes as it is into shell commands and into the patterns of pkill and pgrep, so it
    // must hold no blanks and no pattern characters; the rows use plain letters and digits. The
    // default run puts its sleep in the background and waits for it, because a shell runs a trap
    // at once while in wait, but after a foreground command only when that has ended. SIGTERM is
    // thus answered at once rather than up to a second later.
    std::string dir = "/etc/sv/" + name;
    // The order up, down, run is relied on: leavesAChild replaces the down as f[1]. The up's
    // subshell ends at once and leaves the run an orphan, with its output away from the up's. The
    // down's pattern is anchored at the interpreter, so for web it finds "/bin/sh /etc/sv/web/run"
    // but not the down's own shell. It looks again every 10 ms until no match is left, so its
    // return means the daemon has gone; a run that ignores SIGTERM would keep it waiting.
    std::vector<File> f = {
        script(dir + "/up", "(" + dir + "/run > /dev/null 2>&1 &)"),
        script(dir + "/down", "pkill -f '^/bin/sh " + dir + "/run'; while pgrep -f '^/bin/sh " + dir +
                                  "/run' > /dev/null; do sleep 0.01; done"),
        script(dir + "/run", run),
    };
    // The mark is an empty file, and its being there is what counts: status_of_a_host shows db,
    // made with false, as "no" under RESPAWN and web as "yes". It is added last so that the places
    // of the three scripts stay as they are.
    if (respawn) f.push_back({dir + "/respawn", ""});
    return f;
}

// What brenk-boot run says first where the cgroup2 is read-only, as in some containers.
const std::string noCgroup = "brenk-boot: no cgroup for the services (open /sys/fs/cgroup/brenk: read-only file system); "
                             "they are told by their command lines only\n";

// Joins the lists in the order given and drops nothing, so a path may come twice. Some rows build
// on that: up_failing_at_boot_until_fixed gives daemon("ng") and after it another /etc/sv/ng/up,
// and expects the output of the later one. A script meant to take the place of a helper's must
// therefore stand after that helper.
std::vector<File> all(std::initializer_list<std::vector<File>> parts) {
    std::vector<File> out;
    // The elements of an initializer_list are const, so the files are copied, not moved.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The shell command that prints the logs of names one after another, each time that
// brenk-boot stamped its lines with shown as "T".
std::string logsOf(std::initializer_list<const char*> names) {
    // The pattern is not anchored to the start of a line, and that matters where a cut log ends
    // without a newline: "0123456789" cut to 4 bytes leaves "6789", our stamped line follows on
    // the same line, and the row expects "6789T brenk-boot: web started". Without the g flag one
    // stamp a line is replaced. Lines that the scripts print have no stamp and pass unchanged.
    std::string cmd = "sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} /T /'";
    // One sed reads the logs in the order of names, so {"b", "a"} prints b's log whole and then
    // a's, whichever was written first. The order in which services acted is told by brenk-boot's
    // own output, not by this.
    for (const char* n : names) cmd += std::string(" /var/log/sv/") + n + ".log";
    return cmd;
}

// A service whose up and down say their names.
std::vector<File> says(const std::string& name) { return service(name, "echo up " + name, "echo down " + name); }

// In the first row the two SERVICES lines count as one list, a b a c, in which a repeated name
// keeps its last place: b, a, c, each started once. In the second row four of five names fail,
// each in its own way, yet good is still started and the status is 1. The count of 0 shows that
// the sleep below slow's up was ended too, not just its shell; pgrep exits 1 when it counts none,
// hence the "|| true".
const std::vector<Case> start = {
    {.name = "in_order_of_last_entries", .args = {"start"},
     .box = {.files = all({says("a"), says("b"), says("c"), {{rc, "SERVICES=\"a b\"\nSERVICES=a c\n"}}}),
             .after = logsOf({"b", "a", "c"}), .boot = true},
     .out = "brenk-boot: b started\nbrenk-boot: a started\nbrenk-boot: c started\n",
     // What the ups print goes into their logs, each beside our line of it.
     .check = afterIs("up b\nT brenk-boot: b started\nup a\nT brenk-boot: a started\nup c\nT brenk-boot: c started\n")},
    {.name = "failures_and_timeouts_go_on", .args = {"--timeout", "1", "start"},
     .box = {.files = all({service("bad", "exit 3"), service("slow", "sleep 100"), service("killed", "kill -9 $$"),
                           says("good"), {{rc, "SERVICES=\"gone bad slow killed good\"\n"}}}),
             .after = "pgrep -c 'sleep 100' || true; " + logsOf({"bad", "good"}), .boot = true},
     .out = "brenk-boot: gone is in SERVICES but has no up script\nbrenk-boot: bad failed to start: exit status 3\n"
            "brenk-boot: slow failed to start: timed out after 1 s\nbrenk-boot: killed failed to start: killed by signal 9\n"
            "brenk-boot: good started\n",
     .status = 1,
     .check = afterIs("0\nT brenk-boot: bad failed to start: exit status 3\nup good\nT brenk-boot: good started\n")},
    {.name = "already_running_not_started_twice", .args = {"start"},
     .box = {.files = all({daemon("web", false), {{rc, "SERVICES=web\n"}}}),
             .after = "$BRENK_BOOT start; echo \"status $?\"; sleep 0.3; . " BRENK_SOURCE_DIR "/tests/sh/boot.sh; daemon_of web | wc -l",
             .boot = true},
     .out = "brenk-boot: web started\n", .check = afterIs("brenk-boot: web already running\nstatus 0\n1\n")},
    {.name = "no_rc_conf_starts_nothing", .args = {"start"}, .box = {.files = says("a"), .boot = true}},
    {.name = "empty_boot_list_starts_nothing", .args = {"start"},
     .box = {.files = all({says("a"), {{rc, "SERVICES=\"\"\n"}}}), .boot = true}},
    // The up's own descriptors (dash keeps its script on 10), listed by an ls the shell
    // waits for: through a pipe, the listing could catch the pipe before the shell closes it.
    // What it prints goes into its log, which is cut to LOG_SIZE once it succeeded; our
    // line of it follows.
    {.name = "scripts_as_brenk_runs_them", .args = {"start"},
     .box = {.files = all({service("web", "exec > /run/seen; echo \"$# $0 $PATH $TERM\"; cat; ls /proc/$$/fd"),
                           {{rc, "SERVICES=web\nLOG_SIZE=4\n"}, {"/var/log/sv/web.log", "0123456789"}}}),
             .after = logsOf({"web"}), .input = "secret\n", .env = {"PATH=/evil", "TERM=xterm"}, .boot = true},
     .out = "brenk-boot: web started\n",
     .files = {{"/run/seen", "0 /etc/sv/web/up /usr/bin:/usr/sbin:/bin:/sbin linux\n0\n1\n10\n2\n"}},
     .check = afterIs("6789T brenk-boot: web started\n")},
    // brenk-boot runs from / with what it was given closed, its limit raised, the up's
    // as the caller's; every script leads a session of its own.
    {.name = "scripts_in_a_session_of_their_own", .args = {"h"},
     .box = {.files = all({service("web", "[ \"$(ps -o sid= -p $$ | tr -d ' ')\" = $$ ] && echo 'own session'\n"
                                          "echo \"in $(pwd), $(ulimit -Sn) files\"\n"
                                          "grep -q 'open files *512 ' /proc/$PPID/limits && echo 'parent at 512' || "
                                          "echo 'parent raised'\n"
                                          "ls /proc/$$/fd"),
                           {{rc, "SERVICES=web\n"}}}),
             .after = shFile("scripts_in_a_session_of_their_own")},
     .out = std::nullopt,
     .check = afterIs("own session\nin /etc/sv, 512 files\nparent at 512\n0\n1\n10\n2\nbrenk-boot: web started\n"
                      "own session\nin /, 512 files\nparent raised\n0\n1\n10\n2\n")},
};
// In scripts_as_brenk_runs_them the up's cat prints nothing although the caller's input holds
// "secret", so a script's input is not the caller's; the PATH and TERM it sees are not the
// caller's either. The last row expects two sets of lines, one from a parent at 512 files and one
// from a parent that raised its limit. The script must see 512 in both, or the raised limit would
// leak into the services. The descriptors stand as 0, 1, 10, 2 because ls sorts them as text.
CASE_TABLE(BootStart, start);

// In the first row a and b were never started, and still their downs run. x and z are outside the
// list but running, so they are stopped after it, z before x; z has no down script and must end
// all the same. y is outside the list and does not run, so no line tells of it. The closing count
// of 0 is that of shells still running anything from /etc/sv.
const std::vector<Case> stop = {
    // The boot list in reverse, then what else runs, in reverse name order; a boot-list
    // service's down runs whether or not it runs, as brenk - runs it.
    {.name = "in_reverse", .args = {"stop"},
     .box = {.files = all({says("a"), says("b"), daemon("x", false), daemon("y", false),
                           {script("/etc/sv/z/up", "true"), script("/etc/sv/z/run", "sleep 1000")},
                           {{rc, "SERVICES=\"a b\"\n"}}}),
             .before = "/etc/sv/x/up; /etc/sv/z/run > /dev/null 2>&1 & sleep 0.2",
             .after = "pgrep -fc '^/bin/sh /etc/sv/' || true; " + logsOf({"b", "a"}), .boot = true},
     .out = "brenk-boot: b stopped\nbrenk-boot: a stopped\nbrenk-boot: z stopped\nbrenk-boot: x stopped\n",
     .check = afterIs("0\ndown b\nT brenk-boot: b stopped\ndown a\nT brenk-boot: a stopped\n")},
    // A down past its share runs on while the next begins; it is killed with its group
    // when the grace is spent.
    {.name = "hanging_down_runs_on_until_the_grace_is_spent", .args = {"--grace", "3", "stop"},
     .box = {.files = all({says("a"), service("hang", "true", "echo hanging; sleep 100"), says("b"),
                           {{rc, "SERVICES=\"a hang b\"\n"}}}),
             .after = "pgrep -c 'sleep 100' || true; " + logsOf({"hang"}), .boot = true},
     .out = "brenk-boot: b stopped\nbrenk-boot: a stopped\nbrenk-boot: hang failed to stop: timed out after 3 s\n",
     .status = 1, .check = afterIs("0\nhanging\nT brenk-boot: hang failed to stop: timed out after 3 s\n")},
    {.name = "failing_down_told", .args = {"stop"},
     .box = {.files = all({service("a", "true", "exit 4"), says("b"), {{rc, "SERVICES=\"a b\"\n"}}}),
             .after = logsOf({"a"}), .boot = true},
     .out = "brenk-boot: b stopped\nbrenk-boot: a failed to stop: exit status 4\n", .status = 1,
     .check = afterIs("T brenk-boot: a failed to stop: exit status 4\n")},
};
// With the list "a hang b" the downs begin in the order b, hang, a. The line about hang still
// comes last, because its failure is known only when the 3 s are spent, and a has stopped by then.
// Its log holds "hanging" once, and the count of 0 shows that its sleep 100 was killed with it.
// One failed down makes the status 1 but keeps no other service from being stopped.
CASE_TABLE(BootStop, stop);

// A service that ran and then died is started again at once; one that ends right after its up
// waits 1, 2, then 4 s, doubling each time. The cause, as in "killed by signal 9", is told where
// brenk-boot started the daemon itself. After a start by brenk, as in admins_word_holds, the line
// says just "stopped running", since a process's end status goes to its parent alone. A stop by
// brenk is not answered with a respawn, and a deleted service is dropped from the watch.
const std::vector<Case> run = {
    {.name = "respawn_after_kill_9", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("respawn_after_kill_9"), .seconds = 20},
     .out = std::nullopt,
     .check = afterIs("status 0\nbrenk-boot: web started\nbrenk-boot: web runs; watched for respawn\n"
                      "brenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: web started\nbrenk-boot: web runs; watched for respawn\nbrenk-boot: web stopped\n"
                      "nothing left\n")},
    {.name = "respawn_backs_off", .args = {"h"},
     .box = {.files = all({daemon("crash", true, "sleep 0.5; exit 1"), {{rc, "SERVICES=crash\n"}}}),
             .after = bootRow("respawn_backs_off"), .seconds = 20},
     .out = std::nullopt,
     .check = afterIs("status 0\nbrenk-boot: crash ended at once after its up script; starting it again in 1 s (respawn 1)\n"
                      "brenk-boot: crash ended at once after its up script; starting it again in 2 s (respawn 2)\n"
                      "brenk-boot: crash ended at once after its up script; starting it again in 4 s (respawn 3)\n")},
    {.name = "admins_word_holds", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("admins_word_holds"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("  active: inactive\nbrenk: web deleted\nstatus 0\nbrenk-boot: web started\n"
                      "brenk-boot: web runs; watched for respawn\nbrenk-boot: web stopped by brenk; not respawned\n"
                      "brenk-boot: web runs; watched for respawn\n"
                      "brenk-boot: web stopped running; starting it again (respawn 1)\n"
                      "brenk-boot: web started\nbrenk-boot: web runs; watched for respawn\n"
                      "brenk-boot: web is gone; no longer watched\n")},
    {.name = "no_second_copy", .args = {"h"},
     .box = {.files = all({service("web", startBg("sleep 1000 > /dev/null 2>&1")), {{"/etc/sv/web/respawn", ""}, {rc, "SERVICES=web\n"}}}),
             .after = bootRow("no_second_copy"), .seconds = 20, .cgroups = Cgroups::readOnly},
     .out = std::nullopt,
     .check = afterIs("copies: 1\nstatus 0\ntold it does not read as running\n" + noCgroup + "brenk-boot: web started\n"
                      "brenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: web started\nbrenk-boot: web stopped\n0\n")},
    {.name = "no_zombie", .args = {"h"},
     .box = {.files = all({service("web", "for i in $(seq 50); do (sleep 0.2 &); done"), {{rc, "SERVICES=web\n"}}}),
             .after = bootRow("no_zombie"), .seconds = 20},
     .out = std::nullopt, .check = afterIs("zombies: 0\nstatus 0\n")},
    {.name = "ready_and_respawn_metrics", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("ready_and_respawn_metrics"),
             .seconds = 20},
     .out = std::nullopt,
     .check = afterIs("brenk_boot_supervising 0\n"
                      "brenk_service_respawns_total{service=\"web\"} 1\nbrenk_boot_supervising 1\n"
                      "status 0\nREADY=1\nSTOPPING=1\nbrenk_boot_supervising 0\n")},
    {.name = "killed_brenk_boot_supervises_no_more", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}),
             .after = bootRow("killed_brenk_boot_supervises_no_more"), .seconds = 20},
     .out = std::nullopt,
     .check = afterIs("brenk_boot_supervising 1\nbrenk_boot_supervising 0\nrecord left\nbrenk_boot_supervising 0\n"
                      "brenk_boot_supervising 1\n")},
    {.name = "log_cut_while_running", .args = {"h"},
     .box = {.files = all({service("chatty", "/etc/sv/chatty/run >> /var/log/sv/chatty.log 2>&1 &"),
                           {script("/etc/sv/chatty/run", "i=0; while :; do echo \"line $i of a chatty daemon\"; i=$((i + 1)); "
                                                         "[ $((i % 100)) = 0 ] && sleep 0.1; done")},
                           {{rc, "SERVICES=chatty\nLOG_SIZE=4096\n"}}}),
             .after = bootRow("log_cut_while_running"), .seconds = 40},
     .out = std::nullopt, .check = afterIs("grew 1, cut 1\nstatus 0\n")},
    {.name = "as_pid1_stops_on_sigterm", .args = {"h"},
     .box = {.files = all({daemon("a"), daemon("b"), {{rc, "SERVICES=\"a b\"\n"}}}),
             .after = bootRow("boot_as_pid1_stops_on_sigterm"), .seconds = 20},
     .out = std::nullopt,
     .check = afterIs("status 0\nbrenk-boot: a started\nbrenk-boot: b started\nbrenk-boot: b stopped\nbrenk-boot: a stopped\n"
                      "nothing left\n")},
};
// In no_zombie the up leaves 50 orphans that end after 0.2 s; they fall to brenk-boot, which has
// to reap them, or they would be counted as zombies. In log_cut_while_running the daemon opens its
// log with ">>": each write goes to the current end of the file, so after a cut it goes on from
// there. With a plain ">" it would write at its old offset and leave a hole before it.
CASE_TABLE(BootRun, run);

// A service whose up starts /etc/sv/NAME/run away from itself, which keeps its pid in
// /run/NAME.pid, and whose down signals that pid and waits until it has ended.
std::vector<File> pidDaemon(const std::string& name, const std::string& run, bool wait = true) {
    // The pid file is the link between two of the scripts: the run writes it and the down reads
    // it. For name w it is /run/w.pid.
    std::string dir = "/etc/sv/" + name, pid = "/run/" + name + ".pid";
    // The run notes its pid before anything else, and an exec keeps the pid, so the down still
    // finds a daemon whose command line no longer names /etc/sv, as after "exec sleep 1000" in
    // late_exec. "kill -0" sends nothing and just asks whether the pid exists. It also succeeds
    // for a zombie, so a waiting down returns only after the daemon has been reaped. With wait
    // false the down returns right after the signal, while the daemon may still be ending.
    return {
        script(dir + "/up", "(" + dir + "/run > /dev/null 2>&1 &)"),
        script(dir + "/down", "p=$(cat " + pid + "); kill $p" +
                                  (wait ? "; while kill -0 $p 2>/dev/null; do sleep 0.02; done" : "")),
        script(dir + "/run", "echo $$ > " + pid + "\n" + run),
        {dir + "/respawn", ""},
    };
}

// The files of a service kept in /etc/proto, for a row to copy into /etc/sv as an admin
// makes a service.
std::vector<File> madeLater(std::vector<File> files) {
    // "/etc/sv/" is 8 characters long, so /etc/sv/nw/up becomes /etc/proto/nw/up. The path is not
    // checked: each one given must begin with /etc/sv/, which rules out lists that hold the rc
    // file. The contents are left alone; the scripts still name /etc/sv/nw/run and so work once
    // they are copied there.
    for (File& f : files) f.path.replace(0, 8, "/etc/proto/");
    return files;
}

// mc, whose up starts its daemon as start-memcached does: a child leading a session of its
// own forks it, writes its pid file and exits.
std::vector<File> doubleForker() {
    // The up returns at once because of its trailing "&", perhaps before the daemon exists. The
    // shell that setsid runs then leaves "sleep 1000" behind as an orphan in a session whose
    // leader has gone, and nothing in its command line names mc. A look in between could take the
    // end of that short-lived shell for the end of the service; double_fork_at_start boots 20
    // times and expects that in none of them. The rc file is part of the list, so a row needs
    // nothing else.
    return {script("/etc/sv/mc/up", "setsid sh -c 'sleep 1000 & echo $! > /run/mc.pid' < /dev/null > /dev/null 2>&1 &"),
            script("/etc/sv/mc/down", "kill $(cat /run/mc.pid)"),
            {"/etc/sv/mc/respawn", ""},
            {rc, "SERVICES=mc\n"}};
}

// mc, memcached started by Debian's own start-memcached (a setsid child forks the daemon,
// writes its pid file and exits), on a free port of 127.0.0.1.
std::vector<File> startMemcached() {
    // Binding to port 0 makes the kernel choose a free port, and the socket is closed when python
    // ends, so memcached can bind to it. The settings are written anew at each start, so a respawn
    // may get another port. "--" keeps printf from taking the leading "-p" of its format for an
    // option. In the settings "-U 0" turns UDP off and "-m 16" bounds the cache to 16 MB. The exec
    // makes start-memcached's exit status that of the up.
    return {script("/etc/sv/mc/up",
                   "port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind((\"127.0.0.1\", 0)); "
                   "print(s.getsockname()[1])')\n"
                   "printf -- '-p %s\\n-l 127.0.0.1\\n-U 0\\n-u memcache\\n-m 16\\n' \"$port\" > /run/mc.conf\n"
                   "exec /usr/share/memcached/scripts/start-memcached /run/mc.conf /run/mc.pid"),
            script("/etc/sv/mc/down", "kill $(cat /run/mc.pid)"),
            {"/etc/sv/mc/respawn", ""},
            {rc, "SERVICES=mc\n"}};
}

// many, whose up leaves n processes in its cgroup, its boot list and its respawn file.
std::vector<File> many(int n) {
    // The loop counts from 0 to n - 1, so n sleeps are left in the background when the up ends. No
    // down is given here: ending all of them within the grace is the work of the stop itself,
    // which the rows ask for 1100 and for 10000 processes.
    return {script("/etc/sv/many/up", "i=0; while [ $i -lt " + std::to_string(n) + " ]; do sleep 1000 & i=$((i + 1)); done"),
            {"/etc/sv/many/respawn", ""},
            {rc, "SERVICES=many\n"}};
}

// ssh, whose up starts a listener away from itself; the listener forks a session of its
// own (its PID appended to /run/sessions) and stays; its down stops the listener alone.
// keep gives it /etc/sv/ssh/keep-children.
std::vector<File> listener(bool keep) {
    // Both shells write $$ and then exec, so the pids they note are those of the sleeps that stay.
    // The $$ of the session is in single quotes and is expanded by the inner shell, not by the
    // listener. /run/sessions is appended to, so after a respawn the first session's pid is still
    // there to be looked at, while /run/listener.pid names just the latest listener. The session
    // sleeps 1000 and the listener 2000, which tells them apart in a list of processes.
    std::vector<File> f = {script("/etc/sv/ssh/up", "(setsid /etc/sv/ssh/listen > /dev/null 2>&1 < /dev/null &)"),
                           script("/etc/sv/ssh/down", "kill $(cat /run/listener.pid)"),
                           script("/etc/sv/ssh/listen", "setsid sh -c 'echo $$ >> /run/sessions; exec sleep 1000' < /dev/null &\n"
                                                        "echo $$ > /run/listener.pid\nexec sleep 2000"),
                           {"/etc/sv/ssh/respawn", ""},
                           {rc, "SERVICES=ssh\n"}};
    // This empty file is the one difference between the two kinds of row. With it, the first
    // session outlives the listener's death, the respawns and even the stop; without it, the
    // session has ended after the listener was killed.
    if (keep) f.push_back({"/etc/sv/ssh/keep-children", ""});
    return f;
}

// A service whose down stops its daemon, a shell loop, and leaves the loop's sleep.
std::vector<File> leavesAChild(const std::string& name) {
    // Unlike the default run, this one has no trap and keeps its sleep in the foreground. SIGTERM
    // ends the shell by itself, and the sleep, which got no signal, lives on as an orphan.
    std::vector<File> f = daemon(name, true, "while :; do sleep 1000; done");
    // f[1] is the down in daemon's order. The pattern finds the shell but not its child, whose
    // command line is just "sleep 1000". The pgrep loop of daemon's down is left out as well, so
    // this one returns right after the signal, with the child still in the service's cgroup.
    f[1] = script("/etc/sv/" + name + "/down", "pkill -f '^/bin/sh /etc/sv/" + name + "/run'");
    return f;
}

// A service whose daemon takes a second to end cleanly after SIGTERM, and says so.
std::vector<File> cleanStopper(const std::string& name, const std::string& secs = "1") {
    // The trap is in single quotes, so $p is read when SIGTERM comes, by which time it is set. The
    // shell sits in wait, which a signal interrupts at once. The "clean" line is written after the
    // pause of secs, so a daemon killed before that leaves none, and the lines in /run/clean count
    // the clean ends. pidDaemon's down waits for the daemon and so lasts about secs too.
    return pidDaemon(name, "trap 'kill $p; sleep " + secs + "; echo clean " + name + " >> /run/clean; exit 0' TERM\n"
                           "sleep 1000 & p=$!\nwait $p");
}

// The same, its down noting in /run/downs that it began.
std::vector<File> notedStopper(const std::string& name, const std::string& secs) {
    // secs is handed on as text for the shell's sleep; "0" makes a daemon that ends at once but
    // still writes its "clean" line.
    std::vector<File> f = cleanStopper(name, secs);
    // One of the four paths ends with "/down". Its first line, the interpreter's, is cut off
    // because script() is called again to make the file. The note goes before the old commands, so
    // /run/downs shows the order in which the downs began, not that in which they ended. Should a
    // content have no newline, find gives npos, npos + 1 wraps to 0 and the whole content is kept.
    for (File& x : f)
        if (x.path.ends_with("/down")) x = script(x.path, "echo " + name + " >> /run/downs\n" + x.content.substr(x.content.find('\n') + 1));
    return f;
}

// Ten services whose daemons end a second after SIGTERM, first in the boot list, then ten
// that end at once: stopped in reverse, the slow ones last.
std::vector<File> slowAndInstantStoppers() {
    // Files and boot list are built in the same loop, so each service made is also listed, once.
    std::vector<File> f;
    std::string list;
    // The order of the kinds is the order of the boot list: slow0 to slow9, then instant0 to
    // instant9. Since the stop goes backwards, it begins with instant9 and ends with slow0, which
    // is what slowAndInstantDowns spells out. Swapping the kinds or changing the count of 10 means
    // changing that string too.
    for (const char* kind : {"slow", "instant"})
        for (int i = 0; i < 10; i++) {
            // The kind and the number make names such as slow0 and instant9, each with a directory
            // and a pid file of its own.
            std::string name = kind + std::to_string(i);
            // The comparison goes through a std::string because kind is a const char*: == on two
            // of those would compare addresses, not text.
            f = with(f, notedStopper(name, kind == std::string("slow") ? "1" : "0"));
            // The blank goes before each name but the first, so the list has none at either end:
            // "slow0 slow1", and so on.
            list += (list.empty() ? "" : " ") + name;
        }
    // The list is complete only after both loops, so the rc file is added last.
    return with(f, {{rc, "SERVICES=\"" + list + "\"\n"}});
}

// What slowAndInstantStoppers' downs note: the reverse of the boot list.
const std::string slowAndInstantDowns =
    "downs begun: instant9 instant8 instant7 instant6 instant5 instant4 instant3 instant2 instant1 instant0 "
    "slow9 slow8 slow7 slow6 slow5 slow4 slow3 slow2 slow1 slow0\n";

// Each of the ten downs lasts about a second, so one after another they need some 10 s. That fits
// into a grace of 15 s but not into one of 8 s, where an even share would be 0.8 s a service. With
// 8 s, ten clean ends are possible only if the downs overlap.
std::vector<File> tenCleanStoppers() {
    // The names are written out here and made again in the loop below; the two must agree, or a
    // service would be missing from the boot list.
    std::vector<File> f = {{rc, "SERVICES=\"s0 s1 s2 s3 s4 s5 s6 s7 s8 s9\"\n"}};
    // The default of one second is taken here, and the downs are not noted: these rows ask how
    // many daemons ended cleanly, not in which order.
    for (int i = 0; i < 10; i++) f = with(f, cleanStopper("s" + std::to_string(i)));
    return f;
}

// A check that "clean: N" of the output is at least least, and the rest is want.
std::function<void(const Result&)> cleanAtLeast(int least, const std::string& want) {
    // The values are captured by copy because the check is called long after cleanAtLeast has
    // returned and its parameters have gone.
    return [=](const Result& r) {
        // The first "clean: " counts, so want must not hold that text itself; "downs begun: " does
        // not.
        size_t at = r.after.find("clean: ");
        // An ASSERT, not an EXPECT: with npos the lines below would read from a wrong place. It
        // leaves the lambda by a plain return, which is why the lambda must return void.
        ASSERT_NE(std::string::npos, at) << r.after;
        // "clean: " is 7 characters long, so the number begins at at + 7; atoi stops at the first
        // character that is not a digit. For "clean: 10" and a least of 10 the check passes, and
        // for "clean: 9" it fails and shows the whole output.
        EXPECT_GE(atoi(r.after.c_str() + at + 7), least) << r.after;
        // What stands before the mark is compared exactly; the number itself may be higher than
        // least without failing.
        EXPECT_EQ(want, r.after.substr(0, at)) << r.after;
    };
}

// The second row of a case that needs a second user: nobody.
const std::string nobody = "a process of user nobody";

// late_exec and argv_rewritten_by_a_daemon_of_nobody run with a read-only cgroup2, where a daemon
// is known by its command line until it changes that: after 2 s by an exec, or after 1 s by perl
// setting $0. Its pid stays the same, so it must still be followed, with one copy running. In
// scripts_get_no_notify_socket the "-" in ${NOTIFY_SOCKET-unset} has no colon, so an empty
// variable would not pass for an unset one.
const std::vector<Case> supervision = {
    {.name = "late_exec", .args = {"h"},
     .box = {.files = all({pidDaemon("web", "sleep 2\nexec sleep 1000"), {{rc, "SERVICES=web\n"}}}),
             .after = bootRow("late_exec"), .seconds = 30, .cgroups = Cgroups::readOnly},
     .out = std::nullopt, .check = afterIs("1\nstatus 0\n1\nnothing left\n")},
    {.name = "argv_rewritten_by_a_daemon_of_nobody", .args = {"h"},
     .box = {.files = all({service("web", "(setpriv --reuid=nobody --regid=nogroup --clear-groups /etc/sv/web/run "
                                          "> /dev/null 2>&1 &)"),
                           {script("/etc/sv/web/run", "sleep 1\nexec perl -e '$0 = \"web: serving\"; sleep 1000'"),
                            {"/etc/sv/web/respawn", ""}, {rc, "SERVICES=web\n"}}}),
             .after = bootRow("argv_rewritten_by_a_daemon_of_nobody"), .seconds = 30, .cgroups = Cgroups::readOnly},
     .out = std::nullopt, .check = afterIs("1\nstatus 0\n1\nnothing left\n"), .rootOnly = nobody},
    {.name = "restarts_of_the_nginx_example", .args = {"h"},
     .box = {.after = bootRow("restarts_of_the_nginx_example"), .seconds = 110},
     .out = std::nullopt, .check = afterIs("masters at most: 1\nstatus 0\n0\nnothing left\n"),
     .rootOnly = "nginx's workers change to a user of their own"},
    {.name = "down_that_returns_before_the_daemon_ends", .args = {"h"},
     .box = {.files = all({pidDaemon("w", "trap 'sleep 0.3; exit 0' TERM\nwhile :; do sleep 0.05; done", false),
                           {{rc, "SERVICES=w\n"}}}),
             .after = bootRow("down_that_returns_before_the_daemon_ends"), .seconds = 60},
     .out = std::nullopt, .check = afterIs("1\nstatus 0\n0\n")},
    {.name = "transient_failure_that_goes_away", .args = {"h"},
     .box = {.files = all({pidDaemon("db", "[ -e /run/db.blocked ] && exit 1\nwhile :; do sleep 1; done"), {{rc, "SERVICES=db\n"}}}),
             .after = bootRow("transient_failure_that_goes_away"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("status 0\nbrenk-boot: db started\n"
                      "brenk-boot: db ended at once after its up script; starting it again in 1 s (respawn 1)\n"
                      "brenk-boot: db started\n"
                      "brenk-boot: db ended at once after its up script; starting it again in 2 s (respawn 2)\n"
                      "brenk-boot: db started\nbrenk-boot: db stopped\n")},
    {.name = "up_failing_at_boot_until_fixed", .args = {"h"},
     .box = {.files = all({daemon("ng"),
                           {script("/etc/sv/ng/up", "[ -e /run/ng.bad ] && { echo 'ng: bad directive'; exit 1; }\n"
                                                    "(/etc/sv/ng/run > /dev/null 2>&1 &)"),
                            {rc, "SERVICES=ng\n"}}}),
             .after = bootRow("up_failing_at_boot_until_fixed"), .seconds = 40},
     .out = std::nullopt,
     .check = afterIs("status 0\n"
                      "brenk-boot: ng failed to start: exit status 1; starting it again in 1 s (respawn 1)\n"
                      "brenk-boot: ng failed to start: exit status 1; starting it again in 2 s (respawn 2)\n"
                      "brenk-boot: ng started\n"
                      "brenk-boot: ng stopped running (killed by signal 9); starting it again in 2 s (respawn 3)\n"
                      "brenk-boot: ng started\nbrenk-boot: ng stopped\n"
                      // brenk l shows why it failed, beside our lines, stamped.
                      "ng: bad directive\n"
                      "T brenk-boot: ng failed to start: exit status 1; starting it again in 1 s (respawn 1)\n"
                      "ng: bad directive\n"
                      "T brenk-boot: ng failed to start: exit status 1; starting it again in 2 s (respawn 2)\n"
                      "T brenk-boot: ng started\n"
                      "T brenk-boot: ng runs; watched for respawn\n"
                      "T brenk-boot: ng stopped running (killed by signal 9); starting it again in 2 s (respawn 3)\n"
                      "T brenk-boot: ng started\n"
                      "T brenk-boot: ng runs; watched for respawn\n"
                      "T brenk-boot: ng stopped\n")},
    {.name = "log_growth_counted_from_what_was_cut", .args = {"h"},
     .box = {.files = all({{script("/etc/sv/chatty/up", "(/etc/sv/chatty/run &)"),
                            script("/etc/sv/chatty/run", "i=0\nwhile [ $i -lt 100 ]; do head -c 999 /dev/zero | tr '\\0' x; "
                                                         "echo; i=$((i + 1)); sleep 0.01; done\n: > /run/chatty.done\n"
                                                         "exec sleep 1000"),
                            {"/etc/sv/chatty/respawn", ""}, {rc, "SERVICES=chatty\nLOG_SIZE=4096\n"}}}),
             .after = bootRow("log_growth_counted_from_what_was_cut"), .seconds = 40},
     .out = std::nullopt, .check = afterIs("cut: yes\nwritten within 10%: yes\nstatus 0\n")},
    {.name = "service_made_while_running", .args = {"h"},
     .box = {.files = all({daemon("web"), madeLater(daemon("nw")), {{rc, "SERVICES=web\n"}}}),
             .after = bootRow("service_made_while_running"), .seconds = 40},
     .out = std::nullopt,
     .check = afterIs("brenk: nw enabled\nstatus 0\nbrenk-boot: nw runs; watched for respawn\n"
                      "brenk-boot: nw stopped running; starting it again (respawn 1)\n"
                      "brenk-boot: nw started\nbrenk-boot: nw runs; watched for respawn\nbrenk-boot: nw stopped\n")},
    {.name = "pids_wrap_after_4500_orphans", .args = {"h"},
     .box = {.files = all({daemon("web"), service("orphans", IDLE_BINARY " --ended 4500"),
                           {{rc, "SERVICES=\"orphans web\"\n"}}}),
             .after = bootRow("pids_wrap_after_4500_orphans"), .seconds = 300},
     .out = std::nullopt, .check = afterIs("bystander alive\nstatus 0\n0\n")},
    {.name = "sigterm_during_a_hanging_up", .args = {"h"},
     .box = {.files = all({daemon("web"), service("hang", "sleep 100"), {{rc, "SERVICES=\"web hang\"\n"}}}),
             .after = bootRow("sigterm_during_a_hanging_up"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("status 0\nwithin the grace: 1\nbrenk-boot: web started\n"
                      "brenk-boot: hang failed to start: killed by signal 9\nbrenk-boot: web stopped\nnothing left\n")},
    {.name = "death_during_a_hanging_up", .args = {"h"},
     .box = {.files = all({daemon("web"), service("hang", "sleep 100"), {{rc, "SERVICES=\"web hang\"\n"}}}),
             .after = bootRow("death_during_a_hanging_up"), .seconds = 30},
     .out = std::nullopt, .check = afterIs("hang's up still runs\nstatus 0\n2\n")},
    {.name = "output_a_pipe_nobody_reads", .args = {"h"},
     .box = {.files = all({daemon("web"), daemon("chatty", false, "while :; do echo chatty chatty chatty; done"),
                           {{"/etc/sv/chatty/up", "#!/bin/sh\n(/etc/sv/chatty/run &)\n", 0755}, {rc, "SERVICES=\"web chatty\"\n"}}}),
             .after = bootRow("output_a_pipe_nobody_reads"), .seconds = 40},
     .out = std::nullopt, .check = afterIs("respawned\nstatus 0\nnothing left\n")},
    {.name = "log_size_raised_while_running", .args = {"h"},
     .box = {.files = all({service("chatty", "/etc/sv/chatty/run >> /var/log/sv/chatty.log 2>&1 &"),
                           {script("/etc/sv/chatty/run", "i=0; while :; do echo \"line $i of a chatty daemon\"; i=$((i + 1)); "
                                                         "[ $((i % 200)) = 0 ] && sleep 0.1; done")},
                           {{rc, "SERVICES=chatty\nLOG_SIZE=4096\n"}}}),
             .after = bootRow("log_size_raised_while_running"), .seconds = 60},
     .out = std::nullopt, .check = afterIs("grows past the old bound\ncut 1, within the new bound: 1\nstatus 0\n")},
    {.name = "no_inotify_instance", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("no_inotify_instance"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("status 0\nbrenk-boot: no inotify to be had (inotify: too many open files); looking every second "
                      "instead\nbrenk-boot: web started\nbrenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: web started\nbrenk-boot: web stopped\n")},
    {.name = "full_run", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("full_run"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("status 0\nbrenk-boot: no room in /run/brenk (open /run/brenk: no space left on device); going on "
                      "without its locks\nbrenk-boot: web started\n"
                      "brenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\nbrenk-boot: web started\n"
                      "brenk-boot: web stopped\n")},
    {.name = "full_run_blocks_no_admin_command", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("full_run_blocks_no_admin_command"),
             .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("-: status 0\n+: status 0\nstatus 0\nbrenk-boot: web started\n"
                      "brenk-boot: web stopped by brenk; not respawned\nbrenk-boot: web stopped\n")},
    {.name = "respawn_count_kept_through_a_full_run", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("respawn_count_kept_through_a_full_run"),
             .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("full: brenk_service_respawns_total{service=\"web\"} 0\n"
                      "with room: brenk_service_respawns_total{service=\"web\"} 1\nstatus 0\n"
                      "brenk-boot: web started\nbrenk-boot: web runs; watched for respawn\n"
                      "brenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: web started\nbrenk-boot: web runs; watched for respawn\nbrenk-boot: web stopped\n")},
    {.name = "killed_and_started_again", .args = {"h"},
     .box = {.files = all({daemon("a"), daemon("b"), {{rc, "SERVICES=\"a b\"\n"}}}),
             .after = bootRow("killed_and_started_again"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("copies of a: 1, of b: 0\nstatus 0\nbrenk-boot: a already running\nbrenk-boot: a runs; watched for respawn\n"
                      "brenk-boot: b held down by brenk; not started\nbrenk-boot: a stopped running; starting it again "
                      "(respawn 1)\nbrenk-boot: a started\nbrenk-boot: a runs; watched for respawn\nbrenk-boot: b stopped\n"
                      "brenk-boot: a stopped\n")},
    {.name = "gone_before_its_turn_in_the_boot_list", .args = {"h"},
     .box = {.files = all({service("slow", "touch /run/slow-began; while [ ! -e /run/go ]; do sleep 0.01; done"),
                           daemon("web"), {{rc, "SERVICES=\"slow web\"\n"}}}),
             .after = bootRow("gone_before_its_turn_in_the_boot_list"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("copies of web: 1\nstatus 0\nbrenk-boot: slow started\nbrenk-boot: web started\n"
                      "brenk-boot: web runs; watched for respawn\nbrenk-boot: web stopped\n")},
    {.name = "fake_processes_of_nobody", .args = {"h"},
     .box = {.files = all({daemon("v", false), daemon("w"), {{rc, "SERVICES=\"v w\"\n"}}}),
             .after = bootRow("fake_processes_of_nobody"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("  active: inactive\nstatus 0\nbrenk-boot: v started\nbrenk-boot: w started\n"
                      "brenk-boot: w stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: w started\nbrenk-boot: w stopped\nbrenk-boot: v stopped\n2\n"),
     .rootOnly = nobody},
    {.name = "ten_clean_stops_in_a_long_grace", .args = {"h"},
     .box = {.files = tenCleanStoppers(), .after = bootRow("ten_clean_stops") + " 15", .seconds = 60},
     .out = std::nullopt, .check = cleanAtLeast(10, "status 0\nwithin the grace: 1\n")},
    // Ten downs of a second each need more than their even share of 8 s: each runs on
    // while the next begins.
    {.name = "ten_clean_stops_in_the_default_grace", .args = {"h"},
     .box = {.files = tenCleanStoppers(), .after = bootRow("ten_clean_stops") + " 8", .seconds = 60},
     .out = std::nullopt, .check = cleanAtLeast(10, "status 0\nwithin the grace: 1\n")},
    {.name = "ten_instant_downs_and_ten_of_a_second_in_the_default_grace", .args = {"h"},
     .box = {.files = slowAndInstantStoppers(), .after = bootRow("ten_clean_stops") + " 8", .seconds = 60},
     .out = std::nullopt, .check = cleanAtLeast(20, "status 0\nwithin the grace: 1\n" + slowAndInstantDowns)},
    {.name = "ten_instant_downs_and_ten_of_a_second_in_a_grace_of_15_s", .args = {"h"},
     .box = {.files = slowAndInstantStoppers(), .after = bootRow("ten_clean_stops") + " 15 10.5", .seconds = 60},
     .out = std::nullopt, .check = cleanAtLeast(20, "status 0\nwithin the grace: 1\nwithin 10.5 s: 1\n" + slowAndInstantDowns)},
    {.name = "scripts_get_no_notify_socket", .args = {"start"},
     .box = {.files = all({service("web", "echo \"notify ${NOTIFY_SOCKET-unset}\""), {{rc, "SERVICES=web\n"}}}),
             .after = "head -1 /var/log/sv/web.log", .env = {"NOTIFY_SOCKET=/run/notify"}, .boot = true},
     .out = "brenk-boot: web started\n", .check = afterIs("notify unset\n")},
    {.name = "wanted_down_for_the_metrics", .args = {"h"},
     .box = {.files = daemon("web"),
             .after = "m() { $BRENK_METRICS | grep '^brenk_service_wanted_down{'; }; $BRENK + web; m; $BRENK - web; m; "
                      "$BRENK + web; m; $BRENK - web"},
     .out = std::nullopt,
     .check = afterIs("brenk_service_wanted_down{service=\"web\"} 0\nbrenk_service_wanted_down{service=\"web\"} 1\n"
                      "brenk_service_wanted_down{service=\"web\"} 0\n")},
};
// The waits double with failures in a row: 1 s, then 2 s. In up_failing_at_boot_until_fixed the
// kill soon after the first good start still waits 2 s as respawn 3, so one start does not clear
// the count at once. For the twenty stoppers an even share of 15 s is 0.75 s, less than a slow one
// takes. The ten slow ones need about 10 s one after another and the instant ones next to nothing,
// hence the bound of 10.5 s.
CASE_TABLE(BootSupervision, supervision);

// Services told by their cgroups: daemons that hide from their command lines, the stop
// that leaves nothing, the place under systemd, brenk d, and where none may be written.
const std::string detached = "(setsid bash -c 'exec -a \"web: serving\" sleep 1000' > /dev/null 2>&1 < /dev/null &)";
// Until the detached daemon has its new title: before, the up's fork that becomes it still
// runs from /etc/sv/web.
const std::string untilServing =
    "i=0; until pgrep -f '^web: serving' > /dev/null || [ $i -ge 3000 ]; do sleep 0.01; i=$((i + 1)); done; ";
// Two deaths of ssh's listener, each respawned, and its first session left running.
const std::string keptSessions =
    "the first session lives\nstatus 0\nand lives on after the stop\nbrenk-boot: ssh started\n"
    "brenk-boot: ssh runs; watched for respawn\n"
    "brenk-boot: ssh stopped running (killed by signal 9); starting it again (respawn 1)\n"
    "brenk-boot: ssh started\nbrenk-boot: ssh runs; watched for respawn\n"
    "brenk-boot: ssh stopped running (killed by signal 9); starting it again (respawn 2)\n"
    "brenk-boot: ssh started\nbrenk-boot: ssh runs; watched for respawn\nbrenk-boot: ssh stopped\n";

// The detached daemon calls itself "web: serving", so nothing in its command line leads to
// /etc/sv. With a cgroup brenk finds it, tells it as running and starts no second copy. Where
// cgroup2 is read-only or missing, "brenk i" tells the same daemon as inactive, and the last two
// rows hold that as expected. brenk-boot run can still follow it there, being its parent once it
// is orphaned: detached_daemon_without_a_cgroup expects one copy and a respawn with the signal
// named.
const std::vector<Case> cgroups = {
    {.name = "detached_renamed_daemon", .args = {"h"},
     .box = {.files = all({service("web", detached), {{"/etc/sv/web/respawn", ""}, {rc, "SERVICES=web\n"}}}),
             .after = bootRow("detached_renamed_daemon"), .seconds = 40},
     .out = std::nullopt,
     .check = afterIs("  active: running\ncopies: 1\nstatus 0\nbrenk-boot: web already running\n"
                      "brenk-boot: web stopped running; starting it again (respawn 1)\nbrenk-boot: web started\n"
                      "brenk-boot: web stopped\nnothing left\nits cgroup removed\n")},
    {.name = "detached_daemon_without_a_cgroup", .args = {"h"},
     .box = {.files = all({service("web", detached), {{"/etc/sv/web/respawn", ""}, {rc, "SERVICES=web\n"}}}),
             .after = bootRow("detached_daemon_without_a_cgroup"), .seconds = 40, .cgroups = Cgroups::readOnly},
     .out = std::nullopt,
     .check = afterIs("copies: 1\ncopies: 1\nstatus 0\n" + noCgroup + "brenk-boot: web started\n"
                      "brenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: web started\nbrenk-boot: web stopped\nnothing left\n")},
    {.name = "full_stop_empties_every_cgroup", .args = {"h"},
     .box = {.files = all({service("a", "(setsid sh -c \"trap '' TERM; exec sleep 1000\" > /dev/null 2>&1 < /dev/null &)",
                                   "pkill -x sleep; exit 0"),
                           service("b", "(setsid sleep 1000 > /dev/null 2>&1 < /dev/null &)"), {{rc, "SERVICES=\"a b\"\n"}}}),
             .after = bootRow("full_stop_empties_every_cgroup"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("status 1\nbrenk-boot: a started\nbrenk-boot: b started\nbrenk-boot: b stopped\n"
                      "brenk-boot: a stopped\nbrenk-boot: the grace of 2 s is spent; killing what still runs from /etc/sv\n"
                      "0\n0\n")},
    {.name = "systemd_delegates_a_subtree", .args = {"h"},
     .box = {.files = all({service("a", detached), service("b", detached), {{rc, "SERVICES=a\n"}}}),
             .after = bootRow("systemd_delegates_a_subtree"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("/sys/fs/cgroup/system.slice/brenk.service/sv\nbrenk-boot in boot\n"
                      "/sys/fs/cgroup/system.slice/brenk.service/sv/a.service/cgroup.procs:1\n"
                      "/sys/fs/cgroup/system.slice/brenk.service/sv/b.service/cgroup.procs:1\nnothing at the root\n"
                      "status 0\n")},
    {.name = "start_while_the_unit_is_stopped", .args = {"h"},
     .box = {.files = all({service("a", detached, "pkill -f '^web: serving'; while pgrep -f '^web: serving'; do sleep 0.01; done"),
                           {{rc, "SERVICES=a\n"}}}),
             .after = bootRow("start_while_the_unit_is_stopped"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("1\n1\nnothing at the root\ncopies: 1\nstatus 0\n"
                      "brenk-boot: a ran outside its cgroup (started while brenk-boot did not run); moved into it\n"
                      "brenk-boot: a already running\nbrenk-boot: a stopped\nnothing left\n")},
    {.name = "delete_removes_its_cgroup", .args = {"h"},
     .box = {.files = service("web", detached, "pkill -f '^web: serving'; while pgrep -f '^web: serving'; do sleep 0.01; done"),
             .after = "$BRENK + web && $BRENK i web | grep active && $BRENK d web && "
                      "{ [ -e /sys/fs/cgroup/brenk/web.service ] || echo 'its cgroup removed'; }"},
     .out = std::nullopt, .check = afterIs("  active: running\nbrenk: web deleted\nits cgroup removed\n")},
    {.name = "downs_that_leave_a_child", .args = {"h"},
     .box = {.files = all({leavesAChild("a"), leavesAChild("b"), leavesAChild("c"), {{rc, "SERVICES=\"a b c\"\n"}}}),
             .after = bootRow("downs_that_leave_a_child"),
             .seconds = 40},
     .out = std::nullopt, .check = afterIs("status 0\nwithin half the grace: 1\n3\n0\nnothing left\n")},
    {.name = "cgroup_tree_shared_by_two_pid_namespaces", .args = {"h"},
     .box = {.files = all({daemon("zweb"), {{rc, "SERVICES=zweb\n"}}}), .after = bootRow("cgroup_tree_shared_by_two_pid_namespaces"),
             .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("  active: inactive\nstatus 0\nbrenk-boot: zweb started\nbrenk-boot: zweb stopped\nb's zweb lives\n")},
    {.name = "sessions_kept_by_keep_children", .args = {"h"},
     .box = {.files = listener(true), .after = bootRow("sessions_of_a_killed_listener"), .seconds = 60},
     .out = std::nullopt, .check = afterIs(keptSessions)},
    {.name = "sessions_kept_by_keep_children_read_only_cgroup2", .args = {"h"},
     .box = {.files = listener(true), .after = bootRow("sessions_of_a_killed_listener"), .seconds = 60,
             .cgroups = Cgroups::readOnly},
     .out = std::nullopt,
     .check = afterIs(keptSessions.substr(0, keptSessions.find("brenk-boot")) + noCgroup +
                      keptSessions.substr(keptSessions.find("brenk-boot")))},
    {.name = "sessions_ended_without_keep_children", .args = {"h"},
     .box = {.files = listener(false), .after = bootRow("sessions_of_a_killed_listener"), .seconds = 60},
     .out = std::nullopt,
     .check = afterIs("the first session ended\nstatus 0\nbrenk-boot: ssh started\nbrenk-boot: ssh runs; watched for respawn\n"
                      "brenk-boot: ssh stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: ssh started\nbrenk-boot: ssh runs; watched for respawn\n"
                      "brenk-boot: ssh stopped running (killed by signal 9); starting it again (respawn 2)\n"
                      "brenk-boot: ssh started\nbrenk-boot: ssh runs; watched for respawn\nbrenk-boot: ssh stopped\n")},
    {.name = "nginx_from_a_shell_without_a_cgroup", .args = {"h"},
     .box = {.after = bootRow("nginx_from_a_shell_without_a_cgroup"), .seconds = 90, .cgroups = Cgroups::readOnly},
     .out = std::nullopt,
     .check = afterIs("serves\nserves\na new master\nstatus 0\nnothing left\n" + noCgroup +
                      "brenk-boot: nginx stopped running; starting it again (respawn 1)\nbrenk-boot: nginx started\n"
                      "brenk-boot: nginx stopped\n"),
     .rootOnly = "nginx's workers change to a user of their own"},
    {.name = "group_number_reused_by_another_service", .args = {"h"},
     .box = {.files = all({service("web", "echo $$ > /run/web.up\n"
                                          "(setsid sh -c 'echo $$ > /run/web.daemon; exec sleep 1001' < /dev/null > /dev/null 2>&1 &)"),
                           service("b", "(/etc/sv/b/run < /dev/null > /dev/null 2>&1 &)", "pkill -f '^/bin/sh /etc/sv/b/run'"),
                           {script("/etc/sv/b/run", "sleep 1000 &\necho $! > /run/b.sleep\nwait"), {"/etc/sv/web/respawn", ""},
                            {rc, "SERVICES=web\n"}}}),
             .after = bootRow("group_number_reused_by_another_service"), .seconds = 40, .cgroups = Cgroups::readOnly},
     .out = std::nullopt,
     .check = afterIs("b's group has the number of web's up\nb's daemon lives\nstatus 0\n1\n")},
    {.name = "double_fork_at_start", .args = {"h"},
     .box = {.files = doubleForker(), .after = bootRow("double_fork_at_start"), .seconds = 150},
     .out = std::nullopt, .check = afterIs("boots with mc ended at once: 0 of 20\nnothing left\n")},
    {.name = "double_fork_at_start_read_only_cgroup2", .args = {"h"},
     .box = {.files = doubleForker(), .after = bootRow("double_fork_at_start"), .seconds = 150, .cgroups = Cgroups::readOnly},
     .out = std::nullopt, .check = afterIs("boots with mc ended at once: 0 of 20\nnothing left\n")},
    {.name = "debians_start_memcached", .args = {"h"},
     .box = {.files = startMemcached(), .after = bootRow("double_fork_at_start") + " ^/usr/bin/memcached", .seconds = 150},
     .out = std::nullopt, .check = afterIs("boots with mc ended at once: 0 of 20\nnothing left\n"),
     .rootOnly = "start-memcached wants root, memcached changes to user memcache"},
    {.name = "debians_start_memcached_read_only_cgroup2", .args = {"h"},
     .box = {.files = startMemcached(), .after = bootRow("double_fork_at_start") + " ^/usr/bin/memcached", .seconds = 150,
             .cgroups = Cgroups::readOnly},
     .out = std::nullopt, .check = afterIs("boots with mc ended at once: 0 of 20\nnothing left\n"),
     .rootOnly = "start-memcached wants root, memcached changes to user memcache"},
    {.name = "many_processes_in_one_service", .args = {"h"},
     .box = {.files = many(1100), .after = bootRow("many_processes_in_one_service") + " 1100", .seconds = 60},
     .out = std::nullopt,
     .check = afterIs("status 0\nwithin the grace: 1\nbrenk-boot: many started\nbrenk-boot: many stopped\nnothing left\n")},
    {.name = "ten_thousand_processes_in_one_service", .args = {"h"},
     .box = {.files = many(10000), .after = bootRow("many_processes_in_one_service") + " 10000", .seconds = 150},
     .out = std::nullopt,
     .check = afterIs("status 0\nwithin the grace: 1\nbrenk-boot: many started\nbrenk-boot: many stopped\nnothing left\n")},
    {.name = "frozen_cgroup", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}), .after = bootRow("frozen_cgroup"), .seconds = 60},
     .out = std::nullopt,
     .check = afterIs("brenk: web's cgroup is frozen\n+: status 1\nbrenk: web's cgroup is frozen\n-: status 1\n"
                      "brenk: web's cgroup is frozen\nr: status 1\nbrenk: web's cgroup is frozen\nd: status 1\n"
                      "status 1\nbrenk-boot: web started\n"
                      "brenk-boot: web stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: web failed to start: web's cgroup is frozen; starting it again in 2 s (respawn 2)\n"
                      "brenk-boot: web started\nbrenk-boot: web failed to stop: web's cgroup is frozen\n"
                      "brenk-boot: the grace of 2 s is spent; killing what still runs from /etc/sv\nnothing left\n")},
    {.name = "delete_of_a_service_that_outlives_its_down", .args = {"h"},
     .box = {.files = all({service("web", detached, "true"), {{rc, "SERVICES=web\n"}}}),
             .before = "$BRENK + web", .after = bootRow("delete_of_a_service_that_outlives_its_down"), .seconds = 40},
     .out = std::nullopt,
     .check = afterIs("brenk: web: its down left 1 process; it got SIGTERM\nbrenk: web deleted\nits cgroup removed\n"
                      "nothing left\nstatus 0\n")},
    // A down that finds no pid file (systemd's failed unit removed its directory) returns
    // 0 with the daemon still in the cgroup: brenk - stops it all the same, told, and a
    // later + starts one copy.
    {.name = "down_that_finds_no_pid_file", .args = {"h"},
     .box = {.files = service("web", detached, "[ -f /run/web.pid ] && kill \"$(cat /run/web.pid)\"; exit 0"),
             .after = "$BRENK + web && " + untilServing + "$BRENK - web; $BRENK i web | grep active; $BRENK + web && " +
                      untilServing + "echo \"copies: $(pgrep -fc '^web: serving')\""},
     .out = std::nullopt,
     .check = afterIs("brenk: web: its down left 1 process; it got SIGTERM\n  active: inactive\ncopies: 1\n")},
    {.name = "down_that_leaves_what_ignores_sigterm", .args = {"h"},
     .box = {.files = service("web", "(setsid sh -c \"trap '' TERM; exec sleep 1000\" > /dev/null 2>&1 < /dev/null &)", "true"),
             .after = "$BRENK + web && $BRENK - web; echo \"status $?\"; pgrep -x sleep || echo 'nothing left'", .seconds = 40},
     .out = std::nullopt,
     .check = afterIs("brenk: web: its down left 1 process; it got SIGTERM, then SIGKILL after 10 s\nstatus 0\nnothing left\n")},
    {.name = "read_only_cgroup2_tells_by_command_lines", .args = {"h"},
     .box = {.files = service("web", detached), .after = "$BRENK + web && " + untilServing + "$BRENK i web | grep active",
             .cgroups = Cgroups::readOnly},
     .out = std::nullopt, .check = afterIs("  active: inactive\n")},
    {.name = "no_cgroup2_tells_by_command_lines", .args = {"h"},
     .box = {.files = service("web", detached), .after = "$BRENK + web && " + untilServing + "$BRENK i web | grep active",
             .cgroups = Cgroups::none},
     .out = std::nullopt, .check = afterIs("  active: inactive\n")},
};
// A signal ignored by "trap '' TERM" stays ignored across exec, so those sleeps outlive SIGTERM
// and need SIGKILL: after 10 s for "brenk -", or when the grace of 2 s is spent in
// full_stop_empties_every_cgroup, which then ends with status 1. The read-only row of the kept
// sessions cuts keptSessions at its first "brenk-boot", where the shell's own lines end, and puts
// noCgroup there, since brenk-boot says that before anything else. untilServing gives up after
// 3000 looks of 10 ms, about 30 s.
CASE_TABLE(BootCgroups, cgroups);

// Values that change from run to run stand as letters: N, K, R, C and T. BOOT is the place in
// SERVICES: db is second of five, 2/5. gone is listed but has no service, and other is a service
// but not listed, so both show "-". The lines are not in boot order; listed services that are down
// or gone stand above those that run. The status is 1 while bad and gone are among those shown,
// and 0 for web and db alone.
const std::vector<Case> status = {
    {.name = "status_of_a_host", .args = {"h"},
     .box = {.files = all({daemon("web"), daemon("db", false), daemon("cache", false), daemon("other", false),
                           {script("/etc/sv/bad/up", "echo 'bad: no configuration'; exit 1"), {"/etc/sv/bad/respawn", ""}},
                           {{rc, "SERVICES=\"web db gone cache bad\"\nLOG_SIZE=2048\n"}}}),
             .after = bootRow("status_of_a_host"), .seconds = 30},
     .out = std::nullopt,
     .check = afterIs("brenk-boot: brenk-boot run does not run here: nothing respawns the services or cuts their logs\n"
                      "SERVICE  BOOT  STATE                       RESPAWN  RESPAWNS  LOG                      CPU\n"
                      "db       2/5   down                        no       -         none                     - -\n"
                      "bad      5/5   down                        yes      -         none                     - -\n"
                      "gone     -     no such service             -        -         -                        - -\n"
                      "other    -     down                        no       -         2.9 KiB of 2 KiB (over)  - -\n"
                      "web      1/5   running for Ns              yes      -         0 B of 2 KiB             - C\n"
                      "cache    4/5   stopped by an admin Ns ago  no       -         0 B of 2 KiB             - C\n"
                      "cpu: no rate yet (the first look keeps a sample; the next tells it)\n"
                      "status 1\n"
                      "brenk-boot: brenk-boot run supervises this host\n"
                      "SERVICE  BOOT  STATE                       RESPAWN  RESPAWNS                LOG               CPU\n"
                      "bad      5/5   down for Ns                 yes      K (K in Nm, flapping)  K B of 2 KiB    - C\n"
                      "gone     -     no such service             -        -                       -                 - -\n"
                      "web      1/5   running for Ns              yes      0                       114 B of 2 KiB    - C\n"
                      "db       2/5   running for Ns              no       0                       43 B of 2 KiB     - C\n"
                      "cache    4/5   stopped by an admin Ns ago  no       0                       70 B of 2 KiB     - -\n"
                      "other    -     down                        no       0                       2.9 KiB of 2 KiB  - -\n"
                      "cpu: no rate yet (the first look keeps a sample; the next tells it)\n"
                      "bad at T: failed to start: exit status 1; starting it again in K s (respawn K)\n"
                      "status 1\n"
                      "web      1/5   running for Ns              yes      0                       114 B of 2 KiB    R C\n"
                      "db       2/5   running for Ns              no       0                       43 B of 2 KiB     R C\n"
                      "status 0\n")},
};
// The log sizes follow from our own lines, each with a stamp of 20 characters. "brenk-boot: db
// started" and its newline make 23, so db has 43 B. web was running before: "already running"
// takes 52 and "runs; watched for respawn" 62, together 114 B. cache was stopped by an admin, and
// "held down by brenk; not started" takes 70 B. Changing the wording of one of these messages
// changes the numbers here.
CASE_TABLE(BootStatus, status);

// Just the beginning of the help is held to this text, by starts_with, so the rest of it may
// change without touching the row.
const std::string usage =
    "brenk-boot: starts the boot list, respawns, stops in order\n";

// A command line that cannot be understood ends with status 2 and a line on the error output; a
// refusal because of another brenk-boot ends with status 1. In one_run_at_a_time $! still names
// the first run, since the second one is in the foreground; the first is then ended by SIGTERM and
// must return 0. In no_stop_beside_a_run the count of 1 shows that the refused stop led to no
// second start of web.
const std::vector<Case> interface = {
    {.name = "bad_argument", .args = {"begin"}, .box = {.boot = true}, .status = 2,
     .err = "brenk-boot: unknown argument begin (brenk-boot -h -> help)\n"},
    {.name = "bad_seconds", .args = {"--timeout", "-1", "start"}, .box = {.boot = true}, .status = 2,
     .err = "brenk-boot: bad number of seconds: -1 (brenk-boot -h -> help)\n"},
    {.name = "seconds_missing", .args = {"--grace"}, .box = {.boot = true}, .status = 2,
     .err = "brenk-boot: --grace needs a number of seconds (brenk-boot -h -> help)\n"},
    {.name = "help", .args = {"-h"}, .box = {.boot = true}, .out = std::nullopt,
     .check = [](const Result& r) { EXPECT_TRUE(r.out.starts_with(usage)) << r.out; }},
    {.name = "one_run_at_a_time", .args = {"h"},
     .box = {.after = "$BRENK_BOOT run > /run/one.out & sleep 0.5; $BRENK_BOOT run; echo \"status $?\"; kill $!; wait $!; "
                      "echo \"first $?\""},
     .out = std::nullopt, .check = afterIs("brenk-boot: another brenk-boot runs\nstatus 1\nfirst 0\n")},
    {.name = "no_stop_beside_a_run", .args = {"h"},
     .box = {.files = all({daemon("web"), {{rc, "SERVICES=web\n"}}}),
             .after = ". " BRENK_SOURCE_DIR "/tests/sh/boot.sh; boot_run run; await 'web runs; watched for respawn'; "
                      "$BRENK_BOOT stop; echo \"stop $?\"; boot_term; grep -c started /run/boot.out"},
     .out = std::nullopt,
     .check = afterIs("brenk-boot: brenk-boot run supervises the services: it stops them on SIGTERM\nstop 1\nstatus 0\n1\n")},
    {.name = "lines_of_an_appended_log_carry_their_time", .args = {"h"},
     .box = {.files = all({service("web", "exit 0"), {{rc, "SERVICES=web\n"}}}),
             .after = "$BRENK_BOOT start >> /run/boot.log; $BRENK_BOOT start > /run/boot.out; cat /run/boot.log /run/boot.out"},
     .out = std::nullopt, .check = [](const Result& r) {
         // "2026-12-17 19:40:01 ": digits where the pattern has 9.
         std::string_view pattern = "9999-99-99 99:99:99 ", got = r.after;
         // Longer than the 20 characters of the pattern, so that each got[i] below is within the
         // text; a shorter output counts as not stamped.
         bool stamped = got.size() > pattern.size();
         // A 9 in the pattern stands for any digit, and the other characters must match as they
         // are, the blank at the end included. The loop ends at the first difference, since
         // stamped is part of its condition.
         for (size_t i = 0; stamped && i < pattern.size(); i++)
             stamped = pattern[i] == '9' ? got[i] >= '0' && got[i] <= '9' : got[i] == pattern[i];
         // EXPECT lets the comparison below run too, so a failure shows both the missing stamp and
         // the text.
         EXPECT_TRUE(stamped) << r.after;
         // The stamp is cut off only where it was found. The first line comes from the file opened
         // with ">>" and must be stamped; the second comes from the one opened with ">" and is
         // compared as it is, so a stamp there would fail. Both say "started" because web's up
         // exits at once and leaves nothing running that the second start could find.
         EXPECT_EQ(got.substr(stamped ? pattern.size() : 0), "brenk-boot: web started\nbrenk-boot: web started\n");
     }},
};
CASE_TABLE(BootInterface, interface);

}  // namespace
