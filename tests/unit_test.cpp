// The pure logic: path joining, name rule, rc.conf reading, the scripts' environment,
// the metrics' text.
#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "boot.h"
#include "cgroup.h"
#include "config.h"
#include "control.h"
#include "file.h"
#include "inspect.h"
#include "proc.h"
#include "lock.h"
#include "metrics.h"
#include "removal.h"
#include "status.h"
#include "sys.h"
#include "tree.h"

using Strings = std::vector<std::string>;

// A row carries its result already computed: the call under test stands in the table itself, so
// one loop can compare the strings of several functions. The label and escape tests and the cgroup
// path tests further down reuse the type for the same reason.
struct JoinCase {
    const char* name;
    std::string want;
    std::string got;
};

// Joining works on the text alone, so the test needs none of these paths to exist. A service name
// may climb: "../x" joined to /etc/sv gives /etc/x/up. logPath adds ".log" to the name before it
// joins, which is why "." becomes the plain file name "..log" rather than a step to a directory.
TEST(Paths, JoinCleansLexically) {
    // Surplus ".." parts are dropped at the root but kept in a relative path: in {"a", "../..",
    // "b"} the first ".." cancels a and the second stays, giving "../b". A relative path that
    // cancels out whole becomes ".", while parts that are all empty give an empty string, so a
    // caller can tell the two apart.
    const JoinCase cases[] = {
        {"service file", "/etc/sv/web/up", svcPath("web", "up")},
        {"service directory", "/etc/sv/web", svcPath("web", "")},
        {"doubled slash", "/etc/sv/a/b/up", svcPath("a//b", "up")},
        {"trailing slash", "/etc/sv/web/up", svcPath("web/", "up")},
        {"dot name", "/etc/sv/up", svcPath(".", "up")},
        {"dot dot", "/etc/x/up", svcPath("../x", "up")},
        {"never above root", "/up", svcPath("../../../../..", "up")},
        {"dot dot directory", "/etc", svcPath("..", "")},
        {"log", "/var/log/sv/web.log", logPath("web")},
        {"log of dot dot", "/var/log/x.log", logPath("../x")},
        {"log of dot", "/var/log/sv/..log", logPath(".")},
        {"relative keeps leading dot dot", "../b", joinPath({"a", "../..", "b"})},
        {"relative dots vanish", "a/b", joinPath({"./a/./", "b/"})},
        {"relative to nothing", ".", joinPath({"a", ".."})},
        {"root alone", "/", joinPath({"/", "..", ""})},
        {"all empty", "", joinPath({"", ""})},
        {"empty first element", "a/b", joinPath({"", "a", "b"})},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
    // tells which one failed.
    for (const JoinCase& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

// The result can be used as a directory in each of these forms: a bare name gives "." and a file
// in the root gives "/", where cutting at the last slash would leave an empty string.
TEST(Paths, DirectoryPart) {
    const JoinCase cases[] = {
        {"absolute", "/var/lib/x", dirOf("/var/lib/x/brenk.prom")},
        {"in the root", "/", dirOf("/brenk.prom")},
        {"relative", "a/b", dirOf("a/b/c")},
        {"bare name", ".", dirOf("brenk.prom")},
    };
    for (const JoinCase& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

// svcPath cleans whatever it is given and does not refuse a name, so this rule is what tells a
// name that stays one directory below /etc/sv from one that does not. A slash anywhere is bad, and
// so are exactly "." and "..". Longer runs of dots, blanks and percent signs are ordinary
// characters here; badListName below is stricter about blanks.
TEST(Paths, BadNames) {
    for (const char* n : {"a/b", "/", "web/", "/web", ".", "..", "../x"}) EXPECT_TRUE(badName(n)) << n;
    for (const char* n : {"web", "web.old", "...", ".x", "x..", "web 2", "%s"}) EXPECT_FALSE(badName(n)) << n;
}

// A literal with its NUL bytes.
template <size_t N>
std::string bytes(const char (&s)[N]) {
    // N counts the NUL that ends the literal, hence N - 1. Passing the length keeps NUL bytes
    // inside the text; a string made from the pointer alone would stop at the first one, and the
    // "binary junk" row would start out empty.
    return std::string(s, N - 1);
}

// The services and limit are what must stand after parsing text from an empty list and a limit of
// 102400. A row that expects 102400 therefore says that no LOG_SIZE in the text was accepted.
struct ConfigCase {
    const char* name;
    Strings services;
    int64_t limit;
    std::string text;
};

// SERVICES lines add up, duplicates included, while for LOG_SIZE the last valid line wins. A size
// is valid as a decimal number from 1 to INT64_MAX, with an optional plus sign and blanks around
// it. Anything else leaves the earlier value: 500, then 0, then x still gives 500. A key counts
// only at the very start of its line, in upper case and with its equals sign directly after it.
TEST(Config, ReadsServicesAndLogSize) {
    // Double quotes vanish before the value is split, so a""b is the one name ab and a quote never
    // ends the list. Splitting goes by whole UTF-8 characters: U+00A0 separates names, but its
    // bytes C2 and A0 standing alone belong to the name they touch.
    const ConfigCase cases[] = {
        {"empty file", {}, 102400, ""},
        {"quoted list", {"net", "web"}, 102400, "SERVICES=\"net web\"\n"},
        {"unquoted list", {"net", "web"}, 102400, "SERVICES=net web"},
        {"runs of blanks and tabs", {"a", "b"}, 102400, "SERVICES=  a \t\t b  \n"},
        {"empty value", {}, 102400, "SERVICES=\nSERVICES=\"\"\n"},
        {"every quote dropped", {"a", "b", "c"}, 102400, "SERVICES=\"a b\" c\n"},
        {"quotes inside names", {"ab"}, 102400, "SERVICES=a\"\"b\n"},
        {"lines concatenate", {"a", "b", "b", "c"}, 102400, "SERVICES=a b\nX=1\nSERVICES=b c\n"},
        {"carriage returns", {"a", "b"}, 500, "SERVICES=\"a b\"\r\nLOG_SIZE=500\r\n"},
        {"unicode spaces separate", {"a", "b", "c", "d", "e"}, 102400,
         "SERVICES=a\u00a0b\u2003c\u3000d\u0085e"},
        {"invalid utf-8 is no space", {"a\xc2", "b\xa0"}, 102400, "SERVICES=a\xc2 b\xa0"},
        {"indented key", {}, 102400, " SERVICES=a\n\tLOG_SIZE=5\n"},
        {"commented key", {}, 102400, "#SERVICES=a\n# LOG_SIZE=5\n"},
        {"lower-case key", {}, 102400, "services=a\nlog_size=5\n"},
        {"key needs equals", {}, 102400, "SERVICES a\nLOG_SIZE 5\n"},
        {"size with blanks", {}, 500, "LOG_SIZE=  500 \t\n"},
        {"size with plus", {}, 500, "LOG_SIZE=+500"},
        {"size zero", {}, 102400, "LOG_SIZE=0"},
        {"size negative", {}, 102400, "LOG_SIZE=-5"},
        {"size with unit", {}, 102400, "LOG_SIZE=10k"},
        {"size in hex", {}, 102400, "LOG_SIZE=0x400"},
        {"size quoted", {}, 102400, "LOG_SIZE=\"500\""},
        {"size empty", {}, 102400, "LOG_SIZE="},
        {"size sign only", {}, 102400, "LOG_SIZE=+"},
        {"size inner blank", {}, 102400, "LOG_SIZE=5 00"},
        {"size largest", {}, INT64_MAX, "LOG_SIZE=9223372036854775807"},
        {"size out of range", {}, 102400, "LOG_SIZE=9223372036854775808"},
        {"size far out of range", {}, 102400, "LOG_SIZE=99999999999999999999999"},
        {"last valid wins", {}, 300, "LOG_SIZE=500\nLOG_SIZE=300\n"},
        {"invalid later value kept out", {}, 500, "LOG_SIZE=500\nLOG_SIZE=0\nLOG_SIZE=x\n"},
        {"binary junk", {"\x01\xff"}, 7, bytes("\0\0SERVICES=\n\xff\xfe\nSERVICES=\x01\xff\nLOG_SIZE=7\n\0\0junk")},
    };
    // Names and limit start afresh for each row because parseConfig adds to the list it is given
    // and leaves an unmentioned limit alone; sharing them would carry one row's result into the
    // next.
    for (const ConfigCase& c : cases) {
        Strings names;
        int64_t limit = 102400;
        parseConfig(c.text, names, limit);
        EXPECT_EQ(c.services, names) << c.name;
        EXPECT_EQ(c.limit, limit) << c.name;
    }
}

// A text of the shared rows: \xHH is a byte, \\ a backslash.
std::string unescapeRow(const std::string& s) {
    // The input must be well formed: a backslash is followed by a second one or by x and two hex
    // digits. Reading one place past a final backslash yields the string's closing NUL, after
    // which substr throws, so a row cut short cannot pass as a shorter text.
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] != '\\') {
            out += s[i];
        } else if (s[i + 1] == '\\') {
            out += '\\';
            i++;
        } else {
            // For \xc2 the two digits after the x give 194, stored as one byte. Stepping by 3 here
            // and by 1 in the loop passes over all four characters of the escape.
            out += char(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        }
    }
    return out;
}

// The rows of the collection's white_space.rows, which its own tests read too.
TEST(Config, SplitsAtWhiteSpaceAsTheSharedRowsSay) {
    std::ifstream in(BRENK_SOURCE_DIR "/collection/tests/unit/white_space.rows");
    // Without this stop an unreadable file would simply give no lines, and the loop below would
    // compare nothing.
    ASSERT_TRUE(in) << "no collection/tests/unit/white_space.rows";
    // Rows are counted so that the check after the loop can tell a file that was really read from
    // one that is empty or holds only comments.
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // A row is a name, a text and the wanted fields, parted by tabs. When the first tab is
        // missing, t1 is npos, t1 + 1 wraps to 0, and the second search finds nothing either, so
        // the one assertion on t2 catches a missing first or second tab.
        size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
        ASSERT_NE(std::string::npos, t2) << line;
        std::string name = line.substr(0, t1), text = unescapeRow(line.substr(t1 + 1, t2 - t1 - 1));
        Strings want;
        // The wanted fields are parted by bars and unescaped only after the split, so a field can
        // hold a bar written as \x7c. A row with nothing after its second tab wants no fields at
        // all, which is how a text of white space alone is described.
        for (size_t at = t2 + 1; at < line.size();) {
            size_t bar = line.find('|', at);
            // The last field has no bar behind it and runs to the end of the line; at then becomes
            // size + 1, which ends the loop.
            if (bar == std::string::npos) bar = line.size();
            want.push_back(unescapeRow(line.substr(at, bar - at)));
            at = bar + 1;
        }
        EXPECT_EQ(want, splitFields(text)) << name;
        rows++;
    }
    // At least eleven rows must have been compared; the number is a floor, so rows can be added to
    // the shared file without touching this test.
    EXPECT_LT(10, rows);
}

// The defaults belong to the caller: parseConfig puts y after the x that was there, and a text
// without LOG_SIZE leaves the limit at 9 instead of setting one of its own.
TEST(Config, AppendsToWhatIsThere) {
    Strings names = {"x"};
    int64_t limit = 9;
    parseConfig("SERVICES=y\n", names, limit);
    EXPECT_EQ((Strings{"x", "y"}), names);
    EXPECT_EQ(9, limit);
}

// One line of 100000 names must come through whole, with no limit on line length or count. The
// blank after the last name must not add an empty one.
TEST(Config, HugeLineOfNames) {
    std::string text = "SERVICES=";
    for (int i = 0; i < 100000; i++) text += "s" + std::to_string(i) + " ";
    Strings names;
    int64_t limit = 1;
    parseConfig(text, names, limit);
    // This has to stop the test when it fails, because back() on an empty list is undefined.
    ASSERT_EQ(100000u, names.size());
    EXPECT_EQ("s99999", names.back());
}

// Entries that begin with "PATH=" or "TERM=" are dropped however often they occur, and one fixed
// value of each goes at the end. The match includes the equals sign, so PATHX=keep and a bare TERM
// survive. Everything kept stays in its order, even an entry without an equals sign.
TEST(Scripts, EnvironmentHasOnePathAndTerm) {
    const char* env[] = {"PATH=/evil", "A=1", "TERM=xterm", "PATHX=keep", "NOEQUALS",
                         "PATH=/again", "TERM", "B=", nullptr};
    EXPECT_EQ((Strings{"A=1", "PATHX=keep", "NOEQUALS", "TERM", "B=",
                       "PATH=/usr/bin:/usr/sbin:/bin:/sbin", "TERM=linux"}),
              childEnv(const_cast<char* const*>(env)));
    // With nothing inherited the scripts still get both fixed entries. The casts only fit the
    // arrays to the parameter's type.
    const char* none[] = {nullptr};
    EXPECT_EQ((Strings{"PATH=/usr/bin:/usr/sbin:/bin:/sbin", "TERM=linux"}),
              childEnv(const_cast<char* const*>(none)));
}

// The result stands before the input: want is the edited text, and text is what is edited. found
// holds one flag for each SERVICES line, in file order, saying whether web stood in that line
// before the edit.
struct EditCase {
    const char* name;
    std::string want;
    std::vector<bool> found;
    std::string text;
};

// Each SERVICES line is toggled by itself, not the list as a whole. With "a web" on the first line
// and "b" on the second, web leaves the first and joins the second, and found is {true, false}. A
// text without a SERVICES line comes back as it was, with found empty, so a caller can see that
// nothing was edited.
TEST(Edit, TogglesEachServicesLine) {
    // Quotes are taken off the two ends of the value only, then one pair is put back. The value
    // "web" "net" thus splits into web" and "net, neither of which is exactly web, so web is added
    // at the end. Once an exact web is found, entries such as web" go with it. Rewriting a
    // SERVICES line also collapses its blanks and drops its carriage return; other lines keep
    // theirs.
    const EditCase cases[] = {
        {"quoted, held", "SERVICES=\"net\"\n", {true}, "SERVICES=\"net web\"\n"},
        {"quoted, not held", "SERVICES=\"net web\"\n", {false}, "SERVICES=\"net\"\n"},
        {"unquoted", "SERVICES=net web", {false}, "SERVICES=net"},
        {"empty quoted", "SERVICES=\"web\"", {false}, "SERVICES=\"\""},
        {"empty unquoted", "SERVICES=web", {false}, "SERVICES="},
        {"only name, quoted", "SERVICES=\"\"", {true}, "SERVICES=\"web\""},
        {"duplicates all dropped", "SERVICES=net", {true}, "SERVICES=web net web"},
        {"two lines", "SERVICES=a\nX=1\nSERVICES=b web\n", {true, false}, "SERVICES=a web\nX=1\nSERVICES=b\n"},
        {"no services line", "# boot\nLOG_SIZE=5\n\n", {}, "# boot\nLOG_SIZE=5\n\n"},
        {"blanks collapse, CR dropped, others kept", "A=1 \r\nSERVICES=a b web\n# x\r\n",
         {false}, "A=1 \r\nSERVICES=  a \t b\r\n# x\r\n"},
        {"quoted with CR ending", "SERVICES=\"net\"\nX=\r\n", {true}, "SERVICES=\"net web\"\r\nX=\r\n"},
        {"inner quotes stay glued", "SERVICES=\"web\" \"net web\"", {false}, "SERVICES=\"web\" \"net\""},
        {"many quotes at the ends", "SERVICES=\"net\"", {true}, "SERVICES=\"\"\"net web\"\""},
        {"indented and lower-case keys kept", " SERVICES=web\nservices=web\nSERVICES=web", {false},
         " SERVICES=web\nservices=web\nSERVICES="},
        {"found drops quoted forms too", "SERVICES=\"\"", {true}, "SERVICES=\"web\" web\""},
        {"name is a whole word", "SERVICES=web2 xweb web", {false}, "SERVICES=web2 xweb"},
        {"no final line feed kept", "SERVICES=web", {false}, "SERVICES="},
        {"empty file", "", {}, ""},
        {"lone line feed", "\n", {}, "\n"},
    };
    for (const EditCase& c : cases) {
        std::vector<bool> found;
        // The toggle turns the input of a case into its result.
        std::string got = editServices(c.text, "web", true, found);
        EXPECT_EQ(c.want, got) << c.name;
        EXPECT_EQ(c.found, found) << c.name;
    }
}

// The third argument is now false: web is taken out where it stands and is not added where it does
// not. A line without it is still rewritten, so "a   b" becomes "a b" although its flag is false.
// A caller that wants to know whether a name was removed must look at found, not at whether the
// text changed.
TEST(Edit, RemoveNeverAdds) {
    // An entry is judged by the names that parseConfig would read from it once the quotes are
    // gone. In web, E2 80, a quote, AF, x the quote splits a character; without it those bytes are
    // U+202F, a space, so the entry means web and x. Only web goes, and x is kept. The entry a"web
    // reads as aweb, another name, and stays.
    const EditCase cases[] = {
        {"held", "SERVICES=\"net\"\n", {true}, "SERVICES=\"net web\"\n"},
        {"not held, rewritten unchanged", "SERVICES=net\n", {false}, "SERVICES=net\n"},
        {"spacing normalised", "SERVICES=a b", {false}, "SERVICES=a   b"},
        {"every line", "SERVICES=\nSERVICES=\"a b\"", {true, true}, "SERVICES=web\nSERVICES=\"a web b\""},
        {"quotes glued to the name", "SERVICES=x", {true}, "SERVICES=web\" x \"web web\"\""},
        {"other quoted names stay", "SERVICES=x\"", {true}, "SERVICES=x\" web"},
        {"inner quote makes another name", "SERVICES=a\"web", {false}, "SERVICES=a\"web"},
        {"the loader's other names in the entry kept", "SERVICES=net x", {true},
         "SERVICES=net web\xe2\x80\"\xaf" "x"},
        {"binary lines pass through", std::string("\xff\0\n", 3) + "SERVICES=x", {true},
         std::string("\xff\0\n", 3) + "SERVICES=x web"},
    };
    for (const EditCase& c : cases) {
        // A fresh vector for each row keeps the flags of an earlier text out of the comparison.
        std::vector<bool> found;
        EXPECT_EQ(c.want, editServices(c.text, "web", false, found)) << c.name;
        EXPECT_EQ(c.found, found) << c.name;
    }
}

// The command line is one string with blanks between its arguments. It counts when it begins with
// the directory and a slash, or with exactly "/bin/sh ", the directory and a slash. The slash
// keeps web2 apart from web. Another shell, an option before the path, a second blank or a bare
// "sh" all make it a different command line.
TEST(Scan, RunsFromTheServiceDirectoryOnly) {
    const std::string dir = "/etc/sv/web";
    for (const char* c : {"/bin/sh /etc/sv/web/up ", "/etc/sv/web/daemon -f ", "/etc/sv/web/x",
                          "/bin/sh /etc/sv/web/sub/run "})
        EXPECT_TRUE(runsFrom(c, dir)) << c;
    for (const char* c : {"/bin/sh /etc/sv/web2/up ", "/etc/sv/web2/daemon ", "/etc/sv/web ", "/etc/sv/web",
                          "/bin/sh /etc/sv/web", "/bin/bash /etc/sv/web/up ", "/bin/sh -c /etc/sv/web/up ",
                          "/bin/sh  /etc/sv/web/up ", "/bin/sh /bin/sh /etc/sv/web/up ", "/usr/sbin/web ",
                          "sh /etc/sv/web/up ", "", "/bin/sh "})
        EXPECT_FALSE(runsFrom(c, dir)) << c;
}

// These names could not survive the trip through rc.conf: parseConfig would split them at white
// space, Unicode spaces included, or drop their quotes, and an empty name would leave no entry.
// Lone bytes C2 and A0 pass because, as in the reader, invalid UTF-8 is not a space.
TEST(Edit, NamesThatCannotStandInTheList) {
    for (const char* n : {"", "a b", "a\tb", "a\"", "\"", "a\u00a0b", "a\u3000", "x\r"}) EXPECT_TRUE(badListName(n)) << n;
    for (const char* n : {"web", "web.old", "a\xc2", "\xa0", "w-1_2", "%s"}) EXPECT_FALSE(badListName(n)) << n;
}

// This is the editor's view of a value, which differs from the loader's: blanks, a carriage return
// and the quotes at the ends go, but quotes inside stay part of the names. From a" "b the loader
// reads a and b, the editor a" and "b.
TEST(Edit, EditorNamesOfAValue) {
    bool quoted = false;
    // quoted is written in both directions, true, then false, then true again, so a value left
    // over from the call before cannot pass for an answer. The last value is nothing but quotes:
    // it has no names and still counts as quoted.
    EXPECT_EQ((Strings{"a", "b"}), editorNames(" \"a b\"\r", &quoted));
    EXPECT_TRUE(quoted);
    EXPECT_EQ((Strings{"a\"", "\"b"}), editorNames("a\" \"b", &quoted));
    EXPECT_FALSE(quoted);
    EXPECT_EQ(Strings{}, editorNames("\"\"\"", &quoted));
    EXPECT_TRUE(quoted);
}

// An empty want means that the command line belongs to no service, which works as a marker because
// a service name is not empty.
struct ServiceOfCase {
    const char* name;
    std::string want;
    std::string cmdline;
};

// One scan tells every service's state: the service a command line runs from is the one
// name for which runsFrom says true.
TEST(Scan, ServiceOfACommandLine) {
    // The name is what stands between the root and the next slash, so it may hold blanks:
    // "/etc/sv/a b/x /etc/sv/b/y" belongs to "a b", and the path in its argument does not count.
    // Without a slash after the name there is no service, since the directory itself is not a
    // program in it.
    const ServiceOfCase cases[] = {
        {"script by name", "web", "/bin/sh /etc/sv/web/up "},
        {"daemon below", "web", "/etc/sv/web/bin/daemon -f "},
        {"name with a space", "a b", "/etc/sv/a b/run "},
        {"first slash ends the name", "a b", "/etc/sv/a b/x /etc/sv/b/y"},
        {"hidden name", ".x", "/etc/sv/.x/up"},
        {"directory alone", "", "/etc/sv/web "},
        {"directory without slash", "", "/etc/sv/web"},
        {"root alone", "", "/etc/sv/"},
        {"empty name", "", "/etc/sv//up"},
        {"root's neighbour", "", "/etc/svc/web/up"},
        {"other shell", "", "/bin/bash /etc/sv/web/up "},
        {"path as an argument", "", "/usr/bin/tail -f /etc/sv/web/log"},
        {"nothing", "", ""},
    };
    for (const ServiceOfCase& c : cases) {
        EXPECT_EQ(c.want, serviceOf(c.cmdline, "/etc/sv")) << c.name;
        // Both functions must agree for names that do and do not fit. In rows with an empty want
        // none of the five candidates equals it, so runsFrom has to deny them all. The candidate
        // "a" checks that a name is not cut at its blank.
        for (std::string other : {"web", "a", "a b", ".x", "b"})
            EXPECT_EQ(other == c.want, runsFrom(c.cmdline, "/etc/sv/" + other)) << c.name << " / " << other;
    }
}

// The value comes back with its quotes around it. Only backslash, double quote and line feed are
// escaped, the three that the Prometheus text format asks for; a tab or a carriage return goes out
// raw. The last row puts in three characters and gets six, plus the two quotes.
TEST(Metrics, LabelValuesEscaped) {
    const JoinCase cases[] = {
        {"plain", "\"web\"", labelValue("web")},
        {"backslash", "\"a\\\\b\"", labelValue("a\\b")},
        {"double quote", "\"a\\\"b\"", labelValue("a\"b")},
        {"line feed", "\"a\\nb\"", labelValue("a\nb")},
        {"tab and return as they are", "\"a\tb\rc\"", labelValue("a\tb\rc")},
        {"UTF-8 as it is", "\"веб\"", labelValue("веб")},
        {"all together", "\"\\\\\\\"\\n\"", labelValue("\\\"\n")},
    };
    for (const JoinCase& c : cases) EXPECT_EQ(c.want, c.got) << c.name;
}

// The accepted list goes to the edges: U+D7FF just below the surrogates and U+10FFFF, the last
// code point. Refused are bytes out of place, sequences cut short, overlong forms such as C0 AF
// for a slash, the surrogate ED A0 80, and F4 90 80 80, one past the last code point.
TEST(Metrics, ValidUtf8) {
    for (const char* s : {"", "web", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf",
                          "\xef\xbf\xbf", "a\x7f"})
        EXPECT_TRUE(validUtf8(s)) << s;
    for (const char* s : {"\x80", "\xbf", "\xc0\xaf", "\xc1\xbf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf0\x8f\xbf\xbf",
                          "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xff", "\xc3", "\xe2\x82", "w\xe2\x82",
                          "\xe2\x28\xa1", "\xf0\x9f\x98\x28", "web\xfe"})
        EXPECT_FALSE(validUtf8(s)) << s;
}

// The whole text: families in their order, services in the order given, a sample only
// where the service has the value, and a name that cannot be a label value counted (a
// service) or left out (a boot list entry).
TEST(Metrics, Exposition) {
    // The services differ in what is left unset. db has no log size and gets no log sample, while
    // we"b has one of 0 and gets a 0. we"b has a cgroup but no CPU or memory figure, so of the
    // cgroup families only its process count appears. Its start time is set too, yet gives no
    // sample because it is not running. The limit of 30000000000 does not fit in 32 bits.
    const HostState host = {
        .services = {{.name = "db", .running = true, .bootPosition = 2, .startTime = 1797000000, .description = "D\"b",
                      .hasCgroup = true, .cpuSeconds = 1.25, .memoryBytes = 4096, .processes = 2},
                     {.name = "bad\xff", .running = true, .respawn = true, .bootPosition = 1, .logBytes = 9},
                     {.name = "we\"b", .respawn = true, .logBytes = 0, .startTime = 1797000001, .respawns = 3,
                      .wantedDown = true, .hasCgroup = true, .gap15m = 30, .gap3h = 45.25, .respawnTimes = {1797000050, 1797000100.5},
                      .logCut = 123}},
        .missing = {"gone", "no\xff"},
        .bootEntries = 5,
        .logLimit = 30000000000,
        .supervising = true,
        .bootStart = 1796990000,
        .memoryCounted = true,
    };
    // The text is compared whole, so a reworded HELP line, a moved family or another number format
    // fails here. Respawn times and gaps have three decimals (45.25 becomes 45.250), CPU seconds
    // six, the other times none. A family keeps its HELP and TYPE lines without samples, as
    // wanted_down_since shows. The total of services is 3, the one with the bad name included, and
    // that one also makes the skipped count 1.
    EXPECT_EQ("# HELP brenk_service_running Whether a process runs from the service's directory or is in its cgroup.\n"
              "# TYPE brenk_service_running gauge\n"
              "brenk_service_running{service=\"db\"} 1\n"
              "brenk_service_running{service=\"we\\\"b\"} 0\n"
              "# HELP brenk_service_start_time_seconds When the oldest process that runs from the service's directory "
              "started, in Unix seconds, for running services.\n"
              "# TYPE brenk_service_start_time_seconds gauge\n"
              "brenk_service_start_time_seconds{service=\"db\"} 1797000000\n"
              "# HELP brenk_service_enabled Whether the service is in the boot list.\n"
              "# TYPE brenk_service_enabled gauge\n"
              "brenk_service_enabled{service=\"db\"} 1\n"
              "brenk_service_enabled{service=\"we\\\"b\"} 0\n"
              "# HELP brenk_service_boot_position The service's position in the boot list, for services in it.\n"
              "# TYPE brenk_service_boot_position gauge\n"
              "brenk_service_boot_position{service=\"db\"} 2\n"
              "# HELP brenk_service_respawn Whether the service has a respawn file.\n"
              "# TYPE brenk_service_respawn gauge\n"
              "brenk_service_respawn{service=\"db\"} 0\n"
              "brenk_service_respawn{service=\"we\\\"b\"} 1\n"
              "# HELP brenk_service_wanted_down Whether an admin stopped the service (brenk - or d): it stays stopped "
              "until brenk + or r.\n"
              "# TYPE brenk_service_wanted_down gauge\n"
              "brenk_service_wanted_down{service=\"db\"} 0\n"
              "brenk_service_wanted_down{service=\"we\\\"b\"} 1\n"
              "# HELP brenk_service_wanted_down_since_seconds When an admin stopped the service, in Unix seconds, for "
              "services stopped by an admin.\n"
              "# TYPE brenk_service_wanted_down_since_seconds gauge\n"
              "# HELP brenk_service_log_bytes The size of the service's log in bytes, for services with a log.\n"
              "# TYPE brenk_service_log_bytes gauge\n"
              "brenk_service_log_bytes{service=\"we\\\"b\"} 0\n"
              "# HELP brenk_service_info The service's description: the first line of its info file, empty without one.\n"
              "# TYPE brenk_service_info gauge\n"
              "brenk_service_info{description=\"D\\\"b\",service=\"db\"} 1\n"
              "brenk_service_info{description=\"\",service=\"we\\\"b\"} 1\n"
              "# HELP brenk_boot_entry_missing A name in the boot list without a service: it has no up file.\n"
              "# TYPE brenk_boot_entry_missing gauge\n"
              "brenk_boot_entry_missing{service=\"gone\"} 1\n"
              "# HELP brenk_boot_list_entries How many names the boot list holds, duplicates included.\n"
              "# TYPE brenk_boot_list_entries gauge\n"
              "brenk_boot_list_entries 5\n"
              "# HELP brenk_log_limit_bytes The size in bytes to which logs are cut (LOG_SIZE).\n"
              "# TYPE brenk_log_limit_bytes gauge\n"
              "brenk_log_limit_bytes 30000000000\n"
              "# HELP brenk_metrics_services How many services there are, those left out included.\n"
              "# TYPE brenk_metrics_services gauge\n"
              "brenk_metrics_services 3\n"
              "# HELP brenk_metrics_skipped_services Services left out: their name is not valid UTF-8.\n"
              "# TYPE brenk_metrics_skipped_services gauge\n"
              "brenk_metrics_skipped_services 1\n"
              "# HELP brenk_service_respawns_total How often brenk-boot respawned the service since it started, while "
              "it runs.\n"
              "# TYPE brenk_service_respawns_total counter\n"
              "brenk_service_respawns_total{service=\"db\"} 0\n"
              "brenk_service_respawns_total{service=\"we\\\"b\"} 3\n"
              "# HELP brenk_service_last_respawn_time_seconds When brenk-boot last respawned the service, in Unix "
              "seconds, for services it respawned since it started.\n"
              "# TYPE brenk_service_last_respawn_time_seconds gauge\n"
              "brenk_service_last_respawn_time_seconds{service=\"we\\\"b\"} 1797000100.500\n"
              "# HELP brenk_service_respawn_gap_seconds The mean time between brenk-boot's respawns of the service "
              "within the window (15m or 3h), from the respawns themselves, for services it respawned twice or more "
              "then.\n"
              "# TYPE brenk_service_respawn_gap_seconds gauge\n"
              "brenk_service_respawn_gap_seconds{service=\"we\\\"b\",window=\"15m\"} 30.000\n"
              "brenk_service_respawn_gap_seconds{service=\"we\\\"b\",window=\"3h\"} 45.250\n"
              "# HELP brenk_service_log_cut_bytes_total Bytes brenk-boot cut from the service's log since it started, "
              "while it runs: what was written is this and the log's size.\n"
              "# TYPE brenk_service_log_cut_bytes_total counter\n"
              "brenk_service_log_cut_bytes_total{service=\"db\"} 0\n"
              "brenk_service_log_cut_bytes_total{service=\"we\\\"b\"} 123\n"
              "# HELP brenk_boot_supervising Whether brenk-boot runs and respawns the services marked so.\n"
              "# TYPE brenk_boot_supervising gauge\n"
              "brenk_boot_supervising 1\n"
              "# HELP brenk_boot_start_time_seconds When the brenk-boot run that supervises started, in Unix seconds.\n"
              "# TYPE brenk_boot_start_time_seconds gauge\n"
              "brenk_boot_start_time_seconds 1796990000\n"
              "# HELP brenk_service_cpu_seconds_total CPU time that the processes of the service's cgroup used, ended "
              "ones included, for services with a cgroup.\n"
              "# TYPE brenk_service_cpu_seconds_total counter\n"
              "brenk_service_cpu_seconds_total{service=\"db\"} 1.250000\n"
              "# HELP brenk_service_memory_bytes Memory that the processes of the service's cgroup use, for services "
              "with a cgroup where the memory controller is enabled.\n"
              "# TYPE brenk_service_memory_bytes gauge\n"
              "brenk_service_memory_bytes{service=\"db\"} 4096\n"
              "# HELP brenk_memory_counted Whether the services' cgroups count their memory (the memory controller is "
              "enabled for them), where any service has a cgroup.\n"
              "# TYPE brenk_memory_counted gauge\n"
              "brenk_memory_counted 1\n"
              "# HELP brenk_service_processes How many processes the service's cgroup holds, for services with a "
              "cgroup.\n"
              "# TYPE brenk_service_processes gauge\n"
              "brenk_service_processes{service=\"db\"} 2\n"
              "brenk_service_processes{service=\"we\\\"b\"} 0\n"
              "# HELP brenk_build_info The version of brenk-metrics that wrote these metrics.\n"
              "# TYPE brenk_build_info gauge\n"
              "brenk_build_info{version=\"" BRENK_VERSION "\"} 1\n",
              exposition(host));
}

// A description becomes a label, so it has to be one line, valid UTF-8 and bounded in bytes rather
// than letters. The cut falls between letters, never inside one, and a byte that is no UTF-8 turns
// into U+FFFD, which takes three bytes.
TEST(Metrics, DescriptionIsOneShortLineOfValidUtf8) {
    const std::string ru = "\xd0\xb2\xd0\xb5\xd0\xb1";  // three letters of two bytes
    // Built to end two bytes short of the limit of 200. One more two-byte letter fills it exactly;
    // with an x in between, 199 bytes are used, the next letter would make 201, and the result
    // stays at 199. The row of 196 letters does the same for a letter of four bytes.
    std::string long99;  // 99 of them: 198 bytes
    for (int i = 0; i < 33; i++) long99 += ru;
    struct Case {
        const char* name;
        std::string want, info;
    } cases[] = {
        {"first line of two", "Web server", "Web server\nserves pages\n"},
        {"no line feed", "Web server", "Web server"},
        {"carriage return of a DOS line dropped", "Web", "Web\r\nmore"},
        {"empty info", "", ""},
        {"empty first line", "", "\nsecond"},
        {"200 bytes of multibyte text", long99 + "\xd0\xb2", long99 + ru},
        {"cut before a letter that does not fit whole", long99 + "x", long99 + "x" + ru},
        {"four-byte letter cut whole", std::string(196, 'a') + "\xf0\x9f\x98\x80",
         std::string(196, 'a') + "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},
        {"byte that is not UTF-8 replaced", "caf\xef\xbf\xbd au lait", "caf\xe9 au lait"},
        {"truncated sequence replaced byte by byte", "a\xef\xbf\xbd\xef\xbf\xbd" "b", "a\xe2\x82" "b"},
        {"tab and quote kept for escaping", "a\tb\"c", "a\tb\"c"},
    };
    for (const Case& c : cases) {
        std::string got = description(c.info, 200);
        EXPECT_EQ(c.want, got) << c.name;
        // The limit and the encoding are checked apart from the wanted text, so a row added with a
        // wrong expectation cannot make an overlong or invalid label look right.
        EXPECT_LE(got.size(), 200u) << c.name;
        EXPECT_TRUE(validUtf8(got)) << c.name;
    }
}

// The name in /proc/PID/stat may itself hold blanks and parentheses, so fields can be counted only
// from the last closing parenthesis. In "9 (a) b (c))" counting from the first one would be off by
// several fields.
TEST(Metrics, StartTicksFromProcStat) {
    // Fields 3 to 21 stand between the name and the start time, 22nd.
    const std::string middle = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 ";
    // A want of -1 stands for a line that gives no start time: cut short, without a parenthesis,
    // or with letters where the number belongs.
    struct Case {
        const char* name;
        int64_t want;
        std::string stat;
    } cases[] = {
        {"plain name", 4242, "123 (sleep)" + middle + "4242 99 100\n"},
        {"name with spaces and parentheses", 77, "9 (a) b (c))" + middle + "77 0\n"},
        {"start time last, no line feed", 5, "9 (x)" + middle + "5"},
        {"too few fields", -1, "9 (x) S 1 2 3\n"},
        {"no parenthesis", -1, "9 x" + middle + "5\n"},
        {"not a number", -1, "9 (x)" + middle + "abc\n"},
        {"empty", -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, startTicks(c.stat)) << c.name;
    // Start times in /proc are ticks since boot, so the btime line is what turns them into Unix
    // time. The key must match whole: "btimes 5" is another key and leaves -1.
    EXPECT_EQ(1796500000, bootTime("cpu  1 2 3\nintr 5\nbtime 1796500000\nprocesses 9\n"));
    EXPECT_EQ(-1, bootTime("cpu  1 2 3\nbtimes 5\n"));
}

// want is true when entry, found in dir, lies on another mount than dir. The two are plain values
// here, so no mount has to be made.
struct MountCase {
    const char* name;
    bool want;
    Place dir, entry;
};

// A directory at major 0, minor 50 (an overlay's own device) on mount 30.
constexpr Place dirWithId{.hasMnt = true, .mnt = 30, .major = 0, .minor = 50, .mode = S_IFDIR};
// The same directory without a mount ID, as where the system does not tell one; this makes
// onOtherMount fall back to comparing devices.
constexpr Place dirNoId{.major = 0, .minor = 50, .mode = S_IFDIR};

// The device misleads in both directions, so the mount ID decides where it is given. A file of an
// overlay can show its layer's device, 8:1 under a directory on 0:50, and still be on mount 30; a
// bind mount has the same device but ID 31. Without IDs, a differing device means another mount,
// except for a regular file on an overlay. A directory there still counts.
TEST(Mounts, TheMountIdTellsAndTheDeviceOnlyWhereNoneIsGiven) {
    const MountCase cases[] = {
        {"same mount, file on a layer's device", false, dirWithId,
         {.hasMnt = true, .mnt = 30, .major = 8, .minor = 1, .mode = S_IFREG}},
        {"other mount, same device (a bind mount)", true, dirWithId,
         {.hasMnt = true, .mnt = 31, .major = 0, .minor = 50, .mode = S_IFDIR}},
        {"no id, same device", false, dirNoId, {.major = 0, .minor = 50, .mode = S_IFREG}},
        {"no id, other device", true, dirNoId, {.major = 0, .minor = 51, .mode = S_IFDIR}},
        {"no id, file of an overlay on its layer's device", false, dirNoId,
         {.major = 8, .minor = 1, .mode = S_IFREG, .overlay = true}},
        {"no id, directory of an overlay on another device", true, dirNoId,
         {.major = 0, .minor = 51, .mode = S_IFDIR, .overlay = true}},
    };
    for (const MountCase& c : cases) EXPECT_EQ(c.want, onOtherMount(c.dir, c.entry)) << c.name;
}

// A service name can be 255 bytes long or hold a line feed, so lock names are built from a
// fixed-length hash. The same name must give the same lock again, or two callers would not meet on
// one file.
TEST(Locks, ServiceAndLogLockNamesAreShortAndPlain) {
    EXPECT_EQ(svcLockName("web"), svcLockName("web"));
    EXPECT_NE(svcLockName("web"), svcLockName("web2"));
    EXPECT_NE(logLockName("web"), logLockName("web2"));
    for (const std::string& n : {std::string("web"), std::string(255, 'x'), std::string("a\nb\xff c")}) {
        std::string l = svcLockName(n);
        EXPECT_EQ(24u, l.size()) << l;  // "sv-", 16 digits, ".lock"
        // find_first_not_of takes its argument as a set of characters, so this checks only that no
        // other character occurs; the length above and the prefix comparison below pin down the
        // form.
        EXPECT_EQ(std::string::npos, l.find_first_not_of("sv-0123456789abcdef.lock")) << l;
        // Taking off "sv-" leaves the hash and the ending. Both locks of a service share these and
        // differ in the prefix alone, so holding one does not hold the other.
        EXPECT_EQ("log-" + l.substr(3), logLockName(n));
    }
}

// Control characters in a name could steer the terminal, so they are printed as C escapes: letters
// where C has them, else three octal digits for each byte. A backslash is doubled, which keeps a
// name holding a backslash and an n apart from one holding a line feed. The C1 control U+009B is
// caught in its two-byte form, while U+00A0 right above that range is kept.
TEST(Logs, NamesShownToATerminal) {
    // Some literals are split in two, as in "\xc2\x9b" "2J", because a hex escape takes in as many
    // hex digits as follow and would swallow the 2.
    const struct {
        const char* name;
        std::string want, shown;
    } cases[] = {
        {"plain", "web", "web"},
        {"utf-8 kept", "\xd0\xb2\xd0\xb5\xd0\xb1", "\xd0\xb2\xd0\xb5\xd0\xb1"},
        {"escape sequence", "a\\033[2J", "a\033[2J"},
        {"letters for the usual ones", "\\a\\b\\t\\n\\v\\f\\r", "\a\b\t\n\v\f\r"},
        {"backslash doubled", "a\\\\n", "a\\n"},
        {"delete", "x\\177", "x\x7f"},
        {"c1 control as utf-8", "\\302\\233" "2J", "\xc2\x9b" "2J"},
        {"no-break space kept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"nul", "\\000", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(c.want, shownName(c.shown)) << c.name;
}

// A name listed more than once starts at its last place: a, b, a, c gives b, a, c.
TEST(Boot, OrderOfStartAndStop) {
    EXPECT_EQ((Strings{"b", "a", "c"}), bootOrder({"a", "b", "a", "c"}));
    EXPECT_EQ((Strings{"web"}), bootOrder({"web", "web", "web"}));
    EXPECT_EQ(Strings{}, bootOrder({}));
    // The boot list reversed, then the other running services in reverse name order.
    EXPECT_EQ((Strings{"c", "a", "b", "z", "x"}), stopOrder({"b", "a", "c"}, {"x", "a", "z", "x"}));
    // With no boot list, running services alone are stopped in reverse name order. In the check
    // above, a is both listed and running and is stopped once, at its place in the list; the x
    // given twice also appears once.
    EXPECT_EQ((Strings{"y", "x"}), stopOrder({}, {"x", "y"}));
}

// The wait doubles from 1 second and is capped at 30: an argument of 5 gives 16, and 6 would give
// 32 and gives 30. An argument of 0 means no wait. The values past the cap check that it holds and
// does not start over.
TEST(Boot, BackoffWaits) {
    const int want[] = {0, 1, 2, 4, 8, 16, 30, 30, 30};
    for (int quick = 0; quick < 9; quick++) EXPECT_EQ(want[quick], backoffSeconds(quick)) << quick;
}

// As with the start time, fields count from the last closing parenthesis; the group is the third
// after it, behind the state and the parent. Group 0 is reported as -1 like unreadable text,
// because a signal sent to group 0 goes to the sender's own group.
TEST(Scan, ProcessGroupFromProcStat) {
    struct Case {
        const char* name;
        pid_t want;
        std::string stat;
    } cases[] = {
        {"plain name", 300, "312 (sleep) S 1 300 300 0 -1\n"},
        {"name with spaces and parentheses", 77, "9 (a) b (c)) R 2 77 5 0\n"},
        {"group last, no line feed", 5, "9 (x) S 1 5"},
        {"too few fields", -1, "9 (x) S 1\n"},
        {"not a number", -1, "9 (x) S 1 g 3\n"},
        {"group zero (a kernel thread)", -1, "2 (kthreadd) S 0 0 0 0\n"},
        {"empty", -1, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, processGroup(c.stat)) << c.name;
}

// The Uid line holds the real, effective, saved and file system IDs, and all four must be 0 or the
// owner's. The real one matters most in the set-user-ID row: three zeros do not make up for the
// 65534 of the user who started the program. IDs are compared as whole numbers, so 10000 is not
// 1000, and a missing or short line is refused.
TEST(Scan, OnlyRootAndTheOwnerRunAService) {
    const std::string head = "Name:\tsleep\nUmask:\t0022\nState:\tS (sleeping)\n";
    struct Case {
        const char* name;
        bool want;
        std::string status;
    } cases[] = {
        {"root", true, head + "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n"},
        {"the owner", true, head + "Uid:\t1000\t1000\t1000\t1000\n"},
        {"root dropping to the owner", true, head + "Uid:\t0\t1000\t0\t1000\n"},
        {"another user", false, head + "Uid:\t65534\t65534\t65534\t65534\n"},
        {"another user through a set-user-ID program", false, head + "Uid:\t65534\t0\t0\t0\n"},
        {"a uid that only begins like the owner's", false, head + "Uid:\t10000\t10000\t10000\t10000\n"},
        {"no Uid line", false, head},
        {"a Uid line cut short", false, head + "Uid:\t0"},
        {"Uid first", true, "Uid:\t0\t0\t0\t0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.want, uidsAllowed(c.status, 1000)) << c.name;
}

// A record with nothing but a count; the other fields keep their defaults, which is what parsing a
// lone "COUNT NAME" entry must give.
static Respawns counted(long n) {
    Respawns r;
    r.count = n;
    return r;
}

// The times are compared exactly although they pass through text with three decimals. That works
// because the fractions used below, such as .5, .25 and .125, are exact both in binary and in
// three decimals; a time like 0.1234 would come back changed.
static bool same(const std::map<std::string, Respawns>& a, const std::map<std::string, Respawns>& b) {
    // The loop walks a alone, so without this check a record that only b holds would go unnoticed.
    if (a.size() != b.size()) return false;
    for (const auto& [name, r] : a) {
        auto it = b.find(name);
        if (it == b.end() || it->second.count != r.count || it->second.times != r.times || it->second.cut != r.cut ||
            it->second.troubleAt != r.troubleAt || it->second.trouble != r.trouble)
            return false;
    }
    return true;
}

// The name comes last in an entry and a NUL ends it, so it may hold blanks and line feeds. Names
// such as "times" and "cut 5 x" check that they are not taken for the entries that begin with
// those words. In the damaged text at the end only "1 ok" counts: even "2 cut" is passed over,
// since no NUL follows it.
TEST(Boot, RespawnRecordsWrittenAndRead) {
    Respawns web = counted(3);
    web.times = {1700000000.5, 1700000003.25, 1700000012};
    web.cut = 123456;
    web.troubleAt = 1700000012.125;
    // The message holds blanks, so its entry gives its length in bytes, 69 here, before it; the
    // reader can then tell where the message ends and the name begins.
    web.trouble = "failed to start: exit status 1; starting it again in 30 s (respawn 3)";
    Respawns odd = counted(12);
    // An empty message with a time of its own must also survive, written with the length 0.
    odd.trouble = "";
    odd.troubleAt = 5;
    std::map<std::string, Respawns> records = {{"web", web}, {"a b\nc", odd}, {"x", counted(0)}, {"times", counted(2)},
                                               {"cut 5 x", counted(1)}};
    EXPECT_TRUE(same(records, parseRespawns(respawnsText(records))));
    // A reader of counts alone (an older brenk-metrics) reads "COUNT NAME" and passes over
    // the rest: none of it begins with a number.
    EXPECT_EQ(std::string("3 web\0times 1700000000.500,1700000003.250,1700000012.000 web\0cut 123456 web\0"
                          "trouble 1700000012.125 69 failed to start: exit status 1; starting it again in 30 s (respawn 3) web\0",
                          176),
              respawnsText({{"web", web}}));
    // An entry cut short, without a count or a name, or with a count that is no number or
    // too long a one, or times, a cut or a trouble that are not as written, is passed over.
    EXPECT_TRUE(same((std::map<std::string, Respawns>{{"ok", counted(1)}}),
                     parseRespawns(std::string("1 ok") + '\0' + " nocount" + '\0' + "5" + '\0' + "x7 bad" + '\0' +
                                   std::string(40, '9') + " huge" + '\0' + "times 1.5 ok" + '\0' + "times 1.000,x ok" +
                                   '\0' + "times 1.000 " + '\0' + "cut -3 ok" + '\0' + "trouble 1.000 9 short ok" + '\0' +
                                   "trouble 1.000 99999 x ok" + '\0' + "2 cut")));
}

// The mean gap of the respawns since a time, from the respawns themselves.
TEST(Boot, RespawnGap) {
    // The gap is the span from the first to the last respawn in the window divided by the steps
    // between them: 100 to 112 with five times is 12 / 4 = 3. With a since of 450 the 0 falls out
    // and 500 to 700 gives 200 / 2 = 100. Fewer than two times in the window have no gap, told as
    // -1.
    struct Case {
        const char* name;
        std::vector<double> times;
        double since, want;
    } cases[] = {
        {"five starts in 12 s", {100, 103, 106, 109, 112}, 0, 3},
        {"deaths 3 minutes apart", {0, 180, 360, 540}, 0, 180},
        {"only those since count", {0, 500, 600, 700}, 450, 100},
        {"one is no gap", {100}, 0, -1},
        {"none since", {100, 200}, 300, -1},
        {"none at all", {}, 0, -1},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.want, respawnGap(c.times, c.since)) << c.name;
}

// The record that brenk-boot keeps of itself, read back; anything else is no record.
TEST(Boot, SupervisorRecordWrittenAndRead) {
    // The start value comes first as the smallest allowed record: process 1 with a start of 0 is
    // good, while process 0 and negative ones are refused below.
    long pid = 0;
    int64_t start = 0;
    EXPECT_EQ("1234 98765\n", supervisorText(1234, 98765));
    ASSERT_TRUE(parseSupervisor(supervisorText(1, 0), pid, start));
    EXPECT_EQ(1, pid);
    EXPECT_EQ(0, start);
    // A record is two numbers, one blank and one line feed, with nothing after. The missing line
    // feed matters: "1234 98765" might be the first part of a longer number. 4294967296 is 2 to
    // the 32nd and would turn into 0 in a 32-bit process ID, so it is refused instead of cut down.
    for (const char* bad : {"", "\n", "1234 98765", "1234\n", " 98765\n", "1234 \n", "0 5\n", "-1 5\n", "12 x5\n",
                            "4294967296 5\n", "12 99999999999999999999\n", "12 5 7\n", "12 5\n\n"})
        EXPECT_FALSE(parseSupervisor(bad, pid, start)) << bad;
}

// brenk-boot status: under brenk-boot a log is past its limit only above twice LOG_SIZE;
// long times in hours and days; a down service of the boot list first, names shown
// without their control characters.
TEST(Status, TroubleFirstAndTimes) {
    // The table is built from plain values and a given present time, 1000000, so durations are
    // exact: a start 90000 seconds earlier is a day and an hour. The last argument is the offset
    // from UTC in seconds for the clock times shown.
    HostState host;
    host.supervising = true;
    host.logLimit = 1000;
    host.bootEntries = 2;
    // 1500 bytes is over the limit of 1000 but under twice that, so the log is not marked while
    // brenk-boot supervises; the 2500 of the next service is.
    ServiceState busy{.name = "busy", .running = true, .bootPosition = 1, .logBytes = 1500, .startTime = 1000000 - 90000};
    ServiceState big{.name = "big", .logBytes = 2500};
    // The line feed in the name would break the row in two; it is shown as one question mark,
    // which also keeps the columns lined up.
    ServiceState down{.name = "do\nwn", .bootPosition = 2, .respawns = 7};
    ServiceState held{.name = "held", .startTime = -1, .wantedDown = true, .wantedSince = 1000000 - 4 * 86400};
    // The services go in by name, and the table must move the down one from the boot list to the
    // top.
    host.services = {big, busy, down, held};
    EXPECT_EQ(statusTable(host, 1000000, 0),
              "brenk-boot: brenk-boot run supervises this host\n"
              "SERVICE  BOOT  STATE                          RESPAWN  RESPAWNS  LOG\n"
              "do?wn    2/2   down                           no       7         none\n"
              "big      -     down                           no       0         2.4 KiB of 1000 B (over)\n"
              "busy     1/2   running for 1d 1h              no       0         1.5 KiB of 1000 B\n"
              "held     -     stopped by an admin 4d 0h ago  no       0         none\n");
    EXPECT_FALSE(hostHealthy(host, 1000000));
    host.services = {busy, held};
    // A service that an admin stopped does not count as trouble, nor does a log between one and
    // two times its limit. The next check shows that a boot list name without a service is enough
    // by itself.
    EXPECT_TRUE(hostHealthy(host, 1000000));
    host.missing = {"gone"};
    EXPECT_FALSE(hostHealthy(host, 1000000));
}

// With cgroups the table tells what each service costs: its share of a core since the
// sample kept, with two or three digits, and its CPU time to the hundredth under a minute,
// then as a duration; memory where it is counted, else said once; "-" where nothing tells it.
TEST(Status, CostsWhereCgroupsTellThem) {
    // Nothing supervises this host, so respawn counts show "-" instead of 0: nobody counted them.
    // cpuSpan is the age of the kept sample, 61 seconds, which the column's heading rounds to 1m.
    HostState host;
    host.logLimit = 1000;
    host.bootEntries = 1;
    host.missing = {"gone"};
    host.cpuSpan = 61;
    // The share 0.0002661 is shown as 0.027%, since a fixed number of decimals would make small
    // services look idle. The memory is set here, yet the first table has no column for it,
    // because memoryCounted decides that.
    ServiceState web{.name = "web", .running = true, .bootPosition = 1, .hasCgroup = true, .cpuSeconds = 0.424,
                     .memoryBytes = 3 << 20, .cpuRate = 0.0002661};
    // 7530.2 seconds is 2 hours, 5 minutes and 30.2 seconds; a duration shows its two largest
    // units and drops the rest.
    ServiceState db{.name = "db", .running = true, .hasCgroup = true, .cpuSeconds = 7530.2, .cpuRate = 0.042};
    ServiceState old{.name = "old"};
    host.services = {db, old, web};
    EXPECT_EQ(statusTable(host, 1000000, 0),
              "brenk-boot: brenk-boot run does not run here: nothing respawns the services or cuts their logs\n"
              "SERVICE  BOOT  STATE            RESPAWN  RESPAWNS  LOG   CPU (1m)  CPU TIME\n"
              "gone     -     no such service  -        -         -     -         -\n"
              "web      1/1   running          no       -         none  0.027%    0.42s\n"
              "db       -     running          no       -         none  4.2%      2h 5m\n"
              "old      -     down             no       -         none  -         -\n"
              "memory: not counted here (the memory controller is not enabled for the services' cgroups)\n");
    host.memoryCounted = true;
    // A span of 0 means there is no earlier sample to compare with, and only adds the closing
    // note. The shares still printed come from the services' own cpuRate.
    host.cpuSpan = 0;
    EXPECT_EQ(statusTable(host, 1000000, 0),
              "brenk-boot: brenk-boot run does not run here: nothing respawns the services or cuts their logs\n"
              "SERVICE  BOOT  STATE            RESPAWN  RESPAWNS  LOG   CPU (1m)  CPU TIME  MEMORY\n"
              "gone     -     no such service  -        -         -     -         -         -\n"
              "web      1/1   running          no       -         none  0.027%    0.42s     3 MiB\n"
              "db       -     running          no       -         none  4.2%      2h 5m     -\n"
              "old      -     down             no       -         none  -         -         -\n"
              "cpu: no rate yet (the first look keeps a sample; the next tells it)\n");
    // One service without a cgroup is left, so the CPU columns go entirely instead of showing a
    // column of "-".
    host.services = {old};
    EXPECT_EQ(statusTable(host, 1000000, 0).find("CPU"), std::string::npos) << "no cgroup, no columns";
}

// What the alerts page on comes first, and makes status fail: a service that flaps (its
// respawns go on), one that burns a core, a log that is not cut; a service down says for
// how long, and each down or flapping one what brenk-boot last told of it, and when.
TEST(Status, WhatPagesFirst) {
    // This is 08:00:00 UTC on 15 January 2027. The table is asked for with an offset of 3600, so
    // the event 432 seconds earlier must read 08:52:48.
    const int64_t now = 1800000000;
    HostState host;
    host.supervising = true;
    host.logLimit = 1000;
    host.bootEntries = 3;
    host.cpuSpan = 60;
    host.memoryCounted = true;
    ServiceState fine{.name = "fine", .running = true, .bootPosition = 1, .hasCgroup = true, .cpuSeconds = 1, .cpuRate = 0.1};
    // The time down counts from the last event, 432 seconds ago and so 7m, not from the last
    // respawn 600 seconds ago. All three respawns lie within 900 seconds and make the "3 in 15m".
    ServiceState db{.name = "db", .bootPosition = 2, .respawns = 3,
                    .respawnTimes = {now - 640.0, now - 620.0, now - 600.0}, .troubleAt = now - 432.0,
                    .trouble = "failed to start: exit status 1; starting it again in 30 s (respawn 3)"};
    // Five starts in 12 s, the last a minute ago: it flaps.
    ServiceState loop{.name = "loop", .running = true, .bootPosition = 3, .respawns = 9,
                      .gap15m = 3, .gap3h = 3, .respawnTimes = {now - 72.0, now - 69.0, now - 66.0, now - 63.0, now - 60.0},
                      .troubleAt = now - 60.0, .trouble = "stopped running (killed by signal 9); starting it again in 16 s (respawn 9)"};
    ServiceState burn{.name = "burn", .running = true, .hasCgroup = true, .cpuSeconds = 300, .cpuRate = 0.97};
    // One byte above ten times the limit. This log is called "not cut", where 2500 bytes in the
    // first status test was only "over".
    ServiceState chatty{.name = "chatty", .logBytes = 10001};
    // The order is by name on purpose, so that the table's own order shows: boot list services in
    // trouble, then the others in trouble, then the one that is well.
    host.services = {burn, chatty, db, fine, loop};
    EXPECT_EQ(statusTable(host, now, 3600),
              "brenk-boot: brenk-boot run supervises this host\n"
              "SERVICE  BOOT  STATE        RESPAWN  RESPAWNS                LOG                                CPU (1m)    CPU TIME  MEMORY\n"
              "db       2/3   down for 7m  no       3 (3 in 15m)            none                               -           -         -\n"
              "loop     3/3   running      no       9 (5 in 15m, flapping)  none                               -           -         -\n"
              "burn     -     running      no       0                       none                               97% (high)  5m        -\n"
              "chatty   -     down         no       0                       9.8 KiB of 1000 B (over, not cut)  -           -         -\n"
              "fine     1/3   running      no       0                       none                               10%         1.00s     -\n"
              "db at 2027-01-15 08:52:48: failed to start: exit status 1; starting it again in 30 s (respawn 3)\n"
              "loop at 2027-01-15 08:59:00: stopped running (killed by signal 9); starting it again in 16 s (respawn 9)\n");
    EXPECT_FALSE(hostHealthy(host, now));
    // Each troubled service stands beside the healthy one alone, so that a failure can only come
    // from it and not from another on the list.
    for (const ServiceState& one : {loop, burn, chatty}) {
        host.services = {fine, one};
        EXPECT_FALSE(hostHealthy(host, now)) << one.name;
    }
    // Its respawns no longer go on (the last 10 minutes ago, against a gap of 3 s): the
    // loop was mended, and pages no more.
    for (double& t : loop.respawnTimes) t -= 540;
    // The list holds copies, so the shifted times count only once it is built again. All five
    // respawns are still within 15 minutes and the gap is still 3; what ends the flapping is the
    // age of the last one.
    host.services = {fine, loop};
    EXPECT_TRUE(hostHealthy(host, now));
}

// A service's cgroup as the kernel names it, and what its files say.
TEST(Cgroup, TextOfItsFiles) {
    // The unified path is taken from the line that begins with "0::", so "10::/x" does not match.
    // A service's directory is its name with ".service", which keeps a service called cgroup.procs
    // apart from the kernel's file of that name. The ending takes 8 bytes of the 255 a file name
    // may have: 247 still fit, and 248 are hashed, as is a name with a line feed. An empty base
    // yields an empty path, meaning no cgroup.
    const JoinCase paths[] = {
        {"unified line only", "/system.slice/brenk.service", unifiedPath("0::/system.slice/brenk.service\n")},
        {"among v1 lines", "/user.slice", unifiedPath("4:memory:/x\n1:name=systemd:/y\n0::/user.slice\n")},
        {"root", "/", unifiedPath("0::/\n")},
        {"none on a v1 host", "", unifiedPath("1:name=systemd:/init.scope\n")},
        {"a v1 line that looks alike", "", unifiedPath("10::/x\n")},
        {"no line end", "/a", unifiedPath("0::/a")},
        {"service", "/sys/fs/cgroup/brenk/web.service", cgroupOf("/sys/fs/cgroup/brenk", "web")},
        {"odd but allowed", "/b/a b.x.service", cgroupOf("/b", "a b.x")},
        {"knob-like name kept apart", "/b/cgroup.procs.service", cgroupOf("/b", "cgroup.procs")},
        {"newline: hashed", "/b/hashed-" + nameHash("a\nb") + ".service", cgroupOf("/b", "a\nb")},
        {"too long: hashed", "/b/hashed-" + nameHash(std::string(248, 'x')) + ".service", cgroupOf("/b", std::string(248, 'x'))},
        {"longest", "/b/" + std::string(247, 'x') + ".service", cgroupOf("/b", std::string(247, 'x'))},
        {"no base: none", "", cgroupOf("", "web")},
    };
    for (const JoinCase& c : paths) EXPECT_EQ(c.want, c.got) << c.name;

    // The key must stand at the start of a line, in whatever order the lines come, so "unpopulated
    // 1" does not count. Text without the key, such as an empty read, means not populated;
    // frozenIn follows the same rule.
    EXPECT_TRUE(populatedIn("populated 1\nfrozen 0\n"));
    EXPECT_TRUE(populatedIn("frozen 0\npopulated 1\n"));
    EXPECT_FALSE(populatedIn("populated 0\nfrozen 0\n"));
    EXPECT_FALSE(populatedIn("unpopulated 1\n"));
    EXPECT_FALSE(populatedIn(""));
    EXPECT_TRUE(frozenIn("populated 1\nfrozen 1\n"));
    EXPECT_FALSE(frozenIn("populated 1\nfrozen 0\n"));
    EXPECT_FALSE(frozenIn("unfrozen 1\n"));
    EXPECT_FALSE(frozenIn(""));

    // The figure is in microseconds, so 1250000 is 1.25 seconds. A missing key, a missing number
    // or one too large for 64 bits all give -1, which keeps "unknown" apart from a true usage of
    // 0.
    EXPECT_EQ(1250000, usageMicros("usage_usec 1250000\nuser_usec 1000000\nsystem_usec 250000\n"));
    EXPECT_EQ(7, usageMicros("nr_periods 0\nusage_usec 7\n"));
    EXPECT_EQ(-1, usageMicros("user_usec 5\n"));
    EXPECT_EQ(-1, usageMicros("usage_usec \n"));
    EXPECT_EQ(-1, usageMicros("usage_usec 99999999999999999999\n"));
}

// A directory without cgroup.kill stands for a cgroup on a kernel that has none.
TEST(Cgroup, KillTellsAKernelWithoutCgroupKill) {
    std::string dir = testing::TempDir() + "brenk-cgroup-XXXXXX";
    // mkdtemp writes the final name over the X characters in place, so dir afterwards holds the
    // real path for the checks below.
    ASSERT_NE(nullptr, mkdtemp(dir.data()));
    // False asks the caller to do the work itself, so it must come only where the cgroup is there
    // and cgroup.kill is not. A cgroup already gone and an empty path both give true, as there is
    // nothing left to kill.
    EXPECT_FALSE(killCgroup(dir)) << "no cgroup.kill: the caller signals each process";
    EXPECT_TRUE(killCgroup(dir + "/gone")) << "a cgroup that is gone holds nothing";
    EXPECT_TRUE(killCgroup("")) << "no cgroup";
    // rmdir removes only an empty directory, which is enough because the test puts nothing into
    // it.
    rmdir(dir.c_str());
}
