// The services of examples/daemons, with the real daemons from Debian: each reads as
// running while it serves (on 127.0.0.1 and a free port), brenk - stops it, and its
// output lands in its log; a second brenk + starts nothing, and a stale pid file no harm.
#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

// The row of the daemon of service name, probe telling that it serves, prepare making its
// data.
Case daemonRow(const std::string& name, const std::string& probe, const std::string& rootOnly = "",
               const std::string& prepare = "") {
    // The row itself only asks brenk for its help; the work happens in the .after command, whose
    // printed lines .check compares in full and in order. The probe and the preparation go into
    // single quotes, so $port and $data reach the script unexpanded and neither string may hold a
    // single quote. An empty prepare still becomes the argument '', which keeps the argument count
    // the same for every daemon.
    return {.name = name, .args = {"h"},
            .box = {.after = shFile("real_daemon") + " " + name + " '" + probe + "' '" + prepare + "'", .seconds = 120},
            .out = std::nullopt,
            .check = afterIs("serves\n  active: running\nrun scripts after a second +: 1\n  active: inactive\n"
                             "serves no more\nits output in its log\nnothing left\n"
                             "serves\nthe other process lives\nnothing left\n"),
            .rootOnly = rootOnly};
}

// That memcached serves on $port: its version asked for and given.
const std::string memcachedProbe =
    "/usr/bin/python3 -c \"import socket, sys; s = socket.create_connection((\\\"127.0.0.1\\\", $port)); "
    "s.sendall(b\\\"version\\r\\n\\\"); sys.exit(not s.recv(64).startswith(b\\\"VERSION\\\"))\"";

const std::vector<Case> daemons = {
    daemonRow("nginx", "curl -sf http://127.0.0.1:$port/ | grep -q \"served by nginx\"",
              "nginx's workers change to a user of their own"),
    daemonRow("redis", "redis-cli -p $port ping | grep -q PONG"),
    daemonRow("sshd", "ssh-keyscan -p $port 127.0.0.1 2>/dev/null | grep -q ssh-",
              "sshd's privilege separation changes to a user of its own"),
    daemonRow("cron", "pgrep -f \"^/usr/sbin/cron -f\""),
    daemonRow("memcached",
              memcachedProbe,
              "memcached changes to user memcache"),
    daemonRow("postgresql", "psql -h 127.0.0.1 -p $port -U postgres -Atc \"select 6 * 7\" | grep -qx 42",
              "postgres runs as user postgres",
              "mkdir -p $data && chown postgres:postgres $data && setpriv --reuid=postgres --regid=postgres "
              "--init-groups /usr/lib/postgresql/15/bin/initdb -D $data --auth=trust > /dev/null"),
    daemonRow("rsyslog", "t=$(date +%s%N); logger -u /dev/log \"probe $t\" && sleep 0.3 && grep -q \"probe $t\" $data/messages"),
};
CASE_TABLE(RealDaemons, daemons);

// The same services with a look-alike of user nobody's on the recorded pid (after a crash):
// root's scripts neither trust it nor wait on it.
std::vector<Case> withLookAlikes() {
    std::vector<Case> out;
    for (Case c : daemons) {
        c.name += "_with_a_look_alike_of_nobody";
        c.box.after += " look-alikes";
        c.check = afterIs("serves\nserves no more\nthe live look-alike lives\nnothing left\n"
                          "serves\nserves no more\nthe stopped look-alike lives\nnothing left\n");
        if (c.rootOnly.empty()) c.rootOnly = "the look-alike runs as user nobody";
        out.push_back(c);
    }
    return out;
}
const std::vector<Case> lookAlikes = withLookAlikes();
CASE_TABLE(LookAlikes, lookAlikes);

// Debian's redis under brenk-boot, failing on a bad line of its configuration until it is
// mended: why, where the alert sends you.
const std::vector<Case> failing = {
    {.name = "redis_with_a_bad_line_tells_why", .args = {"h"},
     .box = {.after = bootRow("redis_with_a_bad_line_tells_why"), .seconds = 120},
     .out = std::nullopt,
     .check = afterIs("brenk l tells redis's error\nbeside brenk-boot's line of it, stamped\nstatus tells why it is down\n"
                      "serves\nstatus 0\n"),
     .rootOnly = "redis changes to user redis"},
};
CASE_TABLE(DebianDaemonFailing, failing);

