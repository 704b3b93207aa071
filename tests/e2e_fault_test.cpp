// Faults and load: full and read-only file systems, kills, odd file kinds, concurrent
// edits, trims racing a writer, a crowded /proc.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

const std::string log = "/var/log/sv/web.log";

const std::string bigRc = "SERVICES=\"net web\"\n" + lines(200000);
const std::string hugeRc = "SERVICES=\"net\"\n" + lines(500000);

// Kills brenk e web at random moments, 200 times (or for 40 s), and checks after each run that
// rc.conf is one of its two contents.
const std::string killedToggles =
    "bash -c 'a=$(md5sum < /etc/rc.conf); cp /etc/rc.conf /var/log/a; $BRENK e web > /dev/null; "
    "b=$(md5sum < /etc/rc.conf); bad=0; olds=0; news=0; "
    "end=$((SECONDS + 40)); for i in $(seq 200); do $BRENK e web > /dev/null & p=$!; sleep 0.0$((RANDOM % 2))$((RANDOM % 10)); "
    "kill -9 $p 2>/dev/null; wait $p 2>/dev/null; c=$(md5sum < /etc/rc.conf); "
    "if [ \"$c\" = \"$a\" ]; then olds=$((olds+1)); elif [ \"$c\" = \"$b\" ]; then news=$((news+1)); "
    "else bad=$((bad+1)); fi; [ $SECONDS -ge $end ] && break; done; echo \"bad=$bad\"; echo \"states=$olds/$news\" >&2'";

// 25 services toggled in and 25 deleted, all at the same moment, in one rc.conf.
const std::string fiftyAtOnce =
    "list=; for i in $(seq 1 50); do mkdir -p /etc/sv/s$i && printf '#!/bin/sh\\n' > /etc/sv/s$i/up && "
    "chmod 755 /etc/sv/s$i/up; [ $i -gt 25 ] && list=\"$list s$i\"; done; echo \"SERVICES=\\\"$list\\\"\" > /etc/rc.conf; "
    "for i in $(seq 1 50); do if [ $i -le 25 ]; then $BRENK e s$i; else $BRENK d s$i; fi > /dev/null & done; wait; "
    "tr ' \"' '\\n\\n' < /etc/rc.conf | grep . | sort -V | tr '\\n' ' '; echo; ls /etc/sv | sort -V | tr '\\n' ' '";

std::string fiftyWant() {
    std::string names;
    for (int i = 1; i <= 25; i++) names += "s" + std::to_string(i) + " ";
    return "SERVICES= " + names + "\n" + names + "web ";
}

#ifdef BRENK_SANITIZED
#define TRIMS "200"  // a sanitized brenk takes some 80 ms to start
#else
#define TRIMS "1000"
#endif

// A writer appends numbered records as fast as it can while 1,000 trims run (fewer when
// 40 s are not enough for them, as on a busy machine); a copy of
// the log after each trim is checked: between its first line (where the cut falls) and
// its last (which the copy may catch half written), every line must be a whole record,
// in order. Records missing inside a copy were lost; how many goes to standard error.
const std::string trimsRacingWriter =
    "bash -c 'i=0; while :; do echo \"record $i\"; i=$((i+1)); done >> /var/log/sv/web.log & w=$!; "
    "end=$((SECONDS + 40)); for n in $(seq " TRIMS "); do $BRENK + web; { cat /var/log/sv/web.log; echo; echo END; } >> /var/log/copies; "
    "[ $SECONDS -ge $end ] && break; done; "
    "kill $w; awk '\\''"
    "/^END$/ { line = 0; held = 0; prev = -1; next } "
    "{ line++; if (held) check(last); last = $0; held = line > 1 } "
    "function check(s,   n) { if (s !~ /^record [0-9]+$/) { torn++; return } "
    "  n = substr(s, 8) + 0; if (prev >= 0 && n != prev + 1) { if (n < prev) order++; else for (k = prev + 1; k < n; k++) lost[k] = 1 } "
    "  prev = n; seen++ } "
    "END { c = 0; for (k in lost) c++; print \"torn=\" torn + 0 \" order=\" order + 0; "
    "  print \"records lost to trims racing a writer: \" c \" of \" seen \" checked\" > \"/dev/stderr\" }"
    "'\\'' /var/log/copies'";

