/*
 * Works out start and stop orders, respawn waits and gaps, and turns respawn and supervisor
 * records into text and back. Each writer shares its format with one parser, respawnsText with
 * parseRespawns and supervisorText with parseSupervisor, so a change to one needs the same change
 * in the other. The parsers put numbers through wholeNumber and times through timeOf before
 * storing them. A malformed respawn entry is skipped alone, while a malformed supervisor text is
 * refused whole.
 */
#include "boot.h"

#include <algorithm>
#include <cstdio>
#include <sys/wait.h>

#include "proc.h"

// An entry is kept only when no equal one follows it: a, b, a gives b, a.
std::vector<std::string> bootOrder(const std::vector<std::string>& services) {
    std::vector<std::string> out;
    for (size_t i = 0; i < services.size(); i++)
        if (std::find(services.begin() + long(i) + 1, services.end(), services[i]) == services.end())
            out.push_back(services[i]);
    return out;
}

std::vector<std::string> stopOrder(const std::vector<std::string>& boot, const std::vector<std::string>& running) {
    std::vector<std::string> out(boot.rbegin(), boot.rend()), others;
    for (const std::string& name : running)
        if (std::find(boot.begin(), boot.end(), name) == boot.end()) others.push_back(name);
    // Reverse iterators give descending order, and sorting puts equal names side by side, which
    // unique needs to drop duplicates.
    std::sort(others.rbegin(), others.rend());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

int backoffSeconds(int quick) {
    static const int waits[] = {0, 1, 2, 4, 8, 16, 30};
    // The clamp keeps the index inside the table: a negative count waits 0 s, 6 or more wait 30 s.
    return waits[std::clamp(quick, 0, 6)];
}

std::string statusText(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// A time as written: Unix seconds to the millisecond.
static std::string timeText(double t) {
    char out[40];
    snprintf(out, sizeof out, "%.3f", t);
    return out;
}

std::string respawnsText(const std::map<std::string, Respawns>& records) {
    std::string out;
    // The name comes last and ends at the NUL, so it may hold spaces or line feeds.
    auto entry = [&](const std::string& head, const std::string& name) {
        out += head;
        out += ' ';
        out += name;
        out += '\0';
    };
    for (const auto& [name, r] : records) {
        // Written even for a count of 0, so that a service with nothing else to tell still reads
        // back.
        entry(std::to_string(r.count), name);
        if (!r.times.empty()) {
            std::string times;
            for (double t : r.times) {
                if (!times.empty()) times += ',';
                times += timeText(t);
            }
            entry("times " + times, name);
        }
        if (r.cut > 0) entry("cut " + std::to_string(r.cut), name);
        if (r.troubleAt >= 0)
            entry("trouble " + timeText(r.troubleAt) + " " + std::to_string(r.trouble.size()) + " " + r.trouble, name);
    }
    return out;
}

// The decimal number that text holds whole, at most max; -1 when it holds none.
static int64_t wholeNumber(std::string_view text, int64_t max) {
    int64_t n = text.find_first_not_of("0123456789") == std::string_view::npos ? leadingNumber(text) : -1;
    return n <= max ? n : -1;
}

// A time as timeText writes it, at most 12 digits before the point; -1 for anything else.
static double timeOf(std::string_view text) {
    size_t dot = text.find('.');
    // The last test wants the point and exactly three digits: 1700000000.250 has its point at 10
    // and size 14.
    if (dot == std::string_view::npos || dot == 0 || dot > 12 || text.size() - dot != 4) return -1;
    int64_t whole = wholeNumber(text.substr(0, dot), 999999999999), milli = wholeNumber(text.substr(dot + 1), 999);
    return whole < 0 || milli < 0 ? -1 : double(whole) + double(milli) / 1000;
}

// Splits the first word off text: false when there is no space, or nothing before it.
static bool word(std::string_view& text, std::string_view& w) {
    // On failure neither argument is changed; on success text starts just after the one space.
    size_t space = text.find(' ');
    if (space == 0 || space == std::string_view::npos) return false;
    w = text.substr(0, space);
    text.remove_prefix(space + 1);
    return true;
}

std::map<std::string, Respawns> parseRespawns(std::string_view text) {
    std::map<std::string, Respawns> records;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string_view::npos) break;  // an entry cut short
        std::string_view rec = text.substr(at, end - at), head, value;
        // Moved on before any check, so that a skipped entry cannot stall the loop.
        at = end + 1;
        if (!word(rec, head)) continue;
        if (head == "times" || head == "cut" || head == "trouble") {
            if (!word(rec, value)) continue;
            if (head == "times") {
                std::vector<double> times;
                // The bound includes the end, so a trailing comma yields an empty piece, which
                // voids the list.
                for (size_t from = 0; from <= value.size();) {
                    size_t comma = std::min(value.find(',', from), value.size());
                    double t = timeOf(value.substr(from, comma - from));
                    // One bad time, or one more than respawnTimesKept, discards the whole list,
                    // not just that time.
                    if (t < 0 || times.size() == respawnTimesKept) {
                        times.clear();
                        break;
                    }
                    times.push_back(t);
                    from = comma + 1;
                }
                if (!times.empty() && !rec.empty()) records[std::string(rec)].times = times;
            } else if (head == "cut") {
                int64_t n = wholeNumber(value, INT64_MAX / 2);
                if (n >= 0 && !rec.empty()) records[std::string(rec)].cut = n;
            } else {
                std::string_view length;
                double t = timeOf(value);
                int64_t n = word(rec, length) ? wholeNumber(length, 4096) : -1;
                // The length separates text from name, as both may hold spaces: after "13 ", "exit
                // status 1 web" needs 13 bytes, a space and at least one byte of name.
                if (t < 0 || n < 0 || rec.size() < size_t(n) + 2 || rec[size_t(n)] != ' ') continue;
                Respawns& r = records[std::string(rec.substr(size_t(n) + 1))];
                r.troubleAt = t;
                r.trouble = std::string(rec.substr(0, size_t(n)));
            }
            continue;
        }
        // A count past 12 digits is none (read on, it would overflow).
        int64_t n = wholeNumber(head, 999999999999);
        if (n >= 0 && !rec.empty()) records[std::string(rec)].count = long(n);
    }
    return records;
}

double respawnGap(const std::vector<double>& times, double since) {
    // The binary search needs times oldest first. Times 10, 20, 40 since 15 leave two, so the gap
    // is (40 - 20) / 1 = 20.
    auto first = std::lower_bound(times.begin(), times.end(), since);
    long n = long(times.end() - first);
    return n < 2 ? -1 : (times.back() - *first) / double(n - 1);
}

std::string supervisorText(long pid, int64_t start) { return std::to_string(pid) + " " + std::to_string(start) + "\n"; }

bool parseSupervisor(std::string_view text, long& pid, int64_t& start) {
    // The line feed is written last, so a record cut short is refused.
    if (!text.ends_with('\n')) return false;
    text.remove_suffix(1);
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    int64_t p = wholeNumber(text.substr(0, space), INT32_MAX), t = wholeNumber(text.substr(space + 1), INT64_MAX);
    if (p <= 0 || t < 0) return false;
    // Set only once both numbers have passed, so a failed parse leaves the caller's values alone.
    pid = long(p);
    start = t;
    return true;
}
