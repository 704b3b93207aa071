/* The least a respawn costs: the subreaper of the services named, which starts each one's
 * up, follows its daemon (the pid its run script writes to /run/pid.NAME) through a pidfd,
 * and on its death starts the same up again at once. No record, no cgroup, no look at
 * what is left. With -r, what the dead daemon left in its process group (its children,
 * ours once it died) is sent SIGTERM and reaped before the up starts again, so that no
 * two runs overlap. Usage: respawn [-r] NAME... */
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
static int remains;

/* Starts the up of service i; with -r in a session of its own, so that its run's process
 * group is the run's alone. */
static void start(int i) {
    char* argv[] = {ups[i], NULL};
    char* envp[] = {"PATH=/usr/bin:/bin", NULL};
    if (vfork() == 0) {
        if (remains) setsid();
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

/* Ends what is left of the process group g: SIGTERM, then each of our children that ends
 * is reaped until the group has no member. */
static void stopRemains(pid_t g) {
    if (g <= 0 || kill(-g, SIGTERM) != 0) return;
    while (kill(-g, 0) == 0)
        if (waitpid(-1, NULL, 0) < 0) return;
}

int main(int argc, char** argv) {
    remains = argc > 1 && strcmp(argv[1], "-r") == 0;
    argv += remains;
    argc -= remains;
    int n = argc - 1;
    if (n < 1 || n > most) return 2;
    pid_t group[most];
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct pollfd fds[most];
    int pid[most];
    for (int i = 0; i < n; i++) {
        snprintf(ups[i], sizeof ups[i], "/etc/sv/%s/up", argv[i + 1]);
        snprintf(pids[i], sizeof pids[i], "/run/pid.%s", argv[i + 1]);
        start(i);
        pid[i] = daemonOf(i, 0);
        fds[i].fd = (int)syscall(SYS_pidfd_open, pid[i], 0);
        group[i] = getpgid(pid[i]);
        fds[i].events = POLLIN;
    }
    for (;;) {
        if (poll(fds, (nfds_t)n, -1) < 0) continue;
        for (int i = 0; i < n; i++) {
            if (!(fds[i].revents & POLLIN)) continue;
            close(fds[i].fd);
            if (remains) stopRemains(group[i]);
            start(i);
            while (waitpid(-1, NULL, WNOHANG) > 0) {
            }
            pid[i] = daemonOf(i, pid[i]);
            fds[i].fd = (int)syscall(SYS_pidfd_open, pid[i], 0);
            group[i] = getpgid(pid[i]);
        }
    }
}
