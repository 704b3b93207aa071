/* The least a respawn costs: the subreaper of the services named, which starts each one's
 * up, follows its daemon (the pid its run script writes to /run/pid.NAME) through a pidfd,
 * and on its death starts the same up again at once. No record, no cgroup, no look at
 * what is left. Usage: respawn NAME... */
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { most = 256 };

static char ups[most][128], pids[most][128];

static void start(int i) {
    char* argv[] = {ups[i], NULL};
    char* envp[] = {"PATH=/usr/bin:/bin", NULL};
    if (vfork() == 0) {
        execve(ups[i], argv, envp);
        _exit(127);
    }
}

/* The daemon's pid once its run script has written one other than was. */
static int daemonOf(int i, int was) {
    for (;;) {
        FILE* f = fopen(pids[i], "r");
        int pid = 0;
        if (f) {
            if (fscanf(f, "%d", &pid) != 1) pid = 0;
            fclose(f);
        }
        if (pid > 0 && pid != was) return pid;
        struct timespec t = {0, 1000000};
        nanosleep(&t, NULL);
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
    }
}

int main(int argc, char** argv) {
    int n = argc - 1;
    if (n < 1 || n > most) return 2;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct pollfd fds[most];
    int pid[most];
    for (int i = 0; i < n; i++) {
        snprintf(ups[i], sizeof ups[i], "/etc/sv/%s/up", argv[i + 1]);
        snprintf(pids[i], sizeof pids[i], "/run/pid.%s", argv[i + 1]);
        start(i);
        pid[i] = daemonOf(i, 0);
        fds[i].fd = (int)syscall(SYS_pidfd_open, pid[i], 0);
        fds[i].events = POLLIN;
    }
    for (;;) {
        if (poll(fds, (nfds_t)n, -1) < 0) continue;
        for (int i = 0; i < n; i++) {
            if (!(fds[i].revents & POLLIN)) continue;
            close(fds[i].fd);
            start(i);
            while (waitpid(-1, NULL, WNOHANG) > 0) {
            }
            pid[i] = daemonOf(i, pid[i]);
            fds[i].fd = (int)syscall(SYS_pidfd_open, pid[i], 0);
        }
    }
}
