// Boot-order editing (e) and deletion (d), run for real in a sandbox.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "sandbox.h"

namespace {

// Serves both as a file to put into the sandbox and as a path to look at afterwards. Within this
// namespace the name hides the C library's log function.
const std::string log = "/var/log/sv/web.log";

// The names the loader would read from the SERVICES= lines of text.
std::multiset<std::string> bootNames(const std::string& text) {
    // A multiset keeps duplicates, so a name written twice by racing edits makes the comparison
    // fail, where a plain set would hide it. The order of the names is lost, which suits runs that
    // may finish in any order.
    std::multiset<std::string> names;
    std::istringstream in(text);
    // getline also yields a last line that has no newline. It leaves a carriage return at the end
    // of the line, which the word splitting below drops as white space.
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 can match only at the very start, so this is a prefix test: a
        // comment such as " # SERVICES=web" is passed over, and so is an indented line.
        if (line.rfind("SERVICES=", 0) != 0) continue;
        std::string value;
        // 9 is the length of SERVICES= with its equals sign. Quotes turn into blanks instead of
        // being dropped, so "net web" in quotes gives the words net and web, and a stray quote
        // stuck to a name does not become part of it.
        for (char c : line.substr(9)) value += c == '"' ? ' ' : c;
        std::istringstream words(value);
        // Runs of blanks count as one separator, and an empty value such as "" inserts nothing.
        for (std::string w; words >> w;) names.insert(w);
    }
    // Names from several SERVICES= lines end up in the one set; a text without such a line gives
    // an empty set.
    return names;
}

// An rc.conf on a read-only file system, reached through the link /etc/rc.conf.
const std::string readOnlyRc =
    "mkdir /etc/ro && mount -t tmpfs ro /etc/ro && printf 'SERVICES=\"net web\"\\n' > /etc/ro/rc.conf && "
    "mount -o remount,ro /etc/ro && ln -s ro/rc.conf /etc/rc.conf";

// Builds a check for a row's .check. The mode is captured by value because the lambda runs long
// after this call has returned. Owner and group are compared with those seen before the run, not
// with 1234, since the row's chown may fail without root and its failure is ignored.
auto keptOwnerAndMode(mode_t mode) {
    return [mode](const Result& r) {
        // at() throws if the result holds no state for rc, so the row that uses this check also
        // names rc in its .files.
        const FileState& f = r.files.at(rc);
        // The row asks for 0600, which a file newly created with common default permissions would
        // not have, so a replacement that forgets to copy the mode is noticed.
        EXPECT_EQ(mode, f.mode);
        EXPECT_EQ(f.uidBefore, f.uid);
        EXPECT_EQ(f.gidBefore, f.gid);
    };
}

