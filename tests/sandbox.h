// Runs the built brenk inside a private sandbox: its own mount, pid and cgroup namespaces
// (and a user namespace mapped to root when not run as root), an overlay over /etc with an
// empty tmpfs on /etc/sv and no /etc/rc.conf, tmpfs over /var/log and /run, a private /dev,
// a /proc of its own and a cgroup2 of its own (a new cgroup of the machine's, removed with
// all it holds after the case). One fresh sandbox per call.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <sys/types.h>
#include <vector>

struct File {
    std::string path;  // inside the sandbox, e.g. /etc/sv/web/up
    std::string content;
    mode_t mode = 0644;
};

// The cgroup2 a sandbox gets: a cgroup of the machine's, its own through a cgroup namespace,
// mounted at /sys/fs/cgroup writable or read-only (as a container may be given it), or no
// cgroup2 at all.
enum class Cgroups { own, readOnly, none };

struct Sandbox {
    std::vector<File> files;        // made before brenk runs (/etc/sv and /etc/rc.conf start absent)
    std::string before;             // /bin/sh command run inside before brenk ($BRENK, $BRENK_METRICS and $BRENK_BOOT are the binaries)
    std::string after;              // /bin/sh command run inside after brenk; its output is kept ($BRENK_EXAMPLES is examples/daemons)
    bool proc = true;               // false: an empty /proc
    bool logDir = true;             // false: no /var/log/sv
    std::string etcSize;            // size of the tmpfs holding what is written to /etc (e.g. 256k)
    unsigned seconds = 30;          // the whole case is killed after this long
    mode_t umask = 022;
    std::string cwd = "/";
    std::string input;              // brenk's standard input
    std::string output;             // brenk's standard output, such as /dev/full (else kept in Result::out)
    std::vector<std::string> env;   // appended to brenk's environment (HOME=/, PATH=/usr/bin:/bin)
    std::vector<std::string> keep;  // paths whose state after the run is returned
    bool metrics = false;           // run brenk-metrics in place of brenk
    bool boot = false;              // run brenk-boot in place of brenk
    Cgroups cgroups = Cgroups::own;
};

struct FileState {
    bool exists = false;
    char kind = '-';  // f regular, d directory, l symbolic link, p FIFO, o other
    mode_t mode = 0;  // permission bits
    off_t size = 0;
    ino_t ino = 0, inoBefore = 0;  // before: when brenk started
    uid_t uid = 0, uidBefore = 0;
    gid_t gid = 0, gidBefore = 0;
    std::string content;  // of a regular file, or a link's target
};

struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err, after;
    std::map<std::string, FileState> files;  // one per Sandbox::keep
    std::string skip;                        // why no sandbox could be made here
    std::string fail;                        // why the case could not be set up
};

Result runBrenk(const Sandbox& box, const std::vector<std::string>& args);

// A #!/bin/sh script with the given body, executable.
File script(const std::string& path, const std::string& body, mode_t mode = 0755);

// The service NAME with an up script and, when given, a down script.
std::vector<File> service(const std::string& name, const std::string& up, const std::string& down = "");
inline std::vector<File> web(const std::string& up, const std::string& down = "") { return service("web", up, down); }

// The path the cases look at most.
inline const std::string rc = "/etc/rc.conf";

// A check that the after command printed want.
std::function<void(const Result&)> afterIs(const std::string& want);

// What brenk left beside rc.conf (none of its temporary files may stay).
inline const std::string leftovers = "ls -A /etc /etc/ro 2>/dev/null | grep brenk || true";

// files and then more.
std::vector<File> with(std::vector<File> files, const std::vector<File>& more);

// The service web, whose up echoes "up", and this rc.conf.
inline std::vector<File> webWithRc(const std::string& conf) { return with(web("echo up"), {{rc, conf}}); }

// A /bin/sh command that starts cmd in the background and waits until it has replaced the
// forked shell, that is until its command line differs from the shell's.
std::string startBg(const std::string& cmd);

// The /bin/sh command that runs tests/sh/ROW.sh of the sources, the program of that row.
inline std::string shFile(const std::string& row) { return "sh " BRENK_SOURCE_DIR "/tests/sh/" + row + ".sh"; }

// The /bin/sh command that runs tests/sh/ROW.sh with the helpers of tests/sh/boot.sh.
inline std::string bootRow(const std::string& row) { return shFile(row) + " " BRENK_SOURCE_DIR "/tests/sh/boot.sh"; }

// The same for tests/sh/ROW.bash, a program that needs bash (RANDOM, SECONDS).
inline std::string bashFile(const std::string& row) { return "bash " BRENK_SOURCE_DIR "/tests/sh/" + row + ".bash"; }

// n bytes of numbered lines, so that any cut shows where it fell.
std::string lines(size_t n);

// One end-to-end case: a sandbox, a command line, and what must come of it.
struct Case {
    std::string name;
    std::vector<std::string> args;
    Sandbox box;
    std::optional<std::string> out = std::string();  // nullopt: looked at by check
    int status = 0;
    std::string err;
    // Files after the run: their content, or nullopt for absent.
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    std::function<void(const Result&)> check;  // anything else to look at
    std::string rootOnly;                      // why the case needs the root pass (a second uid)
};

// Runs the case and checks every expectation it holds.
void runCase(const Case& c);

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A table of cases as one parameterised suite, each row a test of its own.
#define CASE_TABLE(suite, table)                                  \
    class suite : public testing::TestWithParam<Case> {};        \
    TEST_P(suite, Runs) { runCase(GetParam()); }                  \
    INSTANTIATE_TEST_SUITE_P(, suite, testing::ValuesIn(table),   \
                             [](const auto& i) { return i.param.name; })

// The GoogleTest ending of a case that had no sandbox: skipped, or failed when
// BRENK_E2E_REQUIRED is set (as in CI).
#define SANDBOX_OR_SKIP(r)                                                         \
    do {                                                                           \
        if (!(r).skip.empty()) {                                                   \
            if (getenv("BRENK_E2E_REQUIRED")) FAIL() << "no sandbox: " << (r).skip; \
            GTEST_SKIP() << "no sandbox: " << (r).skip;                            \
        }                                                                          \
        ASSERT_EQ("", (r).fail);                                                   \
    } while (0)
