// Property checks for the fuzz targets: a property that fails aborts with a message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "property failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__); \
            abort();                                                             \
        }                                                                        \
    } while (0)

// The lines of text, split at every line feed.
inline std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (size_t pos = 0;;) {
        size_t nl = text.find('\n', pos);
        lines.push_back(text.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
        if (nl == std::string_view::npos) return lines;
        pos = nl + 1;
    }
}

// Whether s holds a character that Unicode calls white space, decoding UTF-8 strictly
// (an invalid byte is a character of its own and never white space). Written apart from
// brenk's own reading, so that the two check each other.
inline bool holdsSpace(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        unsigned cp = c, len = 1;
        if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
        else if (c >= 0x80) len = 0;
        bool ok = len > 0 && i + len <= s.size();
        for (unsigned k = 1; ok && k < len; k++) {
            unsigned char d = s[i + k];
            ok = (d & 0xC0) == 0x80;
            cp = cp << 6 | (d & 0x3F);
        }
        if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
        if (!ok) {
            i++;
            continue;
        }
        if ((cp >= 9 && cp <= 13) || cp == ' ' || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
            (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
            cp == 0x3000)
            return true;
        i += len;
    }
    return false;
}
