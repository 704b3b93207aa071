// The command line, the service tree and the script runner, run for real in a sandbox.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

// Path of the log that belongs to the service named web. Cases use it both to seed the file and to
// state what must be left in it after the run. Some shell snippets in the tables spell the same
// path out by hand, so changing it here means changing those strings as well.
const std::string log = "/var/log/sv/web.log";

// The exact help text, compared byte for byte with brenk's output. It is expected both for "h",
// with status 0, and for a call with no arguments at all, with status 1. The padding before each
// arrow is part of the comparison, so even a realigned column has to be changed in the program and
// here together.
const std::string usage =
    "brenk: Service Control Tool\n"
    "Usage:\n"
    "    brenk h        -> help menu\n"
    "    brenk + svc    -> start service (up)\n"
    "    brenk - svc    -> stop service (down)\n"
    "    brenk r svc    -> restart service\n"
    "    brenk d svc    -> delete service (stop, remove, drop from rc.conf)\n"
    "    brenk e svc    -> enable/disable service in boot order (toggle)\n"
    "    brenk l [svc]  -> service logs (all services if no name given)\n"
    "    brenk i svc    -> service info\n"
    "Services:\n"
    "    /etc/sv/<name>/{up,down,info,respawn}\n"
    "Logs:\n"
    "    /var/log/sv/<name>.log, size limit is LOG_SIZE bytes from /etc/rc.conf\n";

// Returns the last n bytes of s, which is what a trimmed log must still hold: tail(lines(102401),
// 102400) drops just the first byte. n must not exceed s.size(). The subtraction is unsigned, so a
// larger n wraps to a huge start position and substr throws std::out_of_range.
std::string tail(const std::string& s, size_t n) { return s.substr(s.size() - n); }

// A background writer holds /etc/rc.conf, a FIFO, and notes when brenk opens it.
const std::string watchRc =
    "mkfifo /etc/rc.conf; { : > /etc/rc.conf; touch /var/log/opened; } & sleep 0.1";
// Runs after brenk and reports whether the writer started by watchRc got through. Opening a FIFO
// for writing blocks until some process opens it for reading, so the touch that follows can only
// happen once rc.conf has been opened. The sleep gives the background shell time to create the
// marker. Without it, a run that did open the file could still be reported as "untouched".
const std::string rcOpened = "sleep 0.3; test -e /var/log/opened && echo opened || echo untouched";

// Checks the constant itself and runs nothing in the sandbox. The table cases compare brenk's
// output with this same constant, so they can't notice a slip made in both places. The literal
// numbers here do, and they have to be updated by hand whenever the help text changes.
TEST(Usage, Is14LinesOf561Bytes) {
    EXPECT_EQ(562u, usage.size());
    // The last line ends in a newline too, so the number of newlines equals the number of lines.
    EXPECT_EQ(14, std::count(usage.begin(), usage.end(), '\n'));
}

