// The boot configuration, /etc/rc.conf: its SERVICES= and LOG_SIZE= lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The boot list: the names of every SERVICES= line in file order, duplicates kept.
extern std::vector<std::string> services;

// The log size limit in bytes: 102400 unless a LOG_SIZE= line sets a positive value.
extern int64_t logLimit;

// The place of the name's last entry in services, counted from 1; 0 when it has none.
size_t bootPosition(const std::string& name);

// Fills services and logLimit from /etc/rc.conf; a missing or unreadable file, one that is
// not a regular file, and every line it cannot use are passed over in silence.
void loadConfig();

// Appends the names of text's SERVICES= lines to names and sets limit from the last
// valid positive LOG_SIZE= value. Pure.
void parseConfig(std::string_view text, std::vector<std::string>& names, int64_t& limit);

// The pieces of s between runs of white space (Unicode's white space, read as UTF-8). Pure.
std::vector<std::string> splitFields(std::string_view s);

// Command e: drops the service from each SERVICES= line that holds it and appends it to
// each that does not, then prints "NAME disabled" or "NAME enabled" for each line in
// order. Fatal on a name that cannot stand in the list (badListName), when rc.conf cannot
// be read or written, and when it is not a regular file; the file is then as it was.
void toggleSvc(const std::string& name);

// Before a deletion acts: takes the editors' lock of rc.conf, held until releaseRc or
// the process ends, and makes sure that rc.conf can then be edited. A missing or unreadable rc.conf
// is no obstacle; fatal when it is not a regular file, when the lock cannot be had, and
// when the directory of the file (links resolved) cannot be written.
void holdRc();

// Lets go of the lock that holdRc took.
void releaseRc();

// Drops the service from every SERVICES= line, under the lock that holdRc took if it did. Silent when rc.conf cannot be read; fatal
// when it cannot be written or is not a regular file (the file is then as it was).
void removeFromRc(const std::string& name);

// The names of a SERVICES= value as the editor reads them: white space around it and
// double quotes at its two ends dropped, then split at white space; quoted, when given,
// says whether the value starts with a double quote. Pure.
std::vector<std::string> editorNames(std::string_view value, bool* quoted = nullptr);

// True when a name cannot stand in a SERVICES= list: empty, or holding white space or
// a double quote. Pure.
bool badListName(std::string_view name);

// text with every SERVICES= line rewritten for name: the name dropped where the line holds
// it and, with add, appended where it does not. The toggle (add) finds the name only as it
// stands; a removal, or a toggle that found it, drops every entry that differs from it only
// by double quotes too. found gets, per SERVICES= line in order,
// whether the line held the name. Every other line is kept byte for byte. Pure.
std::string editServices(std::string_view text, std::string_view name, bool add, std::vector<bool>& found);
