/* Leaves N idle processes behind (children that wait forever), then exits once they all
 * exist.  Usage: idle N */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
    int n = argc > 1 ? atoi(argv[1]) : 0;
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            for (;;) pause();
        }
    }
    return 0;
}
