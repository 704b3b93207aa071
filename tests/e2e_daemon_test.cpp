// The services of examples/daemons, with the real daemons from Debian: each reads as
// running while it serves (on 127.0.0.1 and a free port), brenk - stops it, and its
// output lands in its log.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

// The row of the daemon of service name, probe telling that it serves.
Case daemonRow(const std::string& name, const std::string& probe, const std::string& rootOnly = "") {
    return {.name = name, .args = {"h"},
            .box = {.after = shFile("real_daemon") + " " + name + " '" + probe + "'", .seconds = 60},
            .out = std::nullopt,
            .check = afterIs("serves\n  active: running\n  active: inactive\nserves no more\nits output in its log\n"
                             "nothing left\n"),
            .rootOnly = rootOnly};
}

const std::vector<Case> daemons = {
    daemonRow("nginx", "curl -sf http://127.0.0.1:$port/ | grep -q \"served by nginx\"",
              "nginx's workers change to a user of their own"),
    daemonRow("redis", "redis-cli -p $port ping | grep -q PONG"),
    daemonRow("sshd", "ssh-keyscan -p $port 127.0.0.1 2>/dev/null | grep -q ssh-",
              "sshd's privilege separation changes to a user of its own"),
    daemonRow("cron", "pgrep -f \"^/usr/sbin/cron -f\""),
};
CASE_TABLE(RealDaemons, daemons);

}  // namespace
