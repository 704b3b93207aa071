// Processes by pidfd: signalled and waited for without a pid that another process may have
// reused meanwhile.
#pragma once

#include <sys/types.h>

// A pidfd of the process pid, -1 with errno set.
int pidfdOpen(pid_t pid);

// Sends sig through the pidfd: never to a process that reused its pid. Returns false
// with errno set (ESRCH: it has ended).
bool pidfdSignal(int fd, int sig);

// Whether the process of the pidfd has ended, reaped or not (a zombie has ended).
bool pidfdEnded(int fd);
