// brenk-metrics, run for real in a sandbox: what it exports, where it writes, and
// node_exporter serving it.
#include <gtest/gtest.h>

#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

#include "sandbox.h"

namespace {

// The HELP and TYPE lines of a family.
std::string family(const std::string& name, const std::string& help) {
    // Both lines end in a newline, so samples can be appended directly: family("a", "b") gives "#
    // HELP a b\n# TYPE a gauge\n". The type is fixed to gauge, which is why the counters in
    // cgroupFamilies and build are spelled out by hand instead of going through this function.
    return "# HELP " + name + " " + help + "\n# TYPE " + name + " gauge\n";
}
// These constants hold headers without samples. The larger texts below are concatenated from them
// while the program starts, and strings in one source file are initialized in the order they are
// written, so a header has to stay above the texts that use it. Moved below them, it would be read
// before it is constructed.
const std::string running =
    family("brenk_service_running", "Whether a process runs from the service's directory or is in its cgroup.");
// A service outside the boot list still has a sample, with value 0: SERVICES="db net web" gives db
// 1, web 1 and cache 0.
const std::string enabled = family("brenk_service_enabled", "Whether the service is in the boot list.");
// Positions count from 1 and names without a service keep their place: in "db net web" the missing
// net takes position 2, so web is expected at 3. A service outside the list, such as cache, has no
// sample here instead of a 0.
const std::string position =
    family("brenk_service_boot_position", "The service's position in the boot list, for services in it.");
// The presence of the file decides, not its content: db's respawn file in the tree below is empty
// and still gives 1.
const std::string respawn = family("brenk_service_respawn", "Whether the service has a respawn file.");
// The texts below expect a 0 for a service that nobody stopped, so this family has samples
// wherever there are services, while the next one is then a bare header.
const std::string wantedDown = family("brenk_service_wanted_down",
                                      "Whether an admin stopped the service (brenk - or d): it stays stopped until brenk + or r.");
// A service that was not stopped gets no sample, since a 0 would read as a time in 1970. The
// header is expected even when no sample follows it.
const std::string wantedSince = family("brenk_service_wanted_down_since_seconds",
                                       "When an admin stopped the service, in Unix seconds, for services stopped by an admin.");
// An empty log and no log are told apart: web's empty log gives a sample of 0, cache without a log
// gives none. A log without a service, such as old.log, gives none either.
const std::string logBytes =
    family("brenk_service_log_bytes", "The size of the service's log in bytes, for services with a log.");
// One sample without labels. It is 102400 where rc.conf sets no LOG_SIZE, and 5000 in the tree
// with LOG_SIZE=5000.
const std::string limit = family("brenk_log_limit_bytes", "The size in bytes to which logs are cut (LOG_SIZE).");
// With three names that can be exported and one that is not valid UTF-8, this is 4 and the skipped
// count below is 1, so the services that have samples are the difference, 3.
const std::string count = family("brenk_metrics_services", "How many services there are, those left out included.");
// A name with quotes, a backslash or a line feed is escaped and exported, not counted here. The
// case with the byte 0xff in a name is the one that expects a 1.
const std::string skipped =
    family("brenk_metrics_skipped_services", "Services left out: their name is not valid UTF-8.");
// The value changes from run to run, so expected texts write T for it and the output goes through
// anyStart before the comparison. A service that is not running has no sample.
const std::string started = family("brenk_service_start_time_seconds",
                                   "When the oldest process that runs from the service's directory started, in Unix "
                                   "seconds, for running services.");
// The text travels in the description label and the sample's value is 1. A service without an info
// file still has its sample, with an empty description.
const std::string info =
    family("brenk_service_info", "The service's description: the first line of its info file, empty without one.");
// A repeated name gives one sample, though it counts twice among the entries: "gone web ../web
// gone" leads to one sample for ../web and one for gone. The name is compared as written, so
// ../web is missing even though web exists.
const std::string missing =
    family("brenk_boot_entry_missing", "A name in the boot list without a service: it has no up file.");
// The lines of rc.conf add up here: SERVICES="gone web ../web gone" followed by SERVICES=web is
// expected to give 4 + 1 = 5.
const std::string entries = family("brenk_boot_list_entries", "How many names the boot list holds, duplicates included.");
// What the services' cgroups tell, as where no service has one.
const std::string cgroupFamilies =
    "# HELP brenk_service_cpu_seconds_total CPU time that the processes of the service's cgroup used, ended ones "
    "included, for services with a cgroup.\n# TYPE brenk_service_cpu_seconds_total counter\n" +
    family("brenk_service_memory_bytes", "Memory that the processes of the service's cgroup use, for services with a "
                                         "cgroup where the memory controller is enabled.") +
    family("brenk_memory_counted", "Whether the services' cgroups count their memory (the memory controller is "
                                   "enabled for them), where any service has a cgroup.") +
    family("brenk_service_processes", "How many processes the service's cgroup holds, for services with a cgroup.");
// brenk-boot's families, as where it does not run, and the version.
const std::string build =
    "# HELP brenk_service_respawns_total How often brenk-boot respawned the service since it started, while it runs.\n"
    "# TYPE brenk_service_respawns_total counter\n" +
    family("brenk_service_last_respawn_time_seconds",
           "When brenk-boot last respawned the service, in Unix seconds, for services it respawned since it started.") +
    family("brenk_service_respawn_gap_seconds",
           "The mean time between brenk-boot's respawns of the service within the window (15m or 3h), from the "
           "respawns themselves, for services it respawned twice or more then.") +
    "# HELP brenk_service_log_cut_bytes_total Bytes brenk-boot cut from the service's log since it started, while it "
    "runs: what was written is this and the log's size.\n# TYPE brenk_service_log_cut_bytes_total counter\n" +
    family("brenk_boot_supervising", "Whether brenk-boot runs and respawns the services marked so.") +
    "brenk_boot_supervising 0\n" +
    family("brenk_boot_start_time_seconds", "When the brenk-boot run that supervises started, in Unix seconds.") +
    cgroupFamilies + family("brenk_build_info", "The version of brenk-metrics that wrote these metrics.") +
    "brenk_build_info{version=\"" BRENK_VERSION "\"} 1\n";

// The text for a tree without services.
const std::string none = running + started + enabled + position + respawn + wantedDown + wantedSince + logBytes + info + missing + entries +
                         "brenk_boot_list_entries 0\n" + limit + "brenk_log_limit_bytes 102400\n" + count +
                         "brenk_metrics_services 0\n" + skipped + "brenk_metrics_skipped_services 0\n" + build;

// text with the value of every start time read as T: it is the second the process started.
std::string anyStart(std::string text) {
    // The leading newline and the closing brace tie the match to a sample line. In the HELP and
    // TYPE lines the same name follows a space and is followed by one, so the headers stay as they
    // are.
    const std::string name = "\nbrenk_service_start_time_seconds{";
    for (size_t at = 0; (at = text.find(name, at)) != std::string::npos;) {
        // Moves from the start of the line to the end of its labels. This relies on service names
        // without "} " in them, which holds for the names compared through this function.
        at = text.find("} ", at);
        // When the search before found nothing, at is npos and this search gives npos too, so one
        // test after both is enough.
        size_t end = text.find('\n', at);
        // Output cut off in the middle of a sample is left unchanged, so the comparison that
        // follows fails and shows it as it came.
        if (at == std::string::npos || end == std::string::npos) break;
        // The value starts two characters after the brace and ends before the newline. For "}
        // 1700000000\n" end is at + 12, so 12 - 2 = 10 digits give way to the T and the newline
        // stays.
        text.replace(at + 2, end - at - 2, "T");
        at = end;
    }
    return text;
}

// A check that the output is want, start times read as T.
std::function<void(const Result&)> outIs(const std::string& want) {
    // want is captured by value because the check runs long after this function has returned,
    // often on a text that was a temporary in the case table. Only the output is normalized: want
    // must already have T in place of start times.
    return [want](const Result& r) { EXPECT_EQ(want, anyStart(r.out)); };
}

// db: enabled first, respawns, has a log, not running. web: enabled third, running, an
// empty log. cache: nothing. notes has no up and is no service; old has only a log.
const std::vector<File> three = with(
    with(service("db", "true"), with(service("web", "true"), service("cache", "true"))),
    {{"/etc/sv/db/respawn", ""}, {"/var/log/sv/db.log", std::string(123, 'x')}, {"/var/log/sv/web.log", ""},
     {"/etc/sv/notes/info", "not a service"}, {"/var/log/sv/old.log", "old"},
     script("/etc/sv/web/run", "sleep 100"), {rc, "SERVICES=\"db net web\"\nLOG_SIZE=5000\n"}});

// The output expected for the tree above while /etc/sv/web/run is running, so a case that compares
// with it has to start that script first. Within a family the services come in the order cache,
// db, web. From the boot list "db net web" follow the positions 1 and 3, net as a missing entry
// and 3 entries; notes and old leave no trace in the samples or in the service count. The families
// follow the same order as in none.
const std::string threeText = running +
                              "brenk_service_running{service=\"cache\"} 0\n"
                              "brenk_service_running{service=\"db\"} 0\n"
                              "brenk_service_running{service=\"web\"} 1\n" +
                              started + "brenk_service_start_time_seconds{service=\"web\"} T\n" + enabled +
                              "brenk_service_enabled{service=\"cache\"} 0\n"
                              "brenk_service_enabled{service=\"db\"} 1\n"
                              "brenk_service_enabled{service=\"web\"} 1\n" +
                              position +
                              "brenk_service_boot_position{service=\"db\"} 1\n"
                              "brenk_service_boot_position{service=\"web\"} 3\n" +
                              respawn +
                              "brenk_service_respawn{service=\"cache\"} 0\n"
                              "brenk_service_respawn{service=\"db\"} 1\n"
                              "brenk_service_respawn{service=\"web\"} 0\n" +
                              wantedDown +
                              "brenk_service_wanted_down{service=\"cache\"} 0\n"
                              "brenk_service_wanted_down{service=\"db\"} 0\n"
                              "brenk_service_wanted_down{service=\"web\"} 0\n" + wantedSince +
                              logBytes +
                              "brenk_service_log_bytes{service=\"db\"} 123\n"
                              "brenk_service_log_bytes{service=\"web\"} 0\n" +
                              info +
                              "brenk_service_info{description=\"\",service=\"cache\"} 1\n"
                              "brenk_service_info{description=\"\",service=\"db\"} 1\n"
                              "brenk_service_info{description=\"\",service=\"web\"} 1\n" +
                              missing + "brenk_boot_entry_missing{service=\"net\"} 1\n" + entries +
                              "brenk_boot_list_entries 3\n" + limit + "brenk_log_limit_bytes 5000\n" + count +
                              "brenk_metrics_services 3\n" + skipped + "brenk_metrics_skipped_services 0\n" + build;

// Eight arguments of 128 KiB: a command line of 1 MiB.
const std::string mib = [] {
    // The text is a command substitution that the sandbox's shell expands, so the C++ string
    // itself stays short. 131000 bytes keep the argument just under the 131072 that Linux allows
    // for a single one with 4 KiB pages; a longer one would make the exec fail. The leading space
    // separates it from what precedes it.
    std::string one = " $(head -c 131000 /dev/zero | tr \"\\0\" x)", all;
    // 8 * 131000 = 1048000 bytes, a little under 1 MiB. The size has to be reached with several
    // arguments, because the limit on a single one is far lower than the limit on their sum.
    for (int i = 0; i < 8; i++) all += one;
    return all;
}();

// Pasted without quotes into shell commands, so it must stay free of spaces and of characters
// special to the shell. Its directory is the one promDir mounts.
const std::string prom = "/var/log/prom/brenk.prom";

// Makes /var/log/prom with an old brenk.prom in it, on a file system of its own of the
// given size, filled up when asked.
std::string promDir(const std::string& size, bool fill) {
    // The mode 0755 matters: brenk-metrics refuses a directory that others can write to. The old
    // file is written before the filler, or there would be no room for it. With 4 KiB pages a size
    // of 16k is four blocks: the old file takes one and dd takes what is left. dd then ends with
    // an error, which the true hides, and the braces keep both as one step, so that callers can
    // append further steps with &&.
    return "mkdir /var/log/prom && mount -t tmpfs -o mode=0755,size=" + size + " tmpfs /var/log/prom && echo old > " + prom +
           (fill ? " && { dd if=/dev/zero of=/var/log/prom/filler bs=4k 2>/dev/null; true; }" : "");
}

// What the status line and the listing of /var/log/prom say after a run.
const std::string statusAndDir = "echo \"status $?\"; ls -A /var/log/prom";

// What -h prints on standard output. The case scan_without_descriptors expects it too: its main
// run is a plain -h and the runs it is about happen in .after.
const std::string usage =
    "brenk-metrics: the state of every service as Prometheus metrics\n"
    "Usage:\n"
    "    brenk-metrics          -> metrics on standard output\n"
    "    brenk-metrics -o FILE  -> metrics written to FILE atomically\n"
    "    brenk-metrics -h       -> help\n";

// The tail of the messages about wrong arguments, which go with status 2. Failures while
// collecting or writing end with status 1 and lack this tail. The leading space is part of it
// because it is appended straight to the message.
const std::string help = " (brenk-metrics -h -> help)\n";

// text with the entry of every /proc/ENTRY/cmdline in it read as PID.
std::string anyPid(std::string text) {
    // PIDs differ from run to run, so a message that names one can be compared only after this
    // replacement.
    for (size_t at = 0; (at = text.find("/proc/", at)) != std::string::npos;) {
        // Skips the 6 characters of "/proc/", so that at stands on the entry. It also moves the
        // search forward when nothing is replaced; without it the loop would find the same place
        // forever.
        at += 6;
        size_t slash = text.find('/', at);
        // The 9 characters compared include the colon, so the path has to be followed by an error
        // text, as in "open /proc/4711/cmdline: too many open files". There slash - at is 4 and
        // 4711 becomes PID. Other paths under /proc stay as they are. The replacement starts at
        // at, so at remains valid whatever the length of the entry.
        if (slash != std::string::npos && text.compare(slash, 9, "/cmdline:") == 0) text.replace(at, slash - at, "PID");
    }
    return text;
}

void modeIs(const std::string& path, mode_t want, const Result& r) {
    // at throws when the result holds nothing for the path, which fails the test. The cases that
    // call this therefore list the path in .keep.
    const FileState& f = r.files.at(path);
    // The kind is checked as well as the mode, because a link left in place of the file must not
    // pass for a file that was written.
    EXPECT_EQ('f', f.kind) << path;
    // A mismatch is printed in decimal: 0644 appears as 420 and 0640 as 416.
    EXPECT_EQ(want, f.mode) << path;
}

// In a case .before prepares the tree, .args are the run under test and .after looks at what it
// left. Where the output is not fixed, .out is nullopt and .check judges it. Designated
// initializers must follow the order in which the members are declared, or the table does not
// compile. Runs that write leave .brenk.prom.brenk.lock behind, so listings after them include it;
// after a refused directory it is absent, which shows that the refusal comes before anything is
// created.
const std::vector<Case> metrics = {
    // The directory of the file must be root's or ours and writable by its owner alone,
    // so that no one else can plant a link or swap the directory for one of their own.
    {.name = "directory_of_another_user_refused", .args = {"-o", prom},
     .box = {.files = {{"/etc/victim", "secret\n", 0600}},
             .before = promDir("1m", false) + " && chown nobody " + prom + " /var/log/prom && "
                       "setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c 'rm " + prom + " && ln -s /etc/victim " + prom + "'",
             .after = "ls -A /var/log/prom", .metrics = true},
     .status = 1, .err = "brenk-metrics: refusing /var/log/prom: owned by uid 65534, neither root nor us\n",
     .files = {{"/etc/victim", "secret\n"}}, .check = afterIs("brenk.prom\n"),
     .rootOnly = "the directory belongs to a second user"},
    {.name = "directory_writable_by_others_refused", .args = {"-o", prom},
     .box = {.before = promDir("1m", false) + " && chmod 0775 /var/log/prom", .after = "ls -A /var/log/prom", .metrics = true},
     .status = 1, .err = "brenk-metrics: refusing /var/log/prom: writable by others than its owner\n",
     .files = {{prom, "old\n"}}, .check = afterIs("brenk.prom\n")},
    {.name = "directory_a_link_refused", .args = {"-o", "/var/log/alias/brenk.prom"},
     .box = {.before = promDir("1m", false) + " && ln -s prom /var/log/alias", .metrics = true},
     .status = 1, .err = "brenk-metrics: open /var/log/alias: not a directory\n", .files = {{prom, "old\n"}}},
    // No lock that another user can hold: runs never wait for one another, and the
    // second of two at once ends at once.
    {.name = "lock_of_another_user_holds_no_one_up", .args = {"-o", prom},
     .box = {.before = promDir("1m", false) + " && setpriv --reuid=nobody --regid=nogroup --clear-groups flock -x /var/log/prom "
                       "sh -c 'touch /dev/shm/held; exec sleep 1000' >/dev/null 2>&1 & "
                       "while ! test -e /dev/shm/held; do sleep 0.01; done",
             .seconds = 15, .metrics = true},
     .files = {{prom, none}}, .rootOnly = "the lock is held by a second user"},
    {.name = "two_paths_at_once_never_break", .args = {"-o", prom},
     .box = {.files = three, .before = promDir("1m", false), .after = shFile("metrics_by_two_paths"), .seconds = 100,
             .metrics = true},
     .check = afterIs("bad=0\nwhole\n.brenk.prom.brenk.lock\nbrenk.prom\n")},
    {.name = "no_service", .args = {}, .box = {.metrics = true}, .out = none},
    {.name = "three_services_byte_for_byte", .args = {},
     .box = {.files = three, .before = startBg("/etc/sv/web/run"), .metrics = true}, .out = std::nullopt,
     .check = outIs(threeText)},
    // The oldest process that runs from the directory, to the second of ps and /proc; a
    // restart starts it anew.
    {.name = "start_time_as_ps_tells_it_and_after_a_restart", .args = {"h"},
     .box = {.files = with(service("web", "/etc/sv/web/run & sleep 1.1; /etc/sv/web/run2 &",
                                   "pkill -f '^/bin/sh /etc/sv/web/run'; pkill -x sleep"),
                           {script("/etc/sv/web/run", "sleep 100"), script("/etc/sv/web/run2", "sleep 100")}),
             .before = "$BRENK + web >/dev/null", .after = shFile("start_time_as_ps_tells_it"), .seconds = 60},
     .out = std::nullopt,
     .check = afterIs("one running, as ps and /proc tell it\nrestarted: later, as ps and /proc tell it\n"
                      "stopped: no start time\n")},
    // The first line of info, at most 200 bytes cut between two letters, escaped; empty
    // without info, and for an info that is no regular file.
    {.name = "descriptions_one_short_line", .args = {},
     .box = {.files = with(with(service("web", "true"), with(service("db", "true"), service("ru", "true"))),
                           {{"/etc/sv/web/info", "Web \"front\" \\ end\nsecond line\n"},
                            {"/etc/sv/ru/info", [] {
                                 std::string s;
                                 // Two letters of two bytes each, so 150 rounds make 600 bytes,
                                 // three times what a description may hold.
                                 for (int i = 0; i < 150; i++) s += "\xd0\xb2\xd0\xb1";
                                 // The newline ends the first line, so the length limit and not a
                                 // missing line end is what shortens this description.
                                 return s + "\n";
                             }()},
                            {"/etc/sv/db/info", ""}}),
             .before = "rm /etc/sv/db/info && mkfifo /etc/sv/db/info",
             .after = "$BRENK_METRICS | promtool check metrics && echo accepted", .metrics = true},
     .out = std::nullopt,
     .check = [](const Result& r) {
         std::string ru;
         // 50 rounds of 4 bytes are exactly the 200 that may remain of the 600 in the file.
         for (int i = 0; i < 50; i++) ru += "\xd0\xb2\xd0\xb1";
         std::string got;
         // The whole output holds many other families, so the samples of this one are picked out.
         // HELP and TYPE lines start with a # and drop out by the same prefix test.
         std::istringstream in(r.out);
         for (std::string line; std::getline(in, line);)
             if (line.starts_with("brenk_service_info")) got += line + "\n";
         // db's info is a FIFO without a writer: a plain blocking open for reading would wait
         // there forever, so an empty description also shows that the run did not hang on it.
         // web's second line is gone, and its quotes and backslash each gained a backslash. In
         // this C++ literal they are escaped once more.
         EXPECT_EQ("brenk_service_info{description=\"\",service=\"db\"} 1\n"
                   "brenk_service_info{description=\"" + ru + "\",service=\"ru\"} 1\n"
                   "brenk_service_info{description=\"Web \\\"front\\\" \\\\ end\",service=\"web\"} 1\n",
                   got);
         // This comes from a second run, piped into promtool. The word is printed only when
         // promtool exits with 0, as the status of a pipe is that of its last command.
         EXPECT_EQ("accepted\n", r.after);
     }},
    // Every distinct name of the boot list that is no service, counted once; the entries
    // counted with their duplicates.
    {.name = "boot_list_naming_what_is_not_there", .args = {},
     .box = {.files = with(service("web", "true"),
                           {{rc, "SERVICES=\"gone web ../web gone\"\nSERVICES=web\n"}, {"/etc/sv/notes/info", "x"}}),
             .after = "$BRENK_METRICS | grep -E '^brenk_(boot|service_enabled|metrics_services)'", .metrics = true},
     .out = std::nullopt,
     .check = afterIs("brenk_service_enabled{service=\"web\"} 1\n"
                      "brenk_boot_entry_missing{service=\"../web\"} 1\n"
                      "brenk_boot_entry_missing{service=\"gone\"} 1\n"
                      "brenk_boot_list_entries 5\n"
                      "brenk_metrics_services 1\n"
                      "brenk_boot_supervising 0\n")},
    {.name = "running_as_i_tells_it", .args = {},
     .box = {.files = with(with(service("web", "true"), service("web2", "true")),
                           with(with(service("a b", "true"), service("sh", "true")),
                                with(service("arg", "true"), {script("/etc/sv/web/run", "sleep 100"),
                                                              script("/etc/sv/a b/run", "sleep 100"),
                                                              script("/etc/sv/sh/run", "sleep 100")}))),
             .before = startBg("/etc/sv/web/run") + "; " + startBg("'/etc/sv/a b/run'") + "; " +
                       startBg("/bin/sh /etc/sv/sh/run") + "; " + startBg("sleep 100 /etc/sv/arg/x"),
             .after = shFile("running_as_i_tells_it"), .metrics = true},
     .out = std::nullopt,
     .check = afterIs("a b running 1\narg inactive 0\nsh running 1\nweb running 1\nweb2 inactive 0\n")},
    {.name = "command_lines_of_1_MiB", .args = {},
     .box = {.files = with(service("big", "true"), {script("/etc/sv/big/run", "sleep 100"), {rc, "SERVICES=big\n"}}),
             .before = "sh -c 'sleep 100' /etc/sv/big/fake" + mib + " & " + startBg("/etc/sv/big/run" + mib) +
                       "; sh -c 'sleep 100' /etc/sv/big/fake" + mib + " & sleep 0.2",
             .metrics = true},
     .out = std::nullopt,
     .check = outIs(running + "brenk_service_running{service=\"big\"} 1\n" + started +
                    "brenk_service_start_time_seconds{service=\"big\"} T\n" + enabled +
                    "brenk_service_enabled{service=\"big\"} 1\n" + position +
                    "brenk_service_boot_position{service=\"big\"} 1\n" + respawn +
                    "brenk_service_respawn{service=\"big\"} 0\n" + wantedDown +
                    "brenk_service_wanted_down{service=\"big\"} 0\n" + wantedSince + logBytes + info +
                    "brenk_service_info{description=\"\",service=\"big\"} 1\n" + missing + entries +
                    "brenk_boot_list_entries 1\n" + limit + "brenk_log_limit_bytes 102400\n" + count +
                    "brenk_metrics_services 1\n" + skipped + "brenk_metrics_skipped_services 0\n" + build)},
    {.name = "odd_names_escaped_or_skipped", .args = {},
     .box = {.files = with(with(service("we\"b", "true"), service("back\\slash", "true")),
                           with(service("line\nfeed", "true"), service("bad\xff", "true"))),
             .after = "$BRENK_METRICS | grep -v '^#'; $BRENK_METRICS | promtool check metrics && echo accepted",
             .metrics = true},
     .out = std::nullopt,
     .check = afterIs("brenk_service_running{service=\"back\\\\slash\"} 0\n"
                      "brenk_service_running{service=\"line\\nfeed\"} 0\n"
                      "brenk_service_running{service=\"we\\\"b\"} 0\n"
                      "brenk_service_enabled{service=\"back\\\\slash\"} 0\n"
                      "brenk_service_enabled{service=\"line\\nfeed\"} 0\n"
                      "brenk_service_enabled{service=\"we\\\"b\"} 0\n"
                      "brenk_service_respawn{service=\"back\\\\slash\"} 0\n"
                      "brenk_service_respawn{service=\"line\\nfeed\"} 0\n"
                      "brenk_service_respawn{service=\"we\\\"b\"} 0\n"
                      "brenk_service_wanted_down{service=\"back\\\\slash\"} 0\n"
                      "brenk_service_wanted_down{service=\"line\\nfeed\"} 0\n"
                      "brenk_service_wanted_down{service=\"we\\\"b\"} 0\n"
                      "brenk_service_info{description=\"\",service=\"back\\\\slash\"} 1\n"
                      "brenk_service_info{description=\"\",service=\"line\\nfeed\"} 1\n"
                      "brenk_service_info{description=\"\",service=\"we\\\"b\"} 1\n"
                      "brenk_boot_list_entries 0\n"
                      "brenk_log_limit_bytes 102400\nbrenk_metrics_services 4\nbrenk_metrics_skipped_services 1\n"
                      "brenk_boot_supervising 0\n"
                      "brenk_build_info{version=\"" BRENK_VERSION "\"} 1\n"
                      "accepted\n")},
    {.name = "promtool_accepts_the_output", .args = {},
     .box = {.files = three, .before = startBg("/etc/sv/web/run"),
             .after = "$BRENK_METRICS | promtool check metrics && echo accepted", .metrics = true},
     .out = std::nullopt,
     .check = [](const Result& r) {
         // outIs returns a check, which is called here at once. A case has room for one .check, so
         // comparing both the output and what .after printed takes a lambda around the two.
         outIs(threeText)(r);
         // The byte comparison above proves the text is the expected one; this proves that
         // Prometheus's own tool takes it as valid.
         EXPECT_EQ("accepted\n", r.after);
     }},
    // A service with a cgroup: its processes, CPU and (where the controller is enabled)
    // memory, every sample promtool-clean.
    {.name = "cgroup_costs_promtool_clean", .args = {},
     .box = {.files = with(three, {script("/etc/sv/web/up", "(/etc/sv/web/run > /dev/null 2>&1 &)")}),
             .before = "$BRENK + web > /dev/null",
             .after = "$BRENK_METRICS > /run/m && promtool check metrics < /run/m && echo accepted; "
                      "grep -c '^brenk_service_processes{service=\"web\"} [1-9]' /run/m; "
                      "grep -c '^brenk_service_cpu_seconds_total{service=\"web\"} [0-9]*\\.[0-9]\\{6\\}$' /run/m; "
                      "grep -c '^brenk_service_processes{service=\"db\"}' /run/m",
             .metrics = true},
     .out = std::nullopt, .check = afterIs("accepted\n1\n1\n0\n")},
    {.name = "scan_without_descriptors", .args = {"-h"},
     .box = {.files = three, .before = startBg("/etc/sv/web/run") + "; " + promDir("1m", false),
             .after = "(ulimit -n 4; $BRENK_METRICS -o " + prom + "; echo \"status $?\"; $BRENK_METRICS; "
                      "echo \"status $?\") 2>&1; ls -A /var/log/prom; cat " + prom,
             .metrics = true},
     .out = usage,
     .check = [](const Result& r) {
         // The message names the cmdline the scan could not open; all else is fixed.
         EXPECT_EQ("brenk-metrics: cannot tell the state of the services: open /proc/PID/cmdline: too many open files\n"
                   "status 1\n"
                   "brenk-metrics: cannot tell the state of the services: open /proc/PID/cmdline: too many open files\n"
                   "status 1\nbrenk.prom\nold\n",
                   anyPid(r.after));
     }},
    {.name = "full_file_system_keeps_the_old_file", .args = {"-o", prom},
     .box = {.files = three, .before = promDir("16k", true), .after = "ls -A /var/log/prom; cat " + prom,
             .metrics = true},
     .status = 1, .err = "brenk-metrics: write " + prom + ": no space left on device\n",
     .check = afterIs(".brenk.prom.brenk.lock\nbrenk.prom\nfiller\nold\n")},
    {.name = "file_replaced_whole", .args = {"-o", prom},
     .box = {.files = three, .before = startBg("/etc/sv/web/run") + "; " + promDir("1m", false) +
                                       " && chmod 0640 " + prom + " && ln -s brenk.prom /var/log/prom/link.prom",
             .after = "ls -A /var/log/prom", .keep = {prom}, .metrics = true},
     .check = [](const Result& r) {
         // The content read back from the file must equal what a run without -o prints for the
         // same tree, start time aside.
         EXPECT_EQ(threeText, anyStart(r.files.at(prom).content));
         // link.prom points at brenk.prom and must survive, since the file is replaced under its
         // name and not the link beside it. No temporary may be left in the listing.
         EXPECT_EQ(".brenk.prom.brenk.lock\nbrenk.prom\nlink.prom\n", r.after);
         // The mode set in .before carries over to the new file. Without an old file the expected
         // mode is 0644 instead, even under a umask of 077.
         modeIs(prom, 0640, r);
         // A new file that is renamed over the old one exists beside it for a moment, so the two
         // cannot share an inode number. Equal numbers would mean that a reader could have seen a
         // half-written file.
         EXPECT_NE(r.files.at(prom).inoBefore, r.files.at(prom).ino) << "replaced, not written in place";
     }},
    // As mv and install do: a link in the file's place is replaced, never followed.
    {.name = "link_replaced_never_followed", .args = {"-o", "/var/log/prom/link.prom"},
     .box = {.files = {{"/etc/victim", "secret\n", 0600}},
             .before = promDir("1m", false) + " && ln -s /etc/victim /var/log/prom/link.prom",
             .keep = {"/var/log/prom/link.prom"}, .metrics = true},
     .files = {{"/etc/victim", "secret\n"}, {"/var/log/prom/link.prom", none}},
     .check = [](const Result& r) { modeIs("/var/log/prom/link.prom", 0644, r); }},
    {.name = "new_file_readable_by_all", .args = {"-o", "brenk.prom"},
     .box = {.before = "mkdir /var/log/prom", .umask = 077, .cwd = "/var/log/prom", .keep = {prom}, .metrics = true},
     .files = {{prom, none}}, .check = [](const Result& r) { modeIs(prom, 0644, r); }},
    {.name = "no_directory", .args = {"-o", "/var/log/none/brenk.prom"}, .box = {.metrics = true},
     .status = 1, .err = "brenk-metrics: open /var/log/none: no such file or directory\n"},
    {.name = "device_not_replaced", .args = {"-o", "/dev/null"}, .box = {.after = "ls -l /dev/null | cut -c1", .metrics = true},
     .status = 1, .err = "brenk-metrics: write /dev/null: not a regular file\n", .check = afterIs("c\n")},
    {.name = "killed_run_temporary_removed", .args = {"-o", prom},
     .box = {.before = promDir("1m", false) + " && touch /var/log/prom/.brenk.prom.brenk-x1Yz9Q",
             .after = "ls -A /var/log/prom", .metrics = true},
     .files = {{prom, none}}, .check = afterIs(".brenk.prom.brenk.lock\nbrenk.prom\n")},
    {.name = "help", .args = {"-h"}, .box = {.metrics = true}, .out = usage},
    {.name = "unknown_argument", .args = {"-x"}, .box = {.metrics = true}, .status = 2,
     .err = "brenk-metrics: unknown argument -x" + help},
    {.name = "extra_argument", .args = {"-o", prom, "more"}, .box = {.metrics = true}, .status = 2,
     .err = "brenk-metrics: unknown argument more" + help},
    {.name = "no_file_name", .args = {"-o"}, .box = {.metrics = true}, .status = 2,
     .err = "brenk-metrics: -o needs a file name" + help},
    {.name = "empty_file_name", .args = {"-o", ""}, .box = {.metrics = true}, .status = 2,
     .err = "brenk-metrics: -o needs a file name" + help},
    {.name = "two_files", .args = {"-o", "a", "-o", "b"}, .box = {.metrics = true}, .status = 2,
     .err = "brenk-metrics: -o given twice" + help},
};
CASE_TABLE(Metrics, metrics);

// A port on 127.0.0.1 that nothing listens on now.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing leaves sin_port at 0, which asks the kernel to choose a free port in bind.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Both input and output: getsockname reads the size of the buffer from it and writes back the
    // size of the address.
    socklen_t len = sizeof a;
    // The order counts: bind needs the socket, and getsockname can tell the port only once bind
    // has chosen it. A failure gives -1, which the caller's test for a positive port catches.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return -1;
    // The port has to be released before the exporter can listen on it. The socket never had a
    // connection, so nothing lingers on the port, but from here on it is not reserved.
    close(fd);
    // The port is stored in network byte order. Without the conversion, 8080 (0x1F90) would read
    // as 36895 (0x901F) on a little-endian machine.
    return ntohs(a.sin_port);
}

