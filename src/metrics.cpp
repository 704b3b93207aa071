#include "metrics.h"

#include <sys/stat.h>

#include "config.h"
#include "inspect.h"
#include "tree.h"

bool gatherStates(std::vector<ServiceState>& states, std::string& err) {
    std::vector<std::string> names;
    std::vector<bool> running;
    if (!listServices(names, err) || !runningServices(names, running, err)) return false;
    states.clear();
    struct stat st;
    for (size_t i = 0; i < names.size(); i++) {
        ServiceState s;
        s.name = names[i];
        s.running = running[i];
        s.respawn = stat(svcPath(s.name, "respawn").c_str(), &st) == 0;
        s.bootPosition = bootPosition(s.name);
        if (stat(logPath(s.name).c_str(), &st) == 0) s.logBytes = st.st_size;
        states.push_back(std::move(s));
    }
    return true;
}

bool validUtf8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        size_t n;
        unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) lo = 0xA0;  // overlong
            if (c == 0xED) hi = 0x9F;  // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) lo = 0x90;  // overlong
            if (c == 0xF4) hi = 0x8F;  // beyond U+10FFFF
        } else {
            return false;
        }
        if (s.size() - i < n) return false;
        unsigned char c1 = s[i + 1];
        if (c1 < lo || c1 > hi) return false;
        for (size_t k = 2; k < n; k++)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

std::string labelValue(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out + '"';
}

// The HELP and TYPE lines of a gauge.
static void family(std::string& out, const char* name, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += " gauge\n";
}

static void sample(std::string& out, const char* name, const std::string& label, int64_t value) {
    out += name;
    if (!label.empty()) {
        out += "{service=";
        out += label;
        out += '}';
    }
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

std::string exposition(const std::vector<ServiceState>& states, int64_t limit) {
    std::vector<std::pair<const ServiceState*, std::string>> shown;  // with their label values
    for (const ServiceState& s : states)
        if (validUtf8(s.name)) shown.emplace_back(&s, labelValue(s.name));
    std::string out;
    family(out, "brenk_service_running", "Whether a process runs from the service's directory.");
    for (auto& [s, label] : shown) sample(out, "brenk_service_running", label, s->running);
    family(out, "brenk_service_enabled", "Whether the service is in the boot list.");
    for (auto& [s, label] : shown) sample(out, "brenk_service_enabled", label, s->bootPosition > 0);
    family(out, "brenk_service_boot_position", "The service's position in the boot list, for services in it.");
    for (auto& [s, label] : shown)
        if (s->bootPosition > 0) sample(out, "brenk_service_boot_position", label, int64_t(s->bootPosition));
    family(out, "brenk_service_respawn", "Whether the service has a respawn file.");
    for (auto& [s, label] : shown) sample(out, "brenk_service_respawn", label, s->respawn);
    family(out, "brenk_service_log_bytes", "The size of the service's log in bytes, for services with a log.");
    for (auto& [s, label] : shown)
        if (s->logBytes >= 0) sample(out, "brenk_service_log_bytes", label, s->logBytes);
    family(out, "brenk_log_limit_bytes", "The size in bytes to which logs are cut (LOG_SIZE).");
    sample(out, "brenk_log_limit_bytes", "", limit);
    family(out, "brenk_metrics_services", "How many services there are, those left out included.");
    sample(out, "brenk_metrics_services", "", int64_t(states.size()));
    family(out, "brenk_metrics_skipped_services", "Services left out: their name is not valid UTF-8.");
    sample(out, "brenk_metrics_skipped_services", "", int64_t(states.size() - shown.size()));
    return out;
}
