// Leaves N idle processes behind, then exits. The processes share the helper's memory
// (clone with CLONE_VM), so that ten thousand of them start in a moment; each is a
// process of its own in /proc, with the helper's command line. Usage: idle N [LOCK]
// With --ended N, the N processes end at once instead: the helper's exit leaves N
// orphans, ended and still to be reaped by whoever reaps orphans there.
// With LOCK, the crowd waits for the flock of that file first and holds it for as long as
// any of its processes lives (they share its descriptors), so that the crowds of tests that
// run at once come one after the other and never pass the machine's limit of pids.
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <cstdlib>
#include <sched.h>
#include <string_view>
#include <unistd.h>

static int rest(void*) {
    for (;;) pause();
}

static int end(void*) { _exit(0); }

// The children's stacks, which they use after we exit: held here, so that a leak checker
// finds them reachable.
static char* stacks = nullptr;

int main(int argc, char** argv) {
    int (*run)(void*) = rest;
    if (argc > 1 && std::string_view(argv[1]) == "--ended") {
        run = end;
        argv++;
        argc--;
    }
    int n = argc > 1 ? atoi(argv[1]) : 0;
    if (argc > 2) {
        int fd = open(argv[2], O_RDWR | O_CREAT, 0600);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) return 1;
    }
    const size_t stack = 16 * 1024;
    stacks = static_cast<char*>(malloc(stack * size_t(n)));
    if (n > 0 && !stacks) return 1;
    for (int i = 0; i < n; i++)
        if (clone(run, stacks + stack * size_t(i + 1), CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD, nullptr) < 0)
            return 1;
    return 0;
}
