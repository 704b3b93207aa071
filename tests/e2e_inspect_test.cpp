// The service report (i) and the log viewer (l), run for real in a sandbox.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

// Runs brenk against small prepared trees and compares what it prints, its exit status and the
// output of follow-up shell commands with fixed expectations. Two tables hold the cases, one for
// the report of a service and one for the printing of logs. In a row, files and the before command
// set the scene, args is the run under test, and after looks at the result or makes further runs.
// Rows whose args are just h do their real work in after and leave the help text uncompared.
const std::string log = "/var/log/sv/web.log";

// The report of web for the given running state, with nothing else known.
std::string bare(const std::string& active) {
    // No desc line here: a case that expects this text also proves that no info was printed.
    // bare("inactive") is 79 bytes long, and long_info_streamed counts on that: its 88 extra bytes
    // are these 79, the 8 of "  desc: " and the newline added after an info that ends without one.
    return "web\n  respawn: no\n  boot order: not in SERVICES\n  active: " + active + "\n  log: none\n";
}

// Only a file: placing it starts nothing, so a row that wants web running also starts it in
// before. The interpreter matters: bash_script puts a script with a /bin/bash first line at the
// same path and expects inactive.
const File sleeper = script("/etc/sv/web/run", "sleep 100");

// What i says when it runs out of descriptors while web runs.
void cannotLook(const Result& r) {
    // The entry of /proc at which the open fails differs from run to run, so the message is pinned
    // down by its two ends and the middle is left free. The status belongs to the end: a scan cut
    // short has to fail with 1, not report web as inactive.
    const std::string start = "brenk: cannot tell whether web runs: open /proc/", end = ": too many open files\nstatus 1\n";
    // The 10 is the length of "\nstatus 1\n": the first newline must be the one that ends the
    // message, so a second line, such as part of a report, fails the check. ends_with comes first
    // because an output shorter than 10 bytes would wrap the subtraction.
    EXPECT_TRUE(r.after.starts_with(start) && r.after.ends_with(end) && r.after.find('\n') == r.after.size() - 10)
        << r.after;
}

// A limit of 64 MiB of address space for what follows; none under the sanitizers, which
// reserve far more.
#ifdef BRENK_SANITIZED
const std::string memoryLimit;
#else
// The shell counts this limit in KiB, and 65536 of them are a quarter of the info that
// long_info_streamed prints. It binds only what the shell starts afterwards, so it has to stand
// before $BRENK in the command.
const std::string memoryLimit = "ulimit -v 65536; ";
#endif

