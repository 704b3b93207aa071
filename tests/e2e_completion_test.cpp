// Tab completion for bash and zsh, driven against a sandbox's service tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include "sandbox.h"

namespace {

// Services db, web and web.old; a directory without up; a service whose up is a
// dangling link; logs a, web and a dot log; a file that is no log.
const std::vector<File> tree = with(with(with(service("web", "true"), service("db", "true")), service("web.old", "true")),
                                    {{"/etc/sv/noup/down", "", 0755}, {"/var/log/sv/a.log", ""},
                                     {"/var/log/sv/web.log", ""}, {"/var/log/sv/.hidden.log", ""},
                                     {"/var/log/sv/notes.txt", ""}});
const std::string danglingUp = "mkdir /etc/sv/gone && ln -s /nowhere /etc/sv/gone/up";

// Completes the words (the last one being completed) with bash's function, one
// candidate a line, sorted (the shell sorts what it shows).
std::string bash(const std::string& words, int cword) {
    return "bash -c '. " BRENK_SOURCE_DIR "/completions/brenk.bash; COMP_WORDS=(" + words +
           "); COMP_CWORD=" + std::to_string(cword) + "; _brenk; printf \"%s\\n\" \"${COMPREPLY[@]}\"' | LC_ALL=C sort";
}

// The same for brenk-boot.
std::string bashBoot(const std::string& words, int cword) {
    return "bash -c '. " BRENK_SOURCE_DIR "/completions/brenk-boot.bash; COMP_WORDS=(" + words +
           "); COMP_CWORD=" + std::to_string(cword) + "; _brenk_boot; printf \"%s\\n\" \"${COMPREPLY[@]}\"' | LC_ALL=C sort";
}

// The same with zsh's function, its completion builtins standing in as printers (every
// list that _describe is given, one item a line).
std::string zsh(const std::string& words, int current, const std::string& file = "_brenk") {
    return "zsh -c '_describe() { shift 3; local a; for a; do print -rl -- ${(P)a}; done }; "
           "compadd() { print -rl -- ${(P)2} }; "
           "words=(" + words + "); CURRENT=" + std::to_string(current) +
           "; source " BRENK_SOURCE_DIR "/completions/" + file + "' | LC_ALL=C sort";
}

auto candidates(const std::string& want) {
    return [want](const Result& r) { EXPECT_EQ(want, r.after); };
}

const std::string descriptions =
    "+:start service (up)\n-:stop service (down)\nd:delete service (stop, remove, drop from rc.conf)\n"
    "e:enable/disable service in boot order (toggle)\nh:help menu\ni:service info\n"
    "l:service logs (all services if no name given)\nr:restart service\n";

Case row(const std::string& name, const std::string& completer, const std::string& want) {
    return {.name = name, .args = {"h"}, .box = {.files = tree, .before = danglingUp, .after = completer},
            .out = std::nullopt, .check = candidates(want)};
}

const std::vector<Case> completion = {
    row("bash_commands", bash("brenk \"\"", 1), "+\n-\nd\ne\nh\ni\nl\nr\n"),
    row("bash_command_prefix", bash("brenk r", 1), "r\n"),
    row("bash_services", bash("brenk + \"\"", 2), "db\nweb\nweb.old\n"),
    row("bash_services_prefix", bash("brenk d we", 2), "web\nweb.old\n"),
    row("bash_services_for_info", bash("brenk i \"\"", 2), "db\nweb\nweb.old\n"),
    row("bash_logs", bash("brenk l \"\"", 2), "a\nweb\n"),
    row("bash_nothing_after_help", bash("brenk h \"\"", 2), "\n"),
    row("bash_nothing_third", bash("brenk + web \"\"", 3), "\n"),
    row("zsh_commands", zsh("brenk \"\"", 2), descriptions),  // sorted: + - d e h i l r
    row("zsh_services", zsh("brenk - \"\"", 3), "db\nweb\nweb.old\n"),
    row("zsh_logs", zsh("brenk l \"\"", 3), "a\nweb\n"),
    row("boot_bash_words", bashBoot("brenk-boot \"\"", 1), "--grace\n--timeout\n-h\nrun\nstart\nstatus\nstop\n"),
    row("boot_bash_after_an_option", bashBoot("brenk-boot --timeout 5 st", 3), "start\nstatus\nstop\n"),
    row("boot_bash_seconds", bashBoot("brenk-boot --grace \"\"", 2), "\n"),
    row("boot_bash_one_word", bashBoot("brenk-boot run \"\"", 2), "\n"),
    row("boot_zsh_words", zsh("brenk-boot \"\"", 2, "_brenk-boot"),
        "--grace:stop everything within this many seconds\n--timeout:kill an up script after this many seconds\n"
        "-h:help\nrun:start the boot list, respawn, stop on SIGTERM\nstart:start the boot list, then end\n"
        "status:every service of the host, trouble first\nstop:stop every service in order\n"),
};
CASE_TABLE(Completion, completion);

}  // namespace