// The cron line of the package, run as cron runs it: once without the textfile directory,
// once with it. The binary and the directory are the sandbox's.
TEST(Cron, RunsEveryMinuteWhereTheCollectorReads) {
    // Read from the source tree when the test runs. If the file cannot be opened, cmd stays empty
    // and the check of its prefix below fails.
    std::ifstream in(BRENK_SOURCE_DIR "/debian/brenk.cron.d");
    std::string line, cmd;
    // Blank lines, comments and variable settings such as SHELL=/bin/sh are passed over. Of the
    // lines that remain the last one counts, and the command itself must not contain an = or it
    // would be passed over too.
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && line.find('=') == std::string::npos) cmd = line;
    // Files in cron.d have a user field after the five time fields. The space at the end belongs
    // to the prefix, so that cutting it off leaves the bare command.
    const std::string when = "* * * * * root ";
    // This has to stop the test, not just record a failure: the erase below cuts by length and
    // would take off part of a different line.
    ASSERT_TRUE(cmd.starts_with(when)) << "once a minute, as root: " << cmd;
    cmd.erase(0, when.size());
    // The command is run through the sandbox's shell, so its two installed paths are exchanged for
    // the binary that was built and for a directory that .after can create.
    for (auto [from, to] : {std::pair<std::string, std::string>{"/usr/sbin/brenk-metrics", METRICS_BINARY},
                            {"/var/lib/prometheus/node-exporter", "/var/log/textfile"}}) {
        // Stops the test when a path is not in the line: without the exchange, the command would
        // run or look for something other than what is being tested.
        ASSERT_NE(std::string::npos, cmd.find(from)) << from << " in " << cmd;
        // Exchanges each occurrence, searching from the start again every time. The new text must
        // therefore not contain the old one, or the loop would not end.
        for (size_t at; (at = cmd.find(from)) != std::string::npos;) cmd.replace(at, from.size(), to);
    }
    // The first listing of /var/log must show sv alone, so the command neither fails nor creates
    // the directory when it is absent. The parentheses run it in a subshell, where an exit would
    // not end the rest of the script.
    Result r = runBrenk({.files = three,
                         .after = "cd /; (" + cmd + "); echo \"status $?\"; ls -A /var/log; mkdir /var/log/textfile; (" +
                                  cmd + "); echo \"status $?\"; ls -A /var/log/textfile; grep -c brenk_ /var/log/textfile/brenk.prom"},
                        {"h"});
    SANDBOX_OR_SKIP(r);
    // 76 is the number of lines that contain brenk_: 25 families with a HELP and a TYPE line each
    // make 50, and the samples for this tree are 26. web's script is not started here, so there is
    // no start time sample. A new family adds two lines and its samples to the count.
    EXPECT_EQ("status 0\nsv\nstatus 0\n.brenk.prom.brenk.lock\nbrenk.prom\n76\n", r.after);
}