// Debian's redis, its pid file in user redis's /run/redis naming a redis-server of nobody's.
const std::vector<Case> debianLookAlikes = {
    {.name = "redis_as_debian_starts_it_with_nobodys_redis_in_its_pid_file", .args = {"h"},
     .box = {.after = shFile("debian_redis_look_alike"), .seconds = 120},
     .out = std::nullopt,
     .check = afterIs("serves\nserves no more\nnobody's live redis-server lives\nserves\n"
                      "serves\nserves no more\nnobody's stopped redis-server lives\nserves\nnothing left\n"),
     .rootOnly = "redis changes to user redis, and the look-alike runs as user nobody"},
};
CASE_TABLE(DebianLookAlikes, debianLookAlikes);

// A daemon of examples/daemons/debian/NAME, as Debian starts it: pidFile is its own, probe
// tells that it serves, prepare puts $port into its configuration, binary is what it runs.
struct Debian {
    std::string name, pidFile, probe, prepare, binary, rootOnly;
};

const std::vector<Debian> debians = {
    {"nginx", "/run/nginx.pid", "curl -sf http://127.0.0.1:$port/ > /dev/null",
     "sed -i \"s/listen 80 default_server;/listen 127.0.0.1:$port;/; /listen \\[::\\]:80/d\" "
     "/etc/nginx/sites-enabled/default && mkdir -p /var/log/nginx",
     "/usr/sbin/nginx", "nginx's workers change to a user of their own"},
    {"redis", "/run/redis/redis-server.pid", "redis-cli -p $port ping | grep -q PONG",
     "sed -i \"s/^port .*/port $port/; s/^bind .*/bind 127.0.0.1/; s|^logfile .*|logfile \\\"\\\"|; "
     "s|^dir .*|dir /run/redis|\" /etc/redis/redis.conf",
     "/usr/bin/redis-server", "redis changes to user redis"},
    {"sshd", "/run/sshd.pid", "ssh-keyscan -p $port 127.0.0.1 2>/dev/null | grep -q ssh-",
     "printf \"Port $port\\nListenAddress 127.0.0.1\\n\" > /etc/ssh/sshd_config.d/brenk-test.conf",
     "/usr/sbin/sshd", "sshd's privilege separation changes to a user of its own"},
    {"cron", "/run/crond.pid", "pgrep -x -u root cron", "", "/usr/sbin/cron", "cron runs as root"},
    {"memcached", "/run/brenk-memcached.pid", memcachedProbe, "sed -i \"s/^-p .*/-p $port/\" /etc/memcached.conf",
     "/usr/bin/memcached", "memcached changes to user memcache"},
    {"rsyslog", "/run/rsyslogd.pid",
     "t=$(date +%s%N); logger -u /dev/log \"probe $t\" && sleep 0.3 && grep -q \"probe $t\" /run/messages",
     "printf \"module(load=\\\"imuxsock\\\")\\n*.* /run/messages\\n\" > /etc/rsyslog.conf", "/usr/sbin/rsyslogd",
     "rsyslog runs as root"},
    {"postgresql", "/run/pg-data/postmaster.pid",
     "psql -h 127.0.0.1 -p $port -U postgres -Atc \"select 6 * 7\" | grep -qx 42",
     "rm -rf /etc/postgresql/15/main && pg_createcluster -q 15 main -d /run/pg-data -p $port -- --auth=trust "
     "> /dev/null",
     "/usr/lib/postgresql/15/bin/postgres", "postgres runs as user postgres"},
};

// Its row: it reads as running by its cgroup, is counted, stops whole, and is respawned.
Case debianRow(const Debian& d) {
    const std::string& name = d.name;
    return {.name = name + "_as_debian_starts_it", .args = {"h"},
            .box = {.after = bootRow("debian_daemon") + " " + name + " " + d.pidFile + " '" + d.probe + "' '" + d.prepare + "'",
                    .seconds = 120},
            .out = std::nullopt,
            .check = afterIs("serves\n  active: running\na second + starts nothing\nits processes counted\n"
                             "its CPU counted\n  active: inactive\nserves no more\nnothing left in its cgroup\nserves\n"
                             "serves\na new main process\nnothing left in its cgroup\nstatus 0\n"
                             "brenk-boot: " + name + " already running\nbrenk-boot: " + name + " stopped running; "
                             "starting it again (respawn 1)\nbrenk-boot: " + name + " started\n"
                             "brenk-boot: " + name + " stopped by brenk; not respawned\nbrenk-boot: " + name + " stopped\n"),
            .rootOnly = d.rootOnly};
}

