/* The least a process per service costs: one that only waits. */
#include <unistd.h>

int main(void) {
    for (;;) pause();
}