// Cases decided by the arguments, mostly before any service is looked up. An empty service name
// counts as a missing one, and ".", ".." or a name containing a slash is refused. For "../x",
// scripts really exist in /etc/x, where /etc/sv/../x would lead, so merely joining the paths would
// print "ran". "%s%n" is a legal name and gets as far as the lookup, but has to come out
// literally. /dev/zero never reaches end of file, so reading rc.conf to its end would not return.
// The binary rc.conf needs an explicit length because it contains NUL bytes.
const std::vector<Case> frontEnd = {
    {.name = "no_arguments", .args = {}, .out = usage, .status = 1},
    {.name = "no_arguments_leaves_rc_conf_alone", .args = {}, .box = {.before = watchRc, .after = rcOpened},
     .out = usage, .status = 1, .check = [](const Result& r) { EXPECT_EQ("untouched\n", r.after); }},
    {.name = "help_reads_rc_conf", .args = {"h"}, .box = {.before = watchRc, .after = rcOpened},
     .out = usage, .check = [](const Result& r) { EXPECT_EQ("opened\n", r.after); }},
    {.name = "help", .args = {"h"}, .out = usage},
    {.name = "help_ignores_extra_arguments", .args = {"h", "web", "x"}, .out = usage},
    {.name = "help_with_binary_rc_conf", .args = {"h"},
     .box = {.files = {{"/etc/rc.conf", std::string("\0\xff\xfeSERVICES=\"\0\nLOG_SIZE=\xff\n", 25)}}},
     .out = usage},
    {.name = "help_with_rc_conf_a_directory", .args = {"h"}, .box = {.before = "mkdir /etc/rc.conf"}, .out = usage},
    {.name = "help_with_rc_conf_an_endless_device", .args = {"h"},
     .box = {.before = "ln -s /dev/zero /etc/rc.conf", .seconds = 10}, .out = usage},
    {.name = "help_with_unreadable_rc_conf", .args = {"h"},
     .box = {.files = {{"/etc/rc.conf", "LOG_SIZE=1\n", 0}}}, .out = usage},
    {.name = "unknown_command", .args = {"x", "web"}, .out = "brenk: unknown command x (brenk h -> help)\n", .status = 1},
    {.name = "unknown_long_command", .args = {"up", "web"}, .out = "brenk: unknown command up (brenk h -> help)\n", .status = 1},
    {.name = "unknown_doubled_command", .args = {"++", "web"}, .out = "brenk: unknown command ++ (brenk h -> help)\n", .status = 1},
    {.name = "unknown_empty_command", .args = {""}, .out = "brenk: unknown command  (brenk h -> help)\n", .status = 1},
    {.name = "unknown_command_is_no_format", .args = {"%s%n%x"}, .out = "brenk: unknown command %s%n%x (brenk h -> help)\n", .status = 1},
    {.name = "start_without_name", .args = {"+"}, .out = "brenk: no service name: brenk + svc\n", .status = 1},
    {.name = "start_with_empty_name", .args = {"+", ""}, .out = "brenk: no service name: brenk + svc\n", .status = 1},
    {.name = "stop_without_name", .args = {"-"}, .out = "brenk: no service name: brenk - svc\n", .status = 1},
    {.name = "restart_without_name", .args = {"r", ""}, .out = "brenk: no service name: brenk r svc\n", .status = 1},
    {.name = "start_ignores_extra_arguments", .args = {"+", "web", "a", "b"}, .box = {.files = web("echo \"up $#\"")},
     .out = "up 0\n"},
    {.name = "bad_name_with_slash", .args = {"+", "a/b"}, .out = "brenk: bad service name a/b\n", .status = 1},
    {.name = "bad_name_trailing_slash", .args = {"+", "web/"}, .box = {.files = web("echo ran")},
     .out = "brenk: bad service name web/\n", .status = 1},
    {.name = "bad_name_climbing", .args = {"-", "../x"}, .box = {.files = {script("/etc/x/up", "echo ran"), script("/etc/x/down", "echo ran")}},
     .out = "brenk: bad service name ../x\n", .status = 1},
    {.name = "bad_name_dot", .args = {"r", "."}, .out = "brenk: bad service name .\n", .status = 1},
    {.name = "bad_name_dot_dot", .args = {"+", ".."}, .out = "brenk: bad service name ..\n", .status = 1},
    {.name = "name_is_no_format", .args = {"+", "%s%n"},
     .out = "brenk: no service %s%n (/etc/sv/%s%n/up)\n", .status = 1},
};
CASE_TABLE(FrontEnd, frontEnd);

// What counts as a service: /etc/sv/<name>/up must exist, even for a stop, which is why a
// directory holding only down is reported with the path of up. The check follows links, so a
// dangling one is missing while a linked service directory works. It does not ask for a regular
// file: a directory called up passes and fails only when executed, with a different message. A
// rejected service must leave no log behind, hence the nullopt entries. Names are raw bytes, so
// "web 2\xff" is used unchanged in both the script path and the log path.
const std::vector<Case> tree = {
    {.name = "no_service_tree", .args = {"+", "web"}, .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1,
     .files = {{log, std::nullopt}}},
    {.name = "directory_without_up", .args = {"+", "web"}, .box = {.files = {script("/etc/sv/web/down", "echo down")}},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1, .files = {{log, std::nullopt}}},
    {.name = "stop_needs_up_too", .args = {"-", "web"}, .box = {.files = {script("/etc/sv/web/down", "echo down")}},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1},
    {.name = "up_through_dangling_link", .args = {"+", "web"}, .box = {.before = "mkdir -p /etc/sv/web && ln -s /nowhere /etc/sv/web/up"},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1},
    {.name = "service_through_link", .args = {"+", "web"},
     .box = {.files = {script("/etc/elsewhere/web/up", "echo linked")}, .before = "mkdir -p /etc/sv && ln -s /etc/elsewhere/web /etc/sv/web"},
     .out = "linked\n"},
    {.name = "up_a_directory_passes_the_check", .args = {"+", "web"}, .box = {.before = "mkdir -p /etc/sv/web/up"},
     .out = "brenk: /etc/sv/web/up: fork/exec /etc/sv/web/up: permission denied\n", .status = 1},
    {.name = "odd_name_chars", .args = {"+", "web 2\xff"}, .box = {.files = {script("/etc/sv/web 2\xff/up", "echo odd")}},
     .out = "odd\n", .files = {{"/var/log/sv/web 2\xff.log", ""}}},
};
CASE_TABLE(ServiceTree, tree);