// Its row after a crash that left its pid file, the pid taken by nobody's process of the
// same binary: root's scripts neither trust it nor wait on it.
Case debianLookAlikeRow(const Debian& d) {
    std::string out;
    for (std::string state : {"live", "stopped"})
        out += "serves\ncrashed\nnobody's " + state + " " + d.name + " lives\nserves\nserves no more\nnobody's " + state +
               " " + d.name + " lives on\nnothing left\n";
    return {.name = d.name + "_as_debian_starts_it_with_a_look_alike_of_nobody", .args = {"h"},
            .box = {.after = shFile("debian_look_alike") + " " + d.name + " " + d.pidFile + " '" + d.probe + "' '" +
                             d.prepare + "' " + d.binary,
                    .seconds = 120},
            .out = std::nullopt,
            .check = afterIs(out),
            .rootOnly = d.rootOnly + ", and the look-alike runs as user nobody"};
}

std::vector<Case> rowsOf(Case (*row)(const Debian&)) {
    std::vector<Case> out;
    for (const Debian& d : debians) out.push_back(row(d));
    return out;
}

const std::vector<Case> debianWay = rowsOf(debianRow);
CASE_TABLE(DebianDaemons, debianWay);
const std::vector<Case> debianWayLookAlikes = rowsOf(debianLookAlikeRow);
CASE_TABLE(DebianLookAlikesAfterACrash, debianWayLookAlikes);

// The same daemons where no cgroup may be written: what the up left is the daemon.
Case withoutCgroup(const std::string& name, const std::string& pidFile, const std::string& probe, const std::string& prepare,
                   const std::string& main, const std::string& rootOnly) {
    return {.name = name + "_as_debian_starts_it_without_a_cgroup", .args = {"h"},
            .box = {.after = bootRow("debian_daemon_without_a_cgroup") + " " + name + " " + pidFile + " '" + probe + "' '" +
                             prepare + "' '" + main + "'",
                    .seconds = 120, .cgroups = Cgroups::readOnly},
            .out = std::nullopt,
            .check = afterIs("serves\ncopies: 1\nserves\na new main process\ncopies: 1\nstatus 0\nserves no more\nnothing left\n"
                             "brenk-boot: no cgroup for the services (open /sys/fs/cgroup/brenk: read-only file system); "
                             "they are told by their command lines only\nbrenk-boot: " + name + " started\nbrenk-boot: " + name +
                             " stopped running (killed by signal 9); starting it again (respawn 1)\nbrenk-boot: " + name +
                             " started\nbrenk-boot: " + name + " stopped\n"),
            .rootOnly = rootOnly};
}

const std::vector<Case> noCgroupWay = {
    withoutCgroup("nginx", "/run/nginx.pid", "curl -sf http://127.0.0.1:$port/ > /dev/null",
                  "sed -i \"s/listen 80 default_server;/listen 127.0.0.1:$port;/; /listen \\[::\\]:80/d\" "
                  "/etc/nginx/sites-enabled/default && mkdir -p /var/log/nginx",
                  "^nginx: master", "nginx's workers change to a user of their own"),
    withoutCgroup("redis", "/run/redis/redis-server.pid", "redis-cli -p $port ping | grep -q PONG",
                  "sed -i \"s/^port .*/port $port/; s/^bind .*/bind 127.0.0.1/; s|^logfile .*|logfile \\\"\\\"|; "
                  "s|^dir .*|dir /run/redis|\" /etc/redis/redis.conf",
                  "^/usr/bin/redis-server", "redis changes to user redis"),
};
CASE_TABLE(DebianDaemonsWithoutACgroup, noCgroupWay);

// A real ssh session through Debian's sshd, its listener killed.
const std::vector<Case> sessions = {
    {.name = "ssh_session_through_a_killed_listener", .args = {"h"},
     .box = {.after = bootRow("ssh_session_through_a_killed_listener"), .seconds = 120},
     .out = std::nullopt,
     .check = afterIs("serves\nserves\nthe session lives\nserves\nthe session lives on\nstatus 0\nand after the stop\n"
                      "brenk-boot: sshd started\n"
                      "brenk-boot: sshd stopped running (killed by signal 9); starting it again (respawn 1)\n"
                      "brenk-boot: sshd started\n"
                      "brenk-boot: sshd stopped running (killed by signal 9); starting it again (respawn 2)\n"
                      "brenk-boot: sshd started\n"
                      "brenk-boot: sshd stopped\n"),
     .rootOnly = "sshd's privilege separation changes to a user of its own"},
};
CASE_TABLE(SshSessions, sessions);

}  // namespace