// These rows fix the text that e leaves behind. Every SERVICES= line is toggled by itself: with "a
// web" on one line and b on the next, the first loses web, the second gains it, and two messages
// come in that order. Duplicates go at once, so web net web becomes net. A line that is edited is
// put together anew, with its quotes kept but its carriage return gone, while the other lines keep
// every byte. Refusals end with status 1 and leave rc.conf as it was.
const std::vector<Case> toggle = {
    {.name = "disable_quoted", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=\"net web\"\n")},
     .out = "brenk: web disabled\n", .files = {{rc, "SERVICES=\"net\"\n"}}},
    {.name = "enable_quoted", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=\"net\"\n")},
     .out = "brenk: web enabled\n", .files = {{rc, "SERVICES=\"net web\"\n"}}},
    {.name = "enable_unquoted", .args = {"e", "web"}, .box = {.files = webWithRc("# boot\nSERVICES=net\nLOG_SIZE=9\n")},
     .out = "brenk: web enabled\n", .files = {{rc, "# boot\nSERVICES=net web\nLOG_SIZE=9\n"}}},
    {.name = "enable_into_empty_quotes", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=\"\"")},
     .out = "brenk: web enabled\n", .files = {{rc, "SERVICES=\"web\""}}},
    {.name = "disable_duplicates_once", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=web net web\n")},
     .out = "brenk: web disabled\n", .files = {{rc, "SERVICES=net\n"}}},
    {.name = "one_line_each_in_order", .args = {"e", "web"},
     .box = {.files = webWithRc("SERVICES=\"a web\"\n\nSERVICES=b\n")},
     .out = "brenk: web disabled\nbrenk: web enabled\n", .files = {{rc, "SERVICES=\"a\"\n\nSERVICES=b web\n"}}},
    {.name = "no_services_line", .args = {"e", "web"}, .box = {.files = webWithRc("# nothing\r\nX=1")},
     .files = {{rc, "# nothing\r\nX=1"}}},
    {.name = "carriage_returns", .args = {"e", "web"},
     .box = {.files = webWithRc("A=1\r\nSERVICES=\"net  web\"\r\n # SERVICES=web\r\n")},
     .out = "brenk: web disabled\n", .files = {{rc, "A=1\r\nSERVICES=\"net\"\n # SERVICES=web\r\n"}}},
    {.name = "name_with_blank_refused", .args = {"e", "a b"},
     .box = {.files = with(service("a b", "true"), {{rc, "SERVICES=\"net\"\n"}})},
     .out = "brenk: bad service name a b\n", .status = 1, .files = {{rc, "SERVICES=\"net\"\n"}}},
    {.name = "name_with_quote_refused", .args = {"e", "a\"b"},
     .box = {.files = with(service("a\"b", "true"), {{rc, "SERVICES=\"net\"\n"}})},
     .out = "brenk: bad service name a\"b\n", .status = 1, .files = {{rc, "SERVICES=\"net\"\n"}}},
    {.name = "no_service", .args = {"e", "web"}, .box = {.files = {{rc, "SERVICES=web\n"}}},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1, .files = {{rc, "SERVICES=web\n"}}},
    {.name = "no_rc_conf", .args = {"e", "web"}, .box = {.files = web("true")},
     .out = "brenk: no /etc/rc.conf: open /etc/rc.conf: no such file or directory\n", .status = 1,
     .files = {{rc, std::nullopt}}},
    {.name = "rc_conf_a_directory", .args = {"e", "web"}, .box = {.files = web("true"), .before = "mkdir /etc/rc.conf"},
     .out = "brenk: no /etc/rc.conf: read /etc/rc.conf: is a directory\n", .status = 1},
    {.name = "rc_conf_a_link_to_a_device", .args = {"e", "web"},
     .box = {.files = web("true"), .before = "ln -s /dev/null /etc/rc.conf", .after = "test -c /dev/null && echo device"},
     .out = "brenk: /etc/rc.conf is not a regular file\n", .status = 1, .check = afterIs("device\n")},
    {.name = "lock_of_another_user_holds_no_one_up", .args = {"e", "web"},
     .box = {.files = webWithRc("SERVICES=net\n"),
             .before = "setpriv --reuid=nobody --regid=nogroup --clear-groups flock -x /etc/rc.conf "
                       "sh -c 'touch /dev/shm/held; exec sleep 1000' >/dev/null 2>&1 & "
                       "while ! test -e /dev/shm/held; do sleep 0.01; done",
             .seconds = 15},
     .out = "brenk: web enabled\n", .files = {{rc, "SERVICES=net web\n"}}, .rootOnly = "the lock is held by a second user"},
    {.name = "temporaries_of_a_killed_run_removed", .args = {"e", "web"},
     .box = {.files = with(webWithRc("SERVICES=\n"), {{"/etc/.rc.conf.brenk-a1B2c3", "SERVICES=half"}}), .after = leftovers},
     .out = "brenk: web enabled\n", .files = {{rc, "SERVICES=web\n"}}, .check = afterIs("")},
    {.name = "mode_and_owner_kept", .args = {"e", "web"},
     .box = {.files = with(web("true"), {{rc, "SERVICES=\n", 0600}}),
             .before = "chown 1234:1234 /etc/rc.conf 2>/dev/null || true"},
     .out = "brenk: web enabled\n", .files = {{rc, "SERVICES=web\n"}}, .check = keptOwnerAndMode(0600)},
    {.name = "replaced_as_a_new_file", .args = {"e", "web"}, .box = {.files = webWithRc("SERVICES=\n")},
     .out = "brenk: web enabled\n", .files = {{rc, "SERVICES=web\n"}},
     .check = [](const Result& r) { EXPECT_NE(r.files.at(rc).inoBefore, r.files.at(rc).ino); }},
    {.name = "link_stays_a_link", .args = {"e", "web"},
     .box = {.files = with(web("true"), {{"/etc/conf/rc.real", "SERVICES=net\n"}}),
             .before = "ln -s conf/rc.real /etc/rc.conf", .after = leftovers},
     .out = "brenk: web enabled\n", .files = {{rc, "conf/rc.real"}, {"/etc/conf/rc.real", "SERVICES=net web\n"}},
     .check = [](const Result& r) { EXPECT_EQ('l', r.files.at(rc).kind); }},
    {.name = "read_only_file_system", .args = {"e", "web"},
     .box = {.files = web("true"), .before = readOnlyRc, .after = leftovers},
     .out = "brenk: failed to write /etc/rc.conf: open /etc/ro/rc.conf: read-only file system\n", .status = 1,
     .files = {{"/etc/ro/rc.conf", "SERVICES=\"net web\"\n"}}, .check = afterIs("")},
    {.name = "full_file_system", .args = {"e", "web"},
     .box = {.files = webWithRc("SERVICES=\"net\"\n" + lines(20000)),
             .before = "cat /dev/zero > /etc/fill 2>/dev/null; true", .after = leftovers, .etcSize = "256k"},
     .out = "brenk: failed to write /etc/rc.conf: write /etc/rc.conf: no space left on device\n", .status = 1,
     .files = {{rc, "SERVICES=\"net\"\n" + lines(20000)}}, .check = afterIs("")},
    {.name = "twenty_at_once_all_kept", .args = {"e", "web"},
     .box = {.files = with(web("true"), {{rc, "SERVICES=\"\"\n"}}),
             .after = shFile("twenty_at_once_all_kept")},
     .out = "brenk: web enabled\n", .check = [](const Result& r) {
         // web comes from the row's own e, which has finished before the .after script runs; the
         // script's edits must add to it and not overwrite it.
         std::multiset<std::string> want = {"web"};
         // Adds s1 to s20, the names that the parallel runs enable, so 21 names are wanted in all.
         // One edit lost to another would leave a name out.
         for (int i = 1; i <= 20; i++) want.insert("s" + std::to_string(i));
         // The script's output is parsed as rc.conf text, and the whole of it is printed on
         // failure, to show which edit went missing.
         EXPECT_EQ(want, bootNames(r.after)) << r.after;
     }},
};
CASE_TABLE(Toggle, toggle);

