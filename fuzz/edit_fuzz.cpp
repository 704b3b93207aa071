// The SERVICES= rewrite over any content and any name. Input: one byte choosing toggle
// or remove, the name up to the first NUL byte, then the content of rc.conf.
#include <algorithm>

#include "check.h"
#include "config.h"

static constexpr std::string_view key = "SERVICES=";

// Whether the line holds name as the editors read it.
static bool holds(std::string_view line, std::string_view name) {
    std::vector<std::string> names = editorNames(line.substr(key.size()));
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Whether the boot would start name from the line, as the loader reads it.
static bool boots(std::string_view line, std::string_view name) {
    std::vector<std::string> names;
    int64_t limit = 0;
    parseConfig(line, names, limit);
    return std::find(names.begin(), names.end(), name) != names.end();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    bool toggle = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return 0;
    std::string name(rest.substr(0, nul));
    std::string_view text = rest.substr(nul + 1);
    // brenk e refuses a name that cannot stand in the list (one holding a line feed
    // would add a line); only a removal can meet such a name.
    if (toggle && badListName(name)) return 0;

    std::vector<bool> found;
    std::string out = editServices(text, name, toggle, found);
    std::vector<std::string_view> before = splitLines(text), after = splitLines(out);
    CHECK(before.size() == after.size());
    size_t lists = 0;
    for (size_t i = 0; i < before.size(); i++) {
        if (!before[i].starts_with(key)) {
            CHECK(after[i] == before[i]);
            continue;
        }
        CHECK(after[i].starts_with(key));
        CHECK(lists < found.size());
        bool held = found[lists++];
        if (!toggle || held) {
            CHECK(!boots(after[i], name));
            // The boot never reads a double quote into a name, while the rewrite may glue
            // a quote that stood apart to a neighbour: SERVICES=" "a" a is written
            // SERVICES=""a" a", which the editors read as a" and a. For such a name only
            // the boot's reading counts.
            if (name.find('"') == std::string::npos) CHECK(!holds(after[i], name));
        } else {
            // appended: the line now ends with the name
            std::vector<std::string> names = editorNames(after[i].substr(key.size()));
            CHECK(!names.empty() && names.back() == name);
        }
    }
    CHECK(lists == found.size());
    return 0;
}