// 10,000 idle processes, a few with command lines of 1 MiB (eight arguments of 128 KiB),
// one of them web's script when it runs.
std::string crowdedProc(bool webRuns) {
    std::string mib = "$(head -c 131000 /dev/zero | tr \"\\0\" x)";
    std::string args;
    for (int i = 0; i < 8; i++) args += " " + mib;
    return IDLE_BINARY " 10000; "
           "sh -c \"sleep 1000\" /etc/sv/web/fake" + args + " & " +
           "sleep 1000" + args + " /etc/sv/web/up 2>/dev/null & " +
           (webRuns ? "/etc/sv/web/run" + args + " & " : std::string()) + "sleep 0.5";
}

// Two trims of one 45 MB log at once, six times over (fewer when 40 s are not enough):
// each result must be exactly the last LOG_SIZE bytes.
const std::string twoTrims =
    "seq 1 6000000 > /var/log/src; tail -c 30000000 /var/log/src > /var/log/want; ok=0; n=0; end=$(($(date +%s) + 40)); "
    "for i in 1 2 3 4 5 6; do cp /var/log/src /var/log/sv/web.log; $BRENK + web & $BRENK + web & wait; n=$((n+1)); "
    "cmp -s /var/log/want /var/log/sv/web.log && ok=$((ok+1)); [ $(date +%s) -ge $end ] && break; done; "
    "[ $ok = $n ] && echo exact || echo \"exact $ok of $n\"";

const std::string fullOutput = "brenk: write standard output: no space left on device\n";

// brenk h into a pipe whose reader is gone: with SIGPIPE at its default, then ignored.
const std::string closedPipe =
    "{ sleep 0.3; $BRENK h; echo $? > /dev/shm/default; } | true; "
    "trap '' PIPE; { sleep 0.3; $BRENK h 2>/dev/shm/err; echo $? > /dev/shm/ignored; } | true; "
    "cat /dev/shm/default /dev/shm/err /dev/shm/ignored";

