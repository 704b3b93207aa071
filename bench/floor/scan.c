/* The least a process scan can do: read the command line of every process once, with
   one read into a 128 KiB buffer (a short read of a cmdline file is the whole of it). */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
    static char buf[128 * 1024];
    DIR *proc = opendir("/proc");
    if (!proc) return 1;
    long bytes = 0;
    struct dirent *e;
    while ((e = readdir(proc))) {
        if (e->d_type != DT_DIR) continue;
        char path[300];
        snprintf(path, sizeof path, "%s/cmdline", e->d_name);
        int fd = openat(dirfd(proc), path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) bytes += n;
        close(fd);
    }
    closedir(proc);
    return bytes < 0;
}
