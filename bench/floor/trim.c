/* The least a log trim can do: move the last LIMIT bytes of FILE to its front and
 * truncate it there.  Usage: trim FILE LIMIT */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    static char buf[1 << 17];
    if (argc != 3) return 2;
    off_t limit = atoll(argv[2]);
    int fd = open(argv[1], O_RDWR);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    if (st.st_size <= limit) return 0;
    off_t from = st.st_size - limit, to = 0;
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, from)) > 0; from += n, to += n)
        if (pwrite(fd, buf, n, to) != n) return 1;
    return ftruncate(fd, to) != 0;
}