// Builds a check that the log is a plain file with exactly these permission bits. A new log obeys
// the umask: 027 removes group write and everything for others, which leaves 0640. A log that
// already exists keeps its mode, such as 0600.
auto logMode(mode_t mode) {
    // The mode is captured by value because the lambda is stored in the table and runs long after
    // logMode has returned. The lookup with at() throws if the log is absent from the result, so
    // each case using this check also lists log in .files.
    return [mode](const Result& r) {
        EXPECT_EQ('f', r.files.at(log).kind);
        EXPECT_EQ(mode, r.files.at(log).mode);
    };
}

// Passes only if trimming shortened the log in place. Writing the tail to a new file and renaming
// it over the old one would give the right content but a new inode, and a process that still had
// the log open would go on writing to the old file.
auto sameInode = [](const Result& r) {
    const FileState& f = r.files.at(log);
    // Guards the comparison below, which would also hold if both numbers were 0 and so prove
    // nothing about the file.
    EXPECT_NE(0u, f.inoBefore);
    EXPECT_EQ(f.inoBefore, f.ino) << "the log must stay the same file";
};

// Serves as both the seeded log and the source of the expected tail. With LOG_SIZE=300001, the
// first 399999 bytes must go and the rest must stay.
const std::string big = lines(700000);

// The signals a script finds ignored and blocked, as masks. The C library's posix_spawn
// leaves its own two signals (32 and 33) ignored in every child, whatever it is asked;
// they are no signals of the script's.
const std::string signalState =
    "ign=$(sed -n 's/^SigIgn:\t//p' /proc/$$/status); blk=$(sed -n 's/^SigBlk:\t//p' /proc/$$/status); "
    "echo \"ignored $((0x$ign & ~0x180000000)) blocked $((0x$blk))\"";

