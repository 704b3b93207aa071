#include "boot.h"

#include <algorithm>
#include <sys/wait.h>

#include "proc.h"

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
    std::sort(others.rbegin(), others.rend());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

int backoffSeconds(int quick) {
    static const int waits[] = {0, 1, 2, 4, 8, 16, 30};
    return waits[std::clamp(quick, 0, 6)];
}

std::string statusText(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

std::string respawnsText(const std::map<std::string, long>& counts) {
    std::string out;
    for (const auto& [name, count] : counts) {
        out += std::to_string(count);
        out += ' ';
        out += name;
        out += '\0';
    }
    return out;
}

// The decimal number that text holds whole, at most max; -1 when it holds none.
static int64_t wholeNumber(std::string_view text, int64_t max) {
    int64_t n = text.find_first_not_of("0123456789") == std::string_view::npos ? leadingNumber(text) : -1;
    return n <= max ? n : -1;
}

std::map<std::string, long> parseRespawns(std::string_view text) {
    std::map<std::string, long> counts;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\0', at);
        if (end == std::string_view::npos) break;  // a record cut short
        std::string_view rec = text.substr(at, end - at);
        at = end + 1;
        size_t space = rec.find(' ');
        if (space == 0 || space == std::string_view::npos || space + 1 == rec.size()) continue;
        // A count past 12 digits is none (read on, it would overflow).
        int64_t n = wholeNumber(rec.substr(0, space), 999999999999);
        if (n >= 0) counts[std::string(rec.substr(space + 1))] = long(n);
    }
    return counts;
}

std::string supervisorText(long pid, int64_t start) { return std::to_string(pid) + " " + std::to_string(start) + "\n"; }

bool parseSupervisor(std::string_view text, long& pid, int64_t& start) {
    if (!text.ends_with('\n')) return false;
    text.remove_suffix(1);
    size_t space = text.find(' ');
    if (space == std::string_view::npos) return false;
    int64_t p = wholeNumber(text.substr(0, space), INT32_MAX), t = wholeNumber(text.substr(space + 1), INT64_MAX);
    if (p <= 0 || t < 0) return false;
    pid = long(p);
    start = t;
    return true;
}