// A script body that says it has started, then runs until /run/go appears.
const std::string untilGo = "touch /run/started; while [ ! -e /run/go ]; do sleep 0.01; done";

// The rows pin the order in which d works. A bad name, a missing service, an rc.conf that cannot
// be edited and a mount point inside the service are all refused before down runs, which shows in
// "stopping" being absent from their output. If down then fails, the service, its log and its
// rc.conf entry all stay. Unlike e, d accepts that there is no rc.conf. Links are removed and not
// followed: /etc/passwd and the real directory behind /etc/sv/web must still be there.
const std::vector<Case> deletion = {
    {.name = "delete", .args = {"d", "web"},
     .box = {.files = with(web("echo up", "echo stopping"), {{rc, "# boot\nSERVICES=\"net web\"\n"}, {log, "old\n"}})},
     .out = "stopping\nbrenk: web deleted\n",
     .files = {{"/etc/sv/web", std::nullopt}, {log, std::nullopt}, {rc, "# boot\nSERVICES=\"net\"\n"}}},
    {.name = "without_down_no_stop", .args = {"d", "web"}, .box = {.files = webWithRc("SERVICES=web\n")},
     .out = "brenk: web deleted\n", .files = {{"/etc/sv/web", std::nullopt}, {rc, "SERVICES=\n"}}},
    {.name = "failing_down_removes_nothing", .args = {"d", "web"},
     .box = {.files = with(web("echo up", "echo no; exit 1"), {{rc, "SERVICES=web\n"}, {log, "old\n"}})},
     .out = "no\n", .status = 1,
     .files = {{"/etc/sv/web/down", "#!/bin/sh\necho no; exit 1\n"}, {log, "old\n"}, {rc, "SERVICES=web\n"}}},
    {.name = "bad_name_with_dot", .args = {"d", "web.old"}, .box = {.files = service("web.old", "true")},
     .out = "brenk: bad service name web.old\n", .status = 1, .files = {{"/etc/sv/web.old/up", "#!/bin/sh\ntrue\n"}}},
    {.name = "bad_name_with_slash", .args = {"d", "x/web"}, .out = "brenk: bad service name x/web\n", .status = 1},
    {.name = "no_service", .args = {"d", "web"}, .box = {.files = {{rc, "SERVICES=web\n"}, {log, "old\n"}}},
     .out = "brenk: no service web (/etc/sv/web/up)\n", .status = 1, .files = {{rc, "SERVICES=web\n"}, {log, "old\n"}}},
    {.name = "subdirectories_removed_whole", .args = {"d", "web"},
     .box = {.files = with(web("true"), {{"/etc/sv/web/a/b/c", "x"}, {"/etc/sv/web/a/d", "y"}}),
             .before = "ln -s /etc/passwd /etc/sv/web/a/link && mkfifo /etc/sv/web/a/fifo", .keep = {"/etc/passwd"}},
     .out = "brenk: web deleted\n", .files = {{"/etc/sv/web", std::nullopt}},
     .check = [](const Result& r) { EXPECT_TRUE(r.files.at("/etc/passwd").exists) << "a link was followed"; }},
    {.name = "directory_link_loses_the_link", .args = {"d", "web"},
     .box = {.files = {script("/etc/real/web/up", "true")}, .before = "mkdir -p /etc/sv && ln -s /etc/real/web /etc/sv/web"},
     .out = "brenk: web deleted\n", .files = {{"/etc/sv/web", std::nullopt}, {"/etc/real/web/up", "#!/bin/sh\ntrue\n"}}},
    {.name = "mount_point_inside_refused", .args = {"d", "web"},
     .box = {.files = with(web("true", "echo stopping"), {{rc, "SERVICES=web\n"}, {log, "old\n"}, {"/var/log/keep/f", "kept"}}),
             .before = "mkdir /etc/sv/web/data && mount --bind /var/log/keep /etc/sv/web/data"},
     .out = "brenk: failed to remove /etc/sv/web: /etc/sv/web/data is a mount point\n", .status = 1,
     .files = {{"/var/log/keep/f", "kept"}, {"/etc/sv/web/down", "#!/bin/sh\necho stopping\n"}, {log, "old\n"},
               {rc, "SERVICES=web\n"}}},
    // d makes sure it can edit rc.conf before it stops or removes anything.
    {.name = "rc_conf_a_fifo", .args = {"d", "web"},
     .box = {.files = with(web("true", "echo stopping"), {{log, "old\n"}}), .before = "mkfifo /etc/rc.conf", .keep = {rc}},
     .out = "brenk: /etc/rc.conf is not a regular file\n", .status = 1,
     .files = {{"/etc/sv/web/up", "#!/bin/sh\ntrue\n"}, {log, "old\n"}},
     .check = [](const Result& r) { EXPECT_EQ('p', r.files.at(rc).kind); }},
    {.name = "rc_conf_lock_not_to_be_had", .args = {"d", "web"},
     .box = {.files = with(web("true", "echo stopping"), {{rc, "SERVICES=web\n"}, {log, "old\n"}}),
             .before = "mkdir /etc/.rc.conf.lock"},
     .out = "brenk: failed to write /etc/rc.conf: open /etc/.rc.conf.lock: is a directory\n", .status = 1,
     .files = {{"/etc/sv/web/up", "#!/bin/sh\ntrue\n"}, {log, "old\n"}, {rc, "SERVICES=web\n"}}},
    // A deletion and the scripts of the same service never interleave.
    {.name = "delete_during_a_start_refused", .args = {"h"},
     .box = {.files = with(web(untilGo + "; echo up", "echo stopping"),
                           {{rc, "SERVICES=web\n"}}),
             .after = shFile("delete_during_a_start"), .seconds = 15},
     .out = std::nullopt,
     .check = afterIs("brenk: web is busy: another brenk acts on it\nd: 1\n+: 0\nup\n/etc/sv:\nweb\n\n/var/log/sv:\nweb.log\n"
                      "SERVICES=web\n")},
    {.name = "scripts_during_a_delete_refused", .args = {"h"},
     .box = {.files = with(web("echo up", untilGo + "; echo stopping"),
                           {{rc, "SERVICES=net web\n"}}),
             .after = shFile("start_during_a_delete"), .seconds = 15},
     .out = std::nullopt,
     .check = afterIs("brenk: web is being deleted\n+: 1\nbrenk: web is being deleted\n-: 1\n"
                      "brenk: web is being deleted\nr: 1\nd: 0\ne: 0\nstopping\nbrenk: web deleted\n"
                      "brenk: web disabled\nSERVICES=net\n")},
    // d lets go of the editors' lock while down runs: other services' edits go on.
    {.name = "edits_go_on_while_down_runs", .args = {"h"},
     .box = {.files = with(web("true", "touch /run/started; i=0; while [ ! -e /run/go ] && [ $i -lt 300 ]; do sleep 0.01; "
                                       "i=$((i + 1)); done; [ -e /run/go ] && echo stopping || echo 'held up'"),
                           with(service("db", "true"), {{rc, "SERVICES=\"net web\"\n"}})),
             .after = shFile("edit_during_a_delete"), .seconds = 15},
     .out = std::nullopt,
     .check = afterIs("brenk: db enabled\ne: 0\nd: 0\nstopping\nbrenk: web deleted\nSERVICES=\"net db\"\n")},
    // Another user swaps a directory and a file below the service while d removes them.
    {.name = "subdirectory_swapped_during_a_delete", .args = {"h"},
     .box = {.files = {{"/etc/keep", "kept\n"}},
             .after = shFile("subdirectory_swapped_during_a_delete") + " " BRENK_SOURCE_DIR "/tests/exchange.py",
             .seconds = 400},
     .out = std::nullopt, .check = afterIs("failed 0\nkept\n"), .rootOnly = "the directory belongs to a second user"},
    {.name = "quotes_glued_to_the_name", .args = {"d", "web"}, .box = {.files = webWithRc("SERVICES=net web\"\n")},
     .out = "brenk: web deleted\n", .files = {{rc, "SERVICES=net\n"}}},
    {.name = "not_in_services", .args = {"d", "web"}, .box = {.files = webWithRc("SERVICES=\"net\"\r\n")},
     .out = "brenk: web deleted\n", .files = {{rc, "SERVICES=\"net\"\n"}}},
    {.name = "no_rc_conf", .args = {"d", "web"}, .box = {.files = web("true")},
     .out = "brenk: web deleted\n", .files = {{rc, std::nullopt}, {"/etc/sv/web", std::nullopt}}},
    {.name = "log_a_directory", .args = {"d", "web"},
     .box = {.files = with(web("true"), {{"/var/log/sv/web.log/old", "x"}})},
     .out = "brenk: web deleted\n", .files = {{log, std::nullopt}}},
    {.name = "rc_conf_not_writable", .args = {"d", "web"},
     .box = {.files = with(web("true", "echo stopping"), {{log, "old\n"}}), .before = readOnlyRc, .after = leftovers},
     .out = "brenk: failed to write /etc/rc.conf: open /etc/ro/rc.conf: read-only file system\n", .status = 1,
     .files = {{"/etc/sv/web/up", "#!/bin/sh\ntrue\n"}, {log, "old\n"}, {"/etc/ro/rc.conf", "SERVICES=\"net web\"\n"}},
     .check = afterIs("")},
};
// The rows that run h do their work in .after, where two commands overlap; /run/started and
// /run/go let a script hold up or down at a known point. In edits_go_on_while_down_runs, db is
// enabled while down waits, giving "net web db", and d must then read the file afresh to end with
// "net db"; writing back what it read earlier would lose db. That down gives up after 300 waits of
// 0.01 seconds, about 3 seconds, and prints "held up", so a blocked edit shows as wrong output and
// not as a hang.
CASE_TABLE(Delete, deletion);

}  // namespace
