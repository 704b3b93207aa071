#include "config.h"

#include <string>

#include "sys.h"

std::vector<std::string> services;
int64_t logLimit = 102400;

static const char rcPath[] = "/etc/rc.conf";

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

void parseConfig(std::string_view text, std::vector<std::string>& names, int64_t& limit) {
    static constexpr std::string_view svcKey = "SERVICES=", sizeKey = "LOG_SIZE=";
    size_t pos = 0;
    for (;;) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        if (line.starts_with(svcKey)) {
            std::string value;
            for (char c : line.substr(svcKey.size()))
                if (c != '"') value += c;
            for (std::string& n : splitFields(value)) names.push_back(std::move(n));
        } else if (line.starts_with(sizeKey)) {
            int64_t v;
            if (parseInt(trimSpace(line.substr(sizeKey.size())), v) && v > 0) limit = v;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
}

void loadConfig() {
    std::string text;
    // A missing or unreadable rc.conf leaves the defaults.
    if (readFile(rcPath, text)) parseConfig(text, services, logLimit);
}