// Boot positions count through the whole list. In everything, web is the second of net, web and
// db: 2/3. In last_of_duplicates the two SERVICES lines add up to a, web, b, web, and the last web
// counts: 4/4. In position_as_the_loader_reads_it the quotes and the carriage return fall away,
// and x from the second line makes three names: 2/3.
const std::vector<Case> report = {
    {.name = "scan_without_descriptors", .args = {"h"},
     .box = {.files = with(web("true"), {sleeper}), .before = startBg("/etc/sv/web/run"),
             .after = "ulimit -n 4; $BRENK i web; echo \"status $?\""},
     .out = std::nullopt, .check = cannotLook},
    {.name = "everything", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/info", "Web server\n"}, {"/etc/sv/web/respawn", ""},
                                         {rc, "SERVICES=\"net web db\"\n"}, {log, "12345"}})},
     .out = "web\n  desc: Web server\n  respawn: yes\n  boot order: 2/3\n  active: inactive\n"
            "  log: /var/log/sv/web.log (5 байт)\n"},
    {.name = "nothing_known", .args = {"i", "web"}, .box = {.files = web("true")}, .out = bare("inactive")},
    // info is read only when it is a regular file: a FIFO could block, a device never end.
    {.name = "info_a_fifo_or_device_unread", .args = {"i", "web"},
     .box = {.files = with(web("true"), service("db", "true")),
             .before = "mkfifo /etc/sv/web/info && ln -s /dev/zero /etc/sv/db/info",
             .after = "$BRENK i db | grep -c desc", .seconds = 10},
     .out = bare("inactive"), .check = afterIs("0\n")},
    // The log as the trim reaches it: a link that another user could have planted is
    // no log, and tells no size, here and in the metrics.
    {.name = "planted_link_tells_no_size", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{"/etc/secret", std::string(123456, 's'), 0600}}),
             .before = "chmod 1777 /var/log/sv && ln -s /etc/secret /var/log/sv/web.log",
             .after = "$BRENK_METRICS | grep -c '^brenk_service_log_bytes'"},
     .out = bare("inactive"), .check = afterIs("0\n")},
    // A long info is passed on, not held: 256 MiB of it under a limit of 64 MiB of memory.
    {.name = "long_info_streamed", .args = {"h"},
     .box = {.files = web("true"), .before = "truncate -s 256M /etc/sv/web/info", .after = memoryLimit + "$BRENK i web | wc -c"},
     .out = std::nullopt, .check = afterIs(std::to_string((256 << 20) + 88) + "\n")},
    // Printed into info itself: what info held when opened, and an end.
    {.name = "info_that_is_the_output", .args = {"h"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/info", "Web server\n"}}),
             .after = "timeout 5 $BRENK i web >> /etc/sv/web/info; echo \"status $?\"; head -3 /etc/sv/web/info"},
     .out = std::nullopt, .check = afterIs("status 0\nWeb server\nweb\n  desc: Web server\n")},
    {.name = "longest_name_running", .args = {"i", std::string(255, 'n')},
     .box = {.files = {script("/etc/sv/" + std::string(255, 'n') + "/up", "true"),
                       script("/etc/sv/" + std::string(255, 'n') + "/run", "sleep 100")},
             .before = startBg("/etc/sv/" + std::string(255, 'n') + "/run")},
     .out = std::string(255, 'n') + "\n  respawn: no\n  boot order: not in SERVICES\n  active: running\n  log: none\n"},
    {.name = "no_service", .args = {"i", "web"}, .box = {.files = {{"/etc/sv/web/info", "x"}}},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1},
    {.name = "empty_info", .args = {"i", "web"}, .box = {.files = with(web("true"), {{"/etc/sv/web/info", ""}})},
     .out = "web\n  desc: \n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n"},
    {.name = "info_of_two_lines_unended", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/info", "Web server\nserves %s pages"}})},
     .out = "web\n  desc: Web server\nserves %s pages\n  respawn: no\n  boot order: not in SERVICES\n"
            "  active: inactive\n  log: none\n"},
    {.name = "info_a_directory_gives_no_line", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/info/x", ""}})}, .out = bare("inactive")},
    {.name = "respawn_a_directory", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/respawn/x", ""}})},
     .out = "web\n  respawn: yes\n  boot order: not in SERVICES\n  active: inactive\n  log: none\n"},
    {.name = "last_of_duplicates", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{rc, "SERVICES=a web\nSERVICES=b web\n"}})},
     .out = "web\n  respawn: no\n  boot order: 4/4\n  active: inactive\n  log: none\n"},
    {.name = "position_as_the_loader_reads_it", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{rc, "SERVICES=\"a\" \"web\"\r\nSERVICES= x\n"}})},
     .out = "web\n  respawn: no\n  boot order: 2/3\n  active: inactive\n  log: none\n"},
    {.name = "empty_services", .args = {"i", "web"}, .box = {.files = with(web("true"), {{rc, "SERVICES=\"\"\n"}})},
     .out = bare("inactive")},
    {.name = "empty_log", .args = {"i", "web"}, .box = {.files = with(web("true"), {{log, ""}})},
     .out = "web\n  respawn: no\n  boot order: not in SERVICES\n  active: inactive\n  log: /var/log/sv/web.log (0 байт)\n"},
    {.name = "running_script", .args = {"i", "web"},
     .box = {.files = with(web("true"), {sleeper}), .before = startBg("/etc/sv/web/run")},
     .out = bare("running")},
    {.name = "running_own_up_script", .args = {"+", "web"},
     .box = {.files = web("$BRENK i web | grep active"), .env = {"BRENK=" BRENK_BINARY}},
     .out = "  active: running\n"},
    {.name = "running_program_of_its_own", .args = {"i", "web"},
     .box = {.files = web("true"),
             .before = "cp /bin/sleep /etc/sv/web/daemon && " + startBg("/etc/sv/web/daemon 100")},
     .out = bare("running")},
    {.name = "process_of_another_root_not_counted", .args = {"h"},
     .box = {.files = web("true"), .after = shFile("process_of_another_root")}, .out = std::nullopt,
     .check = afterIs("  active: inactive\nbrenk_service_running{service=\"web\"} 0\n  active: running\n")},
    {.name = "daemon_from_elsewhere", .args = {"i", "web"},
     .box = {.files = web("true"), .before = startBg("sleep 100")}, .out = bare("inactive")},
    {.name = "bash_script", .args = {"i", "web"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/run", "#!/bin/bash\nsleep 100\n", 0755}}),
             .before = startBg("/etc/sv/web/run")},
     .out = bare("inactive")},
    {.name = "process_of_web2", .args = {"i", "web"},
     .box = {.files = with(web("true"), {script("/etc/sv/web2/run", "sleep 100")}),
             .before = startBg("/etc/sv/web2/run")},
     .out = bare("inactive")},
    {.name = "no_proc", .args = {"i", "web"},
     .box = {.files = with(web("true"), {sleeper}), .before = "/etc/sv/web/run & sleep 0.1", .proc = false},
     .out = bare("inactive")},
};
// A row can count on nothing left behind by another, so each lists all it needs, even web's own up
// script. no_service leaves that script out on purpose: an info file alone does not make a
// service.
CASE_TABLE(Report, report);

