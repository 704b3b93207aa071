// The lexical path join: whatever the name and file, the path is clean and rooted.
#include "check.h"
#include "tree.h"

static void checkClean(const std::string& p) {
    CHECK(!p.empty() && p[0] == '/');
    CHECK(p == "/" || p.back() != '/');
    CHECK(p.find("//") == std::string::npos);
    // The walk starts past the leading slash and steps over one separator at a time, taking the
    // last element up to the end of the string. For "/" it sees one empty element, which the test
    // below lets through.
    for (size_t i = 1; i <= p.size();) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string_view e(p.data() + i, j - i);
        CHECK(p == "/" || (!e.empty() && e != "." && e != ".."));
        i = j + 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    size_t nul = in.find('\0');
    std::string_view name = in.substr(0, nul), file = nul == std::string_view::npos ? "" : in.substr(nul + 1);
    checkClean(svcPath(name, file));
    checkClean(logPath(name));
    checkClean(joinPath({"/", name, file}));
    // With no "/" leading the parts, the result need not be rooted, so only doubled slashes are
    // ruled out.
    std::string rel = joinPath({name, file});
    CHECK(rel.find("//") == std::string::npos);
    return 0;
}
