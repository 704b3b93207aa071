#include "config.h"

#include <algorithm>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "file.h"
#include "lock.h"
#include "main.h"
#include "sys.h"
#include "tree.h"

std::vector<std::string> services;
int64_t logLimit = 102400;

static const char rcPath[] = "/etc/rc.conf";

size_t bootPosition(const std::string& name) {
    auto last = std::find(services.rbegin(), services.rend(), name);
    return size_t(services.rend() - last);
}

// Length of the white-space character that starts at s[i], or 0. White space is what
// Unicode calls so: the ASCII blanks, NEL, NBSP and the space separators; bytes that
// are not valid UTF-8 are never white space.
static size_t spaceAt(std::string_view s, size_t i) {
    unsigned char c = s[i];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
    if (c < 0xC2 || c > 0xE3 || i + 1 >= s.size()) return 0;
    unsigned char c1 = s[i + 1];
    if (c == 0xC2) return (c1 == 0x85 || c1 == 0xA0) ? 2 : 0;
    if (i + 2 >= s.size()) return 0;
    unsigned char c2 = s[i + 2];
    switch (c) {
    case 0xE1: return (c1 == 0x9A && c2 == 0x80) ? 3 : 0;  // U+1680
    case 0xE2:
        if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
        return (c1 == 0x81 && c2 == 0x9F) ? 3 : 0;  // U+205F
    case 0xE3: return (c1 == 0x80 && c2 == 0x80) ? 3 : 0;  // U+3000
    }
    return 0;
}

std::vector<std::string> splitFields(std::string_view s) {
    std::vector<std::string> out;
    size_t i = 0, start = 0;
    bool in = false;
    while (i < s.size()) {
        size_t n = spaceAt(s, i);
        if (n) {
            if (in) out.emplace_back(s.substr(start, i - start));
            in = false;
            i += n;
        } else {
            if (!in) start = i;
            in = true;
            i++;
        }
    }
    if (in) out.emplace_back(s.substr(start));
    return out;
}

// s without white space at either end.
static std::string_view trimSpace(std::string_view s) {
    size_t i = 0, start = s.size(), end = 0;
    while (i < s.size()) {
        size_t n = spaceAt(s, i);
        if (n) {
            i += n;
        } else {
            if (start == s.size()) start = i;
            end = ++i;
        }
    }
    return start < end ? s.substr(start, end - start) : std::string_view();
}

// A base-10 signed 64-bit integer: an optional sign and one or more digits, nothing else.
static bool parseInt(std::string_view s, int64_t& v) {
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    uint64_t max = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX), n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        unsigned d = unsigned(c - '0');
        if (n > (max - d) / 10) return false;
        n = n * 10 + d;
    }
    v = neg ? int64_t(0 - n) : int64_t(n);
    return true;
}

static constexpr std::string_view svcKey = "SERVICES=", sizeKey = "LOG_SIZE=";

// Calls f with each line of text, split at every line feed: a final line feed yields a
// last, empty line.
template <typename F>
static void eachLine(std::string_view text, F f) {
    size_t pos = 0;
    for (;;) {
        size_t nl = text.find('\n', pos);
        f(text.substr(pos, nl == std::string_view::npos ? nl : nl - pos), nl != std::string_view::npos);
        if (nl == std::string_view::npos) return;
        pos = nl + 1;
    }
}

void parseConfig(std::string_view text, std::vector<std::string>& names, int64_t& limit) {
    eachLine(text, [&](std::string_view line, bool) {
        if (line.starts_with(svcKey)) {
            std::string value;
            for (char c : line.substr(svcKey.size()))
                if (c != '"') value += c;
            for (std::string& n : splitFields(value)) names.push_back(std::move(n));
        } else if (line.starts_with(sizeKey)) {
            int64_t v;
            if (parseInt(trimSpace(line.substr(sizeKey.size())), v) && v > 0) limit = v;
        }
    });
}

// s without the double quotes at its two ends, any number of them.
static std::string_view stripQuotes(std::string_view s) {
    size_t b = s.find_first_not_of('"');
    return b == std::string_view::npos ? std::string_view() : s.substr(b, s.find_last_not_of('"') + 1 - b);
}

std::vector<std::string> editorNames(std::string_view value, bool* quoted) {
    // White space around the value, a CR ending included, is not part of it:
    // "a b"<CR> is quoted as much as "a b" is.
    value = trimSpace(value);
    if (quoted) *quoted = !value.empty() && value[0] == '"';
    return splitFields(stripQuotes(value));
}

bool badListName(std::string_view name) {
    if (name.empty() || name.find('"') != std::string_view::npos) return true;
    for (size_t i = 0; i < name.size(); i++)
        if (spaceAt(name, i)) return true;
    return false;
}

// Whether a list entry names the service for a removal: as it stands, without the
// double quotes at its ends, or as the loader reads it (every double quote dropped, then
// split at white space). Otherwise a rewrite could leave the quotes glued to it at an end
// of the list, where the next reading strips them, and a deleted service would still be
// booted. keep gets what stands in the entry's place: nothing when it names only the
// service, else the other names the loader reads from it (a"<U+202F>b, one name to the
// editors, is a and b to the loader).
static bool namesService(const std::string& entry, std::string_view name, std::vector<std::string>& keep) {
    keep.clear();
    if (entry == name || stripQuotes(entry) == name) return true;
    std::string bare;
    for (char c : entry)
        if (c != '"') bare += c;
    std::vector<std::string> pieces = splitFields(bare);
    if (std::find(pieces.begin(), pieces.end(), name) == pieces.end()) return false;
    for (std::string& p : pieces)
        if (p != name) keep.push_back(std::move(p));
    return true;
}

