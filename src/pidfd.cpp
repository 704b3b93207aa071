#include "pidfd.h"

#include <cerrno>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

int pidfdOpen(pid_t pid) { return int(syscall(SYS_pidfd_open, pid, 0)); }

bool pidfdSignal(int fd, int sig) { return syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0; }

bool pidfdEnded(int fd) {
    pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    // Readable once it has exited. A poll that fails otherwise says nothing: it lives on
    // for us until the event loop's own poll tells.
    return n > 0;
}