// The real node_exporter serves the file brenk-metrics wrote: every brenk sample comes
// through as written, and the collector reports no error.
TEST(NodeExporter, ServesTheMetricsAsWritten) {
    int port = freePort();
    // Catches the -1 of a failed freePort before it gets into the address.
    ASSERT_GT(port, 0);
    // Used twice in the script: as the address the exporter listens on and in the Host header of
    // the request.
    std::string addr = "127.0.0.1:" + std::to_string(port);
    // The exporter is stopped by its PID whatever happens; fetched with the shell's own
    // TCP client, so that nothing else is needed.
    // The exporter writes large values in floating point (a start time as 1.7e+09).
    std::string after =
        "number='awk {$NF=sprintf(\"%.0f\",$NF);print}'; "
        "mkdir /var/log/textfile && $BRENK_METRICS -o /var/log/textfile/brenk.prom || exit 1; "
        "prometheus-node-exporter --collector.disable-defaults --collector.textfile "
        "--collector.textfile.directory=/var/log/textfile --web.listen-address=" + addr + " 2>/run/exporter.log & pid=$!; "
        "trap 'kill $pid 2>/dev/null' EXIT; "
        "for i in $(seq 100); do bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && "
        "printf \"GET /metrics HTTP/1.0\\r\\nHost: " + addr + "\\r\\n\\r\\n\" >&3 && cat <&3' > /run/reply 2>/dev/null && "
        "grep -q '^HTTP/1.[01] 200' /run/reply && break; sleep 0.1; done; "
        "kill $pid; wait $pid; "
        "grep '^brenk_' /run/reply | $number | sort > /run/served; grep '^brenk_' /var/log/textfile/brenk.prom | $number | sort > /run/written; "
        "cmp -s /run/served /run/written && echo 'served as written'; "
        "grep -E '^node_textfile_scrape_error|^brenk_service_running' /run/reply";
    // The main run is just the help; the work is in .after. It asks up to 100 times, 0.1 s apart,
    // until the exporter answers with status 200. Both sides then have their last field printed as
    // a whole number and are sorted, so that neither 1.7e+09 against 1700000000 nor a different
    // order of the samples counts as a difference. If no answer comes, the comparison fails and
    // its line is missing below.
    Result r = runBrenk({.files = three, .before = startBg("/etc/sv/web/run"), .after = after}, {"h"});
    SANDBOX_OR_SKIP(r);
    // The lines after the first come from the exporter's reply in its own order. The scrape error
    // of 0 is needed beside the comparison: it is the collector's own word that it read the
    // directory and parsed the file.
    EXPECT_EQ("served as written\n"
              "brenk_service_running{service=\"cache\"} 0\n"
              "brenk_service_running{service=\"db\"} 0\n"
              "brenk_service_running{service=\"web\"} 1\n"
              "node_textfile_scrape_error 0\n",
              r.after);
}

}  // namespace