const std::vector<Case> faults = {
    // Every case starts from nothing of the machine's: no service, no rc.conf, a /dev of
    // its own (a tmpfs) with the nodes brenk and the scripts use.
    {.name = "sandbox_is_private", .args = {"h"},
     .box = {.after = "ls -A /etc/sv; test -e /etc/rc.conf && echo rc.conf; stat -f -c %T /dev; "
                      "stat -c %F /dev/null /dev/full /dev/zero"},
     .out = std::nullopt,
     .check = afterIs("tmpfs\ncharacter special file\ncharacter special file\ncharacter special file\n")},
    {.name = "two_trims_at_once", .args = {"h"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {rc, "LOG_SIZE=30000000\n"}}, .after = twoTrims, .seconds = 100},
     .out = std::nullopt, .check = afterIs("exact\n")},
    {.name = "help_on_a_full_output", .args = {"h"}, .box = {.output = "/dev/full"}, .status = 1, .err = fullOutput},
    {.name = "report_on_a_full_output", .args = {"i", "web"}, .box = {.files = web("true"), .output = "/dev/full"},
     .status = 1, .err = fullOutput},
    {.name = "big_log_on_a_full_output", .args = {"l", "web"},
     .box = {.files = with(web("true"), {{log, lines(200000)}}), .output = "/dev/full"}, .status = 1, .err = fullOutput},
    {.name = "all_logs_on_a_full_output", .args = {"l"},
     .box = {.files = with(web("true"), {{log, "up\n"}}), .output = "/dev/full"}, .status = 1, .err = fullOutput},
    {.name = "toggle_on_a_full_output", .args = {"e", "web"},
     .box = {.files = webWithRc("SERVICES=\n"), .output = "/dev/full"}, .status = 1, .err = fullOutput,
     .files = {{rc, "SERVICES=web\n"}}},
    {.name = "output_pipe_closed", .args = {"h"}, .box = {.after = closedPipe}, .out = std::nullopt,
     .check = afterIs("141\nbrenk: write standard output: broken pipe\n1\n")},
    {.name = "delete_on_full_etc", .args = {"d", "web"},
     .box = {.files = webWithRc(bigRc), .before = "cat /dev/zero > /etc/fill 2>/dev/null; true", .after = leftovers,
             .etcSize = "512k"},
     .out = "brenk: failed to write /etc/rc.conf: write /etc/rc.conf: no space left on device\n", .status = 1,
     .files = {{rc, bigRc}}, .check = afterIs("")},
    {.name = "toggle_killed_at_random", .args = {"h"},
     .box = {.files = webWithRc(hugeRc), .after = killedToggles, .seconds = 100},
     .out = std::nullopt, .check = afterIs("bad=0\n")},
    {.name = "trim_on_full_var_log", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {rc, "LOG_SIZE=1000\n"}, {log, lines(300000)}},
             .before = "mount -o remount,size=400k /var/log && cat /dev/zero > /var/log/fill 2>/dev/null; true"},
     .files = {{log, lines(300000).substr(299000)}}},
    {.name = "script_closes_its_output", .args = {"r", "web"}, .box = {.files = web("echo up", "exec >&-; true")},
     .out = "up\n"},
    {.name = "script_leaves_a_daemon", .args = {"+", "web"}, .box = {.files = web("sleep 1000 & echo started")},
     .out = "started\n"},
    {.name = "report_with_rc_conf_a_directory", .args = {"i", "web"}, .box = {.files = web("true"), .before = "mkdir /etc/rc.conf"},
     .out = "web\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n"},
    {.name = "delete_with_rc_conf_a_directory", .args = {"d", "web"}, .box = {.files = web("true"), .before = "mkdir /etc/rc.conf"},
     .out = "brenk: web deleted\n"},
    {.name = "fifo_log_reported_and_deleted", .args = {"d", "web"},
     .box = {.files = web("true"), .before = "mkfifo /var/log/sv/web.log && $BRENK i web | tail -1 > /var/log/report"},
     .out = "brenk: web deleted\n", .files = {{log, std::nullopt}, {"/var/log/report", "  log: /var/log/sv/web.log (0 байт)\n"}}},
    {.name = "log_link_loop", .args = {"+", "web"},
     .box = {.files = web("echo started"), .before = "ln -s web.log /var/log/sv/web.log",
             .after = "$BRENK i web | tail -1; $BRENK l web; $BRENK d web; ls -A /var/log/sv"},
     .out = "started\n", .check = afterIs("  log: none\nbrenk: no logs for web\nbrenk: web deleted\n")},
    {.name = "service_directory_a_file", .args = {"+", "web"}, .box = {.files = {{"/etc/sv/web", "not a directory"}}},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1},
    {.name = "fifty_edits_at_once", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=\n"), .after = fiftyAtOnce},
     .out = "brenk: web enabled\n", .check = [](const Result& r) { EXPECT_EQ(fiftyWant(), r.after); }},
    {.name = "trims_racing_a_writer", .args = {"h"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {rc, "LOG_SIZE=4096\n"}}, .after = trimsRacingWriter,
             .seconds = 100},
     .out = std::nullopt, .check = afterIs("torn=0 order=0\n")},
    {.name = "crowded_proc_running", .args = {"i", "web"},
     .box = {.files = with(web("true"), {script("/etc/sv/web/run", "sleep 1000")}), .before = crowdedProc(true)},
     .out = "web\n  respawn: no\n  boot order: not in SERVICES\n  active: running\n  log: none\n"},
    {.name = "crowded_proc_not_running", .args = {"i", "web"},
     .box = {.files = with(web("true"), {script("/etc/sv/web/run", "sleep 1000")}), .before = crowdedProc(false)},
     .out = "web\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n"},
};
CASE_TABLE(Faults, faults);

}  // namespace
