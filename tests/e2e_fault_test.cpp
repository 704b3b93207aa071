// Faults and load: full and read-only file systems, kills, odd file kinds, concurrent
// edits, trims racing a writer, a crowded /proc.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

const std::string log = "/var/log/sv/web.log";

const std::string bigRc = "SERVICES=\"net web\"\n" + lines(200000);
const std::string hugeRc = "SERVICES=\"net\"\n" + lines(500000);

// What fifty_edits_at_once prints when no edit is lost: the 25 names toggled in, and
// the services left (those 25 and web).
std::string fiftyWant() {
    std::string names;
    for (int i = 1; i <= 25; i++) names += "s" + std::to_string(i) + " ";
    return "SERVICES= " + names + "\n" + names + "web ";
}

// How many trims race the writer in trims_racing_a_writer.
#ifdef BRENK_SANITIZED
#define TRIMS "200"  // a sanitized brenk takes some 80 ms to start
#else
#define TRIMS "1000"
#endif

// 10,000 idle processes, a few with command lines of 1 MiB (eight arguments of 128 KiB),
// one of them web's script when it runs.
std::string crowdedProc(bool webRuns) {
    std::string mib = "$(head -c 131000 /dev/zero | tr \"\\0\" x)";
    std::string args;
    for (int i = 0; i < 8; i++) args += " " + mib;
    // The command lines take a while to build: the scan waits until those that stay are
    // all there (the sleep with /etc/sv/web/up among its arguments ends at once).
    std::string want = webRuns ? "2" : "1";
    return IDLE_BINARY " 10000 " CROWD_LOCK "; "
           "sh -c \"sleep 1000\" /etc/sv/web/fake" + args + " & " +
           "sleep 1000" + args + " /etc/sv/web/up 2>/dev/null & " +
           (webRuns ? "/etc/sv/web/run" + args + " & " : std::string()) +
           "i=0; until [ \"$(pgrep -c -f '^(sh -c sleep 1000 /etc/sv/web/fake|/bin/sh /etc/sv/web/run) x')\" -ge " + want +
           " ] || [ $i -ge 6000 ]; do sleep 0.01; i=$((i + 1)); done";
}

const std::string fullOutput = "brenk: write standard output: no space left on device\n";

const std::vector<Case> faults = {
    // Every case starts from nothing of the machine's: no service, no rc.conf, a /dev of
    // its own (a tmpfs) with the nodes brenk and the scripts use.
    {.name = "sandbox_is_private", .args = {"h"},
     .box = {.after = "ls -A /etc/sv; test -e /etc/rc.conf && echo rc.conf; stat -f -c %T /dev; "
                      "stat -c %F /dev/null /dev/full /dev/zero"},
     .out = std::nullopt,
     .check = afterIs("tmpfs\ncharacter special file\ncharacter special file\ncharacter special file\n")},
    {.name = "two_trims_at_once", .args = {"h"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {rc, "LOG_SIZE=30000000\n"}}, .after = shFile("two_trims_at_once"),
             .seconds = 100},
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
    {.name = "output_pipe_closed", .args = {"h"}, .box = {.after = shFile("output_pipe_closed")}, .out = std::nullopt,
     .check = afterIs("141\nbrenk: write standard output: broken pipe\n1\n")},
    {.name = "delete_on_full_etc", .args = {"d", "web"},
     .box = {.files = webWithRc(bigRc), .before = "cat /dev/zero > /etc/fill 2>/dev/null; true", .after = leftovers,
             .etcSize = "512k"},
     .out = "brenk: failed to write /etc/rc.conf: write /etc/rc.conf: no space left on device\n", .status = 1,
     .files = {{rc, bigRc}}, .check = afterIs("")},
    {.name = "toggle_killed_at_random", .args = {"h"},
     .box = {.files = webWithRc(hugeRc), .after = bashFile("toggle_killed_at_random"), .seconds = 100},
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
    {.name = "fifty_edits_at_once", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=\n"), .after = shFile("fifty_edits_at_once")},
     .out = "brenk: web enabled\n", .check = [](const Result& r) { EXPECT_EQ(fiftyWant(), r.after); }},
    {.name = "trims_racing_a_writer", .args = {"h"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {rc, "LOG_SIZE=4096\n"}}, .after = bashFile("trims_racing_a_writer") + " " TRIMS,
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