std::string editServices(std::string_view text, std::string_view name, bool add, std::vector<bool>& found) {
    std::string out;
    out.reserve(text.size() + name.size() + 1);
    eachLine(text, [&](std::string_view line, bool more) {
        if (!line.starts_with(svcKey)) {
            out += line;
        } else {
            bool quoted;
            std::vector<std::string> names = editorNames(line.substr(svcKey.size()), &quoted);
            // The toggle finds the name only as it stands; once it drops it, it drops it
            // in every form the boot would read as the same service.
            bool held = std::find(names.begin(), names.end(), name) != names.end();
            bool dropped = false;
            std::string list;
            std::vector<std::string> keep;
            auto append = [&](const std::string& n) {
                if (!list.empty()) list += ' ';
                list += n;
            };
            for (const std::string& n : names) {
                if ((held || !add) && namesService(n, name, keep)) {
                    dropped = true;
                    for (const std::string& k : keep) append(k);
                } else {
                    append(n);
                }
            }
            if (add && !held) append(std::string(name));
            held = held || dropped;
            found.push_back(held);
            out += svcKey;
            out += quoted ? "\"" + list + "\"" : list;
        }
        if (more) out += '\n';
    });
    return out;
}

// Serialises the editors of rc.conf: a file beside it that only root can open, so that
// no one else can hold the editors up (rc.conf itself is readable by all).
static const char rcLock[] = "/etc/.rc.conf.lock";

// The editors' lock, once holdRc has taken it: held until releaseRc or the process ends.
static int heldRcLock = -1;

// Opens rc.conf for reading, st its status. Returns -1 with errno set when it cannot be
// opened. Fatal when it is neither a regular file nor a directory: it would become one,
// and a device or FIFO may never end (a directory fails as unreadable, as it always did).
static int openRc(struct stat& st) {
    int fd = open(rcPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) die("%s is not a regular file", rcPath);
    return fd;
}

void holdRc() {
    std::string err;
    int lock = lockFile(rcLock, err);
    struct stat st;
    int fd = openRc(st);
    // A missing or unreadable rc.conf is no reason to keep a service; anything else is.
    if (fd >= 0) {
        close(fd);
        if (lock < 0) die("failed to write %s: %s", rcPath, err.c_str());
        // The new file goes beside the file itself, links resolved.
        char* real = realpath(rcPath, nullptr);
        if (real && S_ISREG(st.st_mode) && faccessat(AT_FDCWD, dirOf(real).c_str(), W_OK, AT_EACCESS) != 0) {
            err = errText("open", real, errno);
            die("failed to write %s: %s", rcPath, err.c_str());
        }
        free(real);
    }
    heldRcLock = lock;
}

void releaseRc() {
    if (heldRcLock >= 0) close(heldRcLock);
    heldRcLock = -1;
}

// Reads rc.conf under the editors' lock and rewrites its SERVICES= lines for name; a
// toggle (add) first makes sure, under the lock, that the service is still there.
// Returns false when the file cannot be read (err set). Fatal when it is not a regular
// file, when the lock cannot be taken on a file that can be read, and when the new file
// cannot be written; rc.conf is then as it was.
static bool editRc(const std::string& name, bool add, std::vector<bool>& found, std::string& err) {
    std::string lockErr;
    int lock = heldRcLock >= 0 ? heldRcLock : lockFile(rcLock, lockErr);
    // A deletion that held the lock before us has removed the service.
    if (add && lock >= 0) checkSvc(name);
    struct stat st;
    int fd = openRc(st);
    if (fd < 0) {
        err = errText("open", rcPath, errno);
        if (lock >= 0 && lock != heldRcLock) close(lock);
        return false;
    }
    if (lock < 0) die("failed to write %s: %s", rcPath, lockErr.c_str());
    std::string text;
    bool ok = readFd(fd, st, rcPath, text, &err);
    close(fd);
    if (ok && !replaceFile(rcPath, editServices(text, name, add, found), err))
        die("failed to write %s: %s", rcPath, err.c_str());
    if (lock != heldRcLock) close(lock);
    return ok;
}

void toggleSvc(const std::string& name) {
    // Such a name would come back from the list as other names, or not at all.
    if (badListName(name)) die("bad service name %s", name.c_str());
    checkSvc(name);
    std::vector<bool> found;
    std::string err;
    if (!editRc(name, true, found, err)) die("no %s: %s", rcPath, err.c_str());
    for (bool held : found) outf("brenk: %s %s\n", name.c_str(), held ? "disabled" : "enabled");
}

void removeFromRc(const std::string& name) {
    std::vector<bool> found;
    std::string err;
    // Without a readable rc.conf there is nothing to drop the service from.
    editRc(name, false, found, err);
}

void loadConfig() {
    // A missing or unreadable rc.conf leaves the defaults, and so does one that is not a
    // regular file: a device or a FIFO in its place may never end.
    int fd = open(rcPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readFd(fd, st, rcPath, text)) parseConfig(text, services, logLimit);
    close(fd);
}
