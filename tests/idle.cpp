// Leaves N idle processes behind, then exits. The processes share the helper's memory
// (clone with CLONE_VM), so that ten thousand of them start in a moment; each is a
// process of its own in /proc, with the helper's command line. Usage: idle N
#include <csignal>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>

static int rest(void*) {
    for (;;) pause();
}

int main(int argc, char** argv) {
    int n = argc > 1 ? atoi(argv[1]) : 0;
    const size_t stack = 16 * 1024;
    char* stacks = static_cast<char*>(malloc(stack * size_t(n)));
    if (n > 0 && !stacks) return 1;
    for (int i = 0; i < n; i++)
        if (clone(rest, stacks + stack * size_t(i + 1), CLONE_VM | CLONE_FS | CLONE_FILES | SIGCHLD, nullptr) < 0)
            return 1;
    return 0;
}
