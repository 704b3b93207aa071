#include "sys.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

std::string errText(const char* op, std::string_view path, int err) {
    std::string s = op;
    s += ' ';
    s += path;
    s += ": ";
    for (const char* p = strerror(err); *p; p++)
        s += (*p >= 'A' && *p <= 'Z') ? char(*p - 'A' + 'a') : *p;
    return s;
}

static bool fail(std::string* err, const char* op, const std::string& path, int e) {
    if (err) *err = errText(op, path, e);
    return false;
}

bool readFile(const std::string& path, std::string& data, std::string* err) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(err, "open", path, errno);
    data.clear();
    struct stat st;
    size_t chunk = 64 * 1024;
    try {
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            data.reserve(size_t(st.st_size) + 1);
        for (;;) {
            // Files of /proc report no size: grow the buffer as they are read.
            if (data.capacity() - data.size() < chunk) data.reserve(data.size() + chunk);
            size_t have = data.size(), room = data.capacity() - have;
            data.resize(have + room);
            ssize_t n = read(fd, data.data() + have, room);
            if (n < 0 && errno == EINTR) {
                data.resize(have);
                continue;
            }
            if (n < 0) {
                int e = errno;
                close(fd);
                data.clear();
                return fail(err, "read", path, e);
            }
            data.resize(have + size_t(n));
            if (n == 0) break;
        }
    } catch (const std::bad_alloc&) {
        close(fd);
        data = std::string();
        return fail(err, "read", path, ENOMEM);
    }
    close(fd);
    return true;
}
