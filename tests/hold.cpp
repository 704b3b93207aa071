// Preloaded (LD_PRELOAD) into a dynamically linked program, it holds the program before
// its main: a process of that binary, name and command line that does nothing until a
// signal ends it, a look-alike of the daemon the program is.
#include <unistd.h>

__attribute__((constructor)) static void hold() {
    for (;;) pause();
}