// Larger than any buffer of brenk's, small enough to copy freely in the tables.
const std::string big = lines(300000);

// The size of a directory depends on the file system, so it cannot be written into the table and
// is taken from what the sandbox recorded of x.log. The row has to name that path in keep, since
// at() throws for a path that was not recorded.
auto dirHeader = [](const Result& r) {
    // The listing puts one newline after each log. The single byte A becomes "A\n" and the next
    // header follows at once; x.log gives nothing to print, so that newline stands alone after its
    // header.
    EXPECT_EQ("=== a (1 байт) ===\nA\n=== x (" + std::to_string(r.files.at("/var/log/sv/x.log").size) +
                  " байт) ===\n\n",
              r.out);
};

// A single log is printed byte for byte, while the listing adds a newline after each, so "up\n"
// shows as "up\n\n". A planted link is listed with its own length: 11 for /etc/secret, 9 for
// /dev/zero. Names sort by byte value, B (0x42) before a (0x61). In into_closed_pipe the ten bytes
// are the seven of "=== a (" and the first three digits of the size.
const std::vector<Case> logs = {
    {.name = "log_that_is_the_output_skipped", .args = {"h"},
     .box = {.files = {{log, "up\n"}}, .before = "mount -o remount,size=4m /var/log",
             .after = shFile("log_that_is_the_output_skipped")},
     .out = std::nullopt,
     .check = afterIs("status 1\nbrenk: read /var/log/sv/zz.log: input file is output file\n=== web (3 байт) ===\nup\n\n"
                      "status 1\nbrenk: read /var/log/sv/web.log: input file is output file\nup\n")},
    {.name = "one", .args = {"l", "web"}, .box = {.files = {{log, "started\nno end"}}}, .out = "started\nno end"},
    {.name = "one_empty", .args = {"l", "web"}, .box = {.files = {{log, ""}}}},
    {.name = "one_missing", .args = {"l", "web"}, .out = "brenk: no logs for web\n", .status = 1},
    {.name = "one_a_directory", .args = {"l", "web"}, .box = {.files = {{log + "/x", ""}}},
     .out = "brenk: no logs for web\n", .status = 1},
    // Where others may write the log directory, a link in a log's place is read only
    // under the trim's rule: never here.
    {.name = "planted_link_not_read", .args = {"l", "web"},
     .box = {.files = {{"/etc/secret", "secret\n"}}, .before = "chmod 0777 /var/log/sv && ln -s /etc/secret /var/log/sv/web.log"},
     .out = "brenk: no logs for web\n", .status = 1},
    {.name = "planted_links_listed_unread", .args = {"l"},
     .box = {.files = {{"/etc/secret", "secret\n"}, {"/var/log/sv/a.log", "A"}},
             .before = "chmod 0777 /var/log/sv && ln -s /etc/secret /var/log/sv/web.log && ln -s /dev/zero /var/log/sv/zero.log",
             .seconds = 10},
     .out = "=== a (1 байт) ===\nA\n=== web (11 байт) ===\n\n=== zero (9 байт) ===\n\n"},
    {.name = "names_escaped_on_a_terminal", .args = {"h"},
     .box = {.files = {{"/var/log/sv/a\033[2J\\\t.log", "A\n"}}, .after = shFile("log_names_escaped_on_a_terminal")},
     .out = std::nullopt,
     .check = afterIs("=== a\\033[2J\\\\\\t (2 байт) ===\nA\n\n"
                      "0000000   =   =   =       a 033   [   2   J   \\  \\t       (   2     320\n")},
    {.name = "one_without_service", .args = {"l", "gone"}, .box = {.files = {{"/var/log/sv/gone.log", "old\n"}}},
     .out = "old\n"},
    {.name = "one_bad_name", .args = {"l", "../x"}, .box = {.files = {{"/var/log/x.log", "secret"}}},
     .out = "brenk: bad service name ../x\n", .status = 1},
    {.name = "one_big", .args = {"l", "web"}, .box = {.files = {{log, big}}}, .out = big},
    {.name = "one_big_to_appended_file", .args = {"l", "web"},
     .box = {.files = {{log, big}, {"/var/log/o", "before\n"}}, .after = "$BRENK l web >> /var/log/o; cat /var/log/o"},
     .out = big, .check = afterIs("before\n" + big)},
    {.name = "one_big_to_pipe", .args = {"l", "web"}, .box = {.files = {{log, big}}, .after = "$BRENK l web | cat"},
     .out = big, .check = afterIs(big)},
    {.name = "one_fifo_does_not_block", .args = {"l", "web"}, .box = {.before = "mkfifo /var/log/sv/web.log"},
     .out = "brenk: no logs for web\n", .status = 1},
    {.name = "all_in_byte_order", .args = {"l"},
     .box = {.files = {{"/var/log/sv/b.log", "B"}, {"/var/log/sv/a.log", "A\n"}, {"/var/log/sv/B.log", ""},
                       {"/var/log/sv/\xc3\xa9.log", "e"}, {"/var/log/sv/a.txt", "no"}, {"/var/log/sv/a.log.1", "no"}}},
     .out = "=== B (0 байт) ===\n\n=== a (2 байт) ===\nA\n\n=== b (1 байт) ===\nB\n=== \xc3\xa9 (1 байт) ===\ne\n"},
    {.name = "all_with_empty_name", .args = {"l", ""}, .box = {.files = {{"/var/log/sv/a.log", "A"}}},
     .out = "=== a (1 байт) ===\nA\n"},
    {.name = "all_dot_log", .args = {"l"}, .box = {.files = {{"/var/log/sv/.log", "dot"}, {"/var/log/sv/.x.log", "x"}}},
     .out = "===  (3 байт) ===\ndot\n=== .x (1 байт) ===\nx\n"},
    {.name = "all_directory_entry", .args = {"l"},
     .box = {.files = {{"/var/log/sv/a.log", "A"}, {"/var/log/sv/x.log/inner", "hidden"}}, .keep = {"/var/log/sv/x.log"}},
     .out = std::nullopt, .check = dirHeader},
    {.name = "all_unexaminable_passed_over", .args = {"l"},
     .box = {.files = {{"/var/log/sv/a.log", "A"}},
             .before = "cd /var/log/sv && ln -s nowhere gone.log && ln -s loop.log loop.log && mkfifo p.log"},
     .out = "=== a (1 байт) ===\nA\n=== p (0 байт) ===\n\n"},
    {.name = "all_big_after_header", .args = {"l"},
     .box = {.files = {{"/var/log/sv/a.log", big}, {"/var/log/sv/b.log", "B"}}},
     .out = "=== a (" + std::to_string(big.size()) + " байт) ===\n" + big + "\n=== b (1 байт) ===\nB\n"},
    {.name = "all_none", .args = {"l"}, .box = {.files = {{"/var/log/sv/a.txt", "A"}}},
     .out = "brenk: no logs found (/var/log/sv)\n", .status = 1},
    {.name = "all_no_log_directory", .args = {"l"}, .box = {.logDir = false},
     .out = "brenk: no logs found (/var/log/sv)\n", .status = 1},
    {.name = "into_closed_pipe", .args = {"l", "none"},
     .box = {.files = {{"/var/log/sv/a.log", big}, {log, big}}, .after = "$BRENK l | head -c 10; echo; $BRENK l web | head -c 3"},
     .out = "brenk: no logs for none\n", .status = 1, .check = afterIs("=== a (300\nlin")},
};
// The rows place logs without any service under /etc/sv, since the viewer goes by the log files
// alone: one_without_service prints gone.log although there is no service gone.
CASE_TABLE(Logs, logs);

}  // namespace
