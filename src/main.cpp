// brenk: runs a service's up and down scripts from /etc/sv, keeps its log in
// /var/log/sv, edits the boot order in /etc/rc.conf, and reports on services.
#include "main.h"

#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "config.h"
#include "control.h"
#include "inspect.h"
#include "sys.h"
#include "tree.h"

static const char usage[] =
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

void die(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The chain stops at the first call that fails, so what follows it cannot hide that error.
    // fflush has to be part of it, since _exit below writes out no stdio buffer: without it the
    // message would be lost.
    bool ok = fputs("brenk: ", stdout) >= 0 && vprintf(fmt, ap) >= 0 && putchar('\n') != EOF && fflush(stdout) == 0;
    va_end(ap);
    if (!ok) outFailed(errno);
    _exit(1);
}

// The key is the whole first argument. With needsName set, main refuses an empty name before run
// is called; without it, run must cope with an empty name itself.
struct Command {
    char key;
    bool needsName;
    void (*run)(const std::string& name);
};

static const Command commands[] = {
    {'+', true, cmdUp},
    {'-', true, cmdDown},
    {'r', true, cmdRestart},
    {'d', true, cmdDelete},
    {'e', true, toggleSvc},
    {'l', false, cmdLogs},
    {'i', true, cmdInfo},
};

int main(int argc, char** argv) {
    openStandardFds();
    if (argc < 2) {
        outs(usage);
        flushOut();
        return 1;
    }
    loadConfig();
    std::string cmd = argv[1];
    // A missing name and an empty one are the same from here on: brenk l "" acts as brenk l.
    std::string name = argc >= 3 ? argv[2] : "";
    if (cmd == "h") {
        outs(usage);
        flushOut();
        return 0;
    }
    for (const Command& c : commands) {
        // The length is compared too, so that "+x" ends as an unknown command instead of running
        // as "+".
        if (cmd.size() != 1 || cmd[0] != c.key) continue;
        if (c.needsName && name.empty()) die("no service name: brenk %c svc", c.key);
        // An optional name is checked as well once it is given, so run gets either an empty name
        // or one that went through checkName.
        if (!name.empty()) checkName(name);
        c.run(name);
        flushOut();
        return 0;
    }
    die("unknown command %s (brenk h -> help)", cmd.c_str());
}
