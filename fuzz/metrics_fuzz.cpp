// What brenk-metrics makes of text it does not control: an info file's first line, a
// service name, /proc/PID/stat and /proc/stat. The exposition stays one sample a line,
// every label value valid UTF-8, and the description at most 200 bytes of its first line.
#include "check.h"
#include "inspect.h"
#include "proc.h"
#include "metrics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    std::string_view name = in.substr(0, nul), info = nul == std::string_view::npos ? in : in.substr(nul + 1);

    std::string d = description(info, 200);
    CHECK(d.size() <= 200);
    CHECK(validUtf8(d));
    CHECK(d.find('\n') == std::string::npos);
    std::string_view first = info.substr(0, info.find('\n'));
    if (first.ends_with('\r')) first.remove_suffix(1);
    // A first line that is valid UTF-8 comes through as it is, cut between characters.
    if (validUtf8(first)) {
        CHECK(first.starts_with(d));
        // Whole when it fits; else cut at most three bytes short of the limit (a letter
        // of four bytes that would not fit).
        CHECK(d.size() == first.size() || (first.size() > 200 && d.size() >= 197));
    }

    HostState host{.services = {{.name = std::string(name), .running = true, .bootPosition = 1, .startTime = 1,
                                 .description = d}},
                   .missing = {std::string(info.substr(0, 64))},
                   .bootEntries = 1,
                   .logLimit = 1};
    std::string text = exposition(host);
    CHECK(validUtf8(text) || !validUtf8(name) || !validUtf8(info.substr(0, 64)));
    size_t samples = 0;
    for (std::string_view line : splitLines(text)) {
        if (line.empty() || line[0] == '#') continue;
        samples++;
        // NAME{LABELS} VALUE or NAME VALUE: the value is the last field, a number.
        size_t space = line.rfind(' ');
        CHECK(space != std::string_view::npos && space + 1 < line.size());
        CHECK(line.find_first_not_of("-0123456789", space + 1) == std::string_view::npos);
    }
    bool shown = validUtf8(name), missingShown = validUtf8(info.substr(0, 64));
    // Six of the host: boot list entries, log limit, services, skipped, supervising, version.
    CHECK(samples == (shown ? 7u : 0u) + (missingShown ? 1u : 0u) + 6u);

    int64_t t = startTicks(in);
    CHECK(t >= -1);
    CHECK(bootTime(in) >= -1);
    CHECK(processGroup(in) >= -1);
    // Only a text with a Uid line gives users that may run a service.
    if (uidsAllowed(in, 1000) && !in.empty()) CHECK(in.find("Uid:") != std::string_view::npos);
    return 0;
}