// Running up and down scripts, and what happens to the log around them. Trimming follows a
// successful script and so covers its own output: 200000 x's plus "end\n" under a limit of 102400
// leave 102396 x's and "end\n". A failed script leaves the log uncut. Bad LOG_SIZE values don't
// replace an earlier good one: after 10, 0 and 8k the limit is still 10, so "0123456789abcdef"
// becomes "6789abcdef". On restart a missing down is only reported and up still runs, while a
// failing down prevents up. Cases with nullopt as .out make their assertion on the output of the
// .after commands.
const std::vector<Case> runner = {
    {.name = "trim_held_up_by_no_log_group_user", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "echo up"), {rc, "LOG_SIZE=10\n"}, {log, lines(1000)}},
             .before = shFile("trim_lock_of_the_log_group"), .after = "cat /var/log/sv/.trim.lock", .seconds = 15},
     .out = "up\n", .files = {{log, lines(1000).substr(990)}}, .check = afterIs("mine\n"),
     .rootOnly = "the log directory's group is a second user's"},
    // Trims of one log wait for each other, and for no other log's.
    {.name = "trim_held_up_by_no_other_log", .args = {"h"},
     .box = {.files = with(service("db", "true"), {script("/etc/sv/web/up", "echo up"), {rc, "LOG_SIZE=10\n"}, {log, lines(1000)},
                                                   {"/var/log/sv/db.log", lines(1000)}}),
             .after = shFile("trim_of_another_log_held"), .seconds = 15},
     .out = std::nullopt, .files = {{log, lines(1000).substr(990)}}, .check = afterIs("up\n+: 0\n")},
    // A log with another name may be any file of its file system: the script runs, and
    // the file is neither cut nor shown.
    {.name = "hard_linked_log_neither_cut_nor_shown", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "echo up"), {"/var/log/important.db", "0123456789"}, {rc, "LOG_SIZE=4\n"}},
             .before = "ln /var/log/important.db /var/log/sv/web.log",
             .after = "$BRENK l web; $BRENK l; $BRENK i web | tail -1; $BRENK_METRICS | grep -c '^brenk_service_log_bytes'"},
     .out = "up\n", .files = {{"/var/log/important.db", "0123456789"}},
     .check = afterIs("brenk: no logs for web\n=== web (10 байт) ===\n\n  log: none\n0\n")},
    {.name = "start", .args = {"+", "web"}, .box = {.files = web("echo started")}, .out = "started\n",
     .files = {{log, ""}}, .check = logMode(0644)},
    {.name = "stop", .args = {"-", "web"}, .box = {.files = web("echo up", "echo stopped")}, .out = "stopped\n",
     .files = {{log, ""}}},
    {.name = "script_stderr_is_ours", .args = {"+", "web"}, .box = {.files = web("echo oops >&2; echo fine")},
     .out = "fine\n", .err = "oops\n"},
    {.name = "stop_without_down", .args = {"-", "web"}, .box = {.files = web("echo up")},
     .out = "brenk: web has no down script\n", .files = {{log, std::nullopt}}},
    {.name = "down_through_dangling_link_is_missing", .args = {"-", "web"},
     .box = {.files = web("echo up"), .before = "ln -s /nowhere /etc/sv/web/down"},
     .out = "brenk: web has no down script\n"},
    {.name = "script_fails", .args = {"+", "web"}, .box = {.files = web("echo trying; echo bad >&2; exit 3")},
     .out = "trying\n", .status = 1, .err = "bad\n"},
    {.name = "script_killed", .args = {"+", "web"}, .box = {.files = web("echo dying; kill -9 $$")},
     .out = "dying\n", .status = 1},
    {.name = "down_fails", .args = {"-", "web"}, .box = {.files = web("echo up", "exit 1")}, .status = 1},
    {.name = "not_executable", .args = {"+", "web"}, .box = {.files = {script("/etc/sv/web/up", "echo no", 0644)}},
     .out = "brenk: /etc/sv/web/up: fork/exec /etc/sv/web/up: permission denied\n", .status = 1},
    {.name = "no_interpreter_line", .args = {"+", "web"}, .box = {.files = {{"/etc/sv/web/up", "echo no\n", 0755}}},
     .out = "brenk: /etc/sv/web/up: fork/exec /etc/sv/web/up: exec format error\n", .status = 1},
    {.name = "interpreter_missing", .args = {"+", "web"}, .box = {.files = {{"/etc/sv/web/up", "#!/no/such/sh\n", 0755}}},
     .out = "brenk: /etc/sv/web/up: fork/exec /etc/sv/web/up: no such file or directory\n", .status = 1},
    {.name = "no_arguments_no_shell", .args = {"+", "web"}, .box = {.files = web("echo \"$# $0\"")},
     .out = "0 /etc/sv/web/up\n"},
    {.name = "stdin_is_null", .args = {"+", "web"}, .box = {.files = web("cat; echo done"), .input = "secret\n"},
     .out = "done\n"},
    {.name = "working_directory_is_ours", .args = {"+", "web"}, .box = {.files = web("pwd"), .cwd = "/tmp"},
     .out = "/tmp\n"},
    {.name = "environment", .args = {"+", "web"},
     .box = {.files = web("echo \"$PATH $TERM $FOO $HOME\"; env | grep -c '^PATH='; env | grep -c '^TERM='"),
             .env = {"PATH=/evil", "TERM=xterm", "FOO=bar baz", "PATH=/evil2"}},
     .out = "/usr/bin:/usr/sbin:/bin:/sbin linux bar baz /\n1\n1\n"},
    {.name = "log_not_inherited", .args = {"+", "web"},
     .box = {.files = web("for f in /proc/$$/fd/*; do readlink $f; done | grep -c 'web.log' || true")}, .out = "0\n"},
    {.name = "log_created_under_umask", .args = {"+", "web"}, .box = {.files = web("true"), .umask = 027},
     .files = {{log, ""}}, .check = logMode(0640)},
    {.name = "log_kept_as_written", .args = {"+", "web"},
     .box = {.files = with(web("echo more >> /var/log/sv/web.log"), {{log, "old\n", 0600}})},
     .files = {{log, "old\nmore\n"}}, .check = logMode(0600)},
    {.name = "no_log_directory", .args = {"+", "web"}, .box = {.files = web("echo started"), .logDir = false},
     .out = "started\n", .files = {{"/var/log/sv", std::nullopt}}},
    {.name = "trim_one_byte_over", .args = {"+", "web"}, .box = {.files = with(web("true"), {{log, lines(102401)}})},
     .files = {{log, tail(lines(102401), 102400)}}, .check = sameInode},
    {.name = "trim_exact_size_untouched", .args = {"+", "web"}, .box = {.files = with(web("true"), {{log, lines(102400)}})},
     .files = {{log, lines(102400)}}, .check = sameInode},
    {.name = "trim_what_the_script_wrote", .args = {"+", "web"},
     .box = {.files = with(web("head -c 200000 /dev/zero | tr '\\0' x >> /var/log/sv/web.log; echo end >> /var/log/sv/web.log"),
                           {{log, "start\n"}})},
     .files = {{log, std::string(102396, 'x') + "end\n"}}, .check = sameInode},
    {.name = "trim_big_log_to_big_limit", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {log, big}, {"/etc/rc.conf", "LOG_SIZE=300001\n"}}},
     .files = {{log, tail(big, 300001)}}, .check = sameInode},
    {.name = "trim_to_log_size", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {log, "0123456789abcdef"}, {"/etc/rc.conf", "X=1\nLOG_SIZE= 10 \n"}}},
     .files = {{log, "6789abcdef"}}},
    {.name = "trim_ignores_bad_log_size", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {log, "0123456789abcdef"}, {"/etc/rc.conf", "LOG_SIZE=10\nLOG_SIZE=0\nLOG_SIZE=8k\n"}}},
     .files = {{log, "6789abcdef"}}},
    {.name = "trim_after_stop", .args = {"-", "web"},
     .box = {.files = {script("/etc/sv/web/up", "true"), script("/etc/sv/web/down", "true"), {log, "0123456789"}, {"/etc/rc.conf", "LOG_SIZE=4"}}},
     .files = {{log, "6789"}}},
    {.name = "no_trim_when_script_fails", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "exit 1"), {log, "0123456789"}, {"/etc/rc.conf", "LOG_SIZE=4"}}},
     .status = 1, .files = {{log, "0123456789"}}},
    {.name = "trim_through_log_link", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "true"), {"/var/log/real.log", "0123456789"}, {"/etc/rc.conf", "LOG_SIZE=4"}},
             .before = "ln -s /var/log/real.log /var/log/sv/web.log"},
     .files = {{"/var/log/real.log", "6789"}}},
    // A link in the log's place is followed only when nobody but root could have planted it.
    {.name = "log_link_of_another_user_not_followed", .args = {"+", "web"},
     .box = {.files = {script("/etc/sv/web/up", "echo up"), {"/etc/victim", "0123456789"}, {rc, "LOG_SIZE=4\n"}},
             .before = "ln -s /etc/victim /var/log/sv/web.log && chown -h nobody /var/log/sv/web.log"},
     .out = "up\n", .files = {{"/etc/victim", "0123456789"}}, .rootOnly = "the link belongs to a second user"},
    {.name = "log_link_where_others_write_not_followed", .args = {"+", "web"},
     .box = {.files = web("echo up"), .before = "chmod 1777 /var/log/sv && ln -s /etc/made /var/log/sv/web.log"},
     .out = "up\n", .files = {{"/etc/made", std::nullopt}}},
    {.name = "dangling_log_link_of_root_created_through", .args = {"+", "web"},
     .box = {.files = web("echo up"), .before = "ln -s /var/log/elsewhere.log /var/log/sv/web.log"},
     .out = "up\n", .files = {{"/var/log/elsewhere.log", ""}}},
    {.name = "closed_output_not_taken_by_the_log", .args = {"h"},
     .box = {.files = web("echo up"), .after = "$BRENK r web >&-; echo \"status $?\"; cat /var/log/sv/web.log"},
     .out = std::nullopt, .check = afterIs("status 0\n")},
    {.name = "script_signals_at_default", .args = {"h"},
     .box = {.files = web(signalState), .after = "trap '' TERM HUP INT; $BRENK + web"},
     .out = std::nullopt, .check = afterIs("ignored 0 blocked 0\n")},
    {.name = "fifo_as_log_does_not_block", .args = {"+", "web"},
     .box = {.files = web("echo started"), .before = "mkfifo /var/log/sv/web.log"}, .out = "started\n"},
    {.name = "restart", .args = {"r", "web"}, .box = {.files = web("echo up", "echo down")}, .out = "down\nup\n"},
    {.name = "restart_without_down", .args = {"r", "web"}, .box = {.files = web("echo up")},
     .out = "brenk: web has no down script\nup\n"},
    {.name = "restart_stops_when_down_fails", .args = {"r", "web"}, .box = {.files = web("echo up", "echo down; exit 2")},
     .out = "down\n", .status = 1},
    {.name = "restart_fails_when_up_fails", .args = {"r", "web"}, .box = {.files = web("echo up; exit 1", "echo down")},
     .out = "down\nup\n", .status = 1},
};
CASE_TABLE(Runner, runner);

}  // namespace
