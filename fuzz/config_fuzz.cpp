// rc.conf loading over any bytes: the limit stays positive, every name is a real name.
#include "check.h"
#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> names;
    int64_t limit = 102400;
    parseConfig(text, names, limit);
    CHECK(limit > 0);
    for (const std::string& n : names) {
        CHECK(!n.empty());
        CHECK(n.find('"') == std::string::npos);
        CHECK(!holdsSpace(n));
    }
    return 0;
}
