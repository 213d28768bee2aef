#include "platform/settings_file.h"

#include "platform/files.h"

#include <ini.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

namespace platform {

namespace {

// An unset variable and one set to nothing both come back empty, so callers fall back to their
// default in either case.
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    return home.empty() ? std::string("/root") : home;
}

// Checks a value and stores it; returns an empty text when it is good, else what is wrong with it.
using ValueSetter = std::function<std::string(Settings&, const std::string&)>;

// One row per accepted key. The setter receives the whole Settings object, so a row can reach a
// field in any of its parts.
struct KeyRule {
    const char* section;
    const char* key;
    // A required key must be in the file; a secret key's value never appears in an error message.
    bool required;
    bool secret;
    ValueSetter set;
};
// Names for the two flags, so that the rows below don't show bare true and false in positions that
// are easy to swap.
constexpr bool REQUIRED = true;
constexpr bool OPTIONAL = false;
constexpr bool SECRET = true;
constexpr bool SHOWN = false;

// Checks only the form of the path, not whether anything exists there. An empty value is refused,
// so a default is kept by leaving the key out, not by giving it no value.
std::string AbsolutePath(std::string& target, const std::string& value) {
    if (value.empty() || value.front() != '/') return "must be an absolute path";
    target = value;
    return {};
}

// A byte above 0x7F fails wherever it runs: it is negative where char is signed and above 0x7E
// where it is not. Empty text passes, so callers that need content test for it themselves.
bool IsPrintableAscii(const std::string& value) {
    for (char c : value) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// The returned text reaches the error message even for secret keys, so it states the rule and must
// not quote the value.
std::string KeyMaterial(std::string& target, const std::string& value, std::size_t length) {
    if (value.size() != length || !IsPrintableAscii(value)) {
        return "must be " + std::to_string(length) + " printable ASCII characters";
    }
    target = value;
    return {};
}

// The length passed in must equal that of the matching key material, since each mask character
// stands for one character of it.
std::string KeyMask(std::string& target, const std::string& value, std::size_t length) {
    if (value.size() != length || value.find_first_not_of("01") != std::string::npos) {
        return "must be " + std::to_string(length) + " characters, each '0' or '1'";
    }
    target = value;
    return {};
}

// A decimal number without sign from low to high.
bool WholeNumber(const std::string& value, int low, int high, int& number) {
    // Nine digits at most keeps std::stoi within int: 999999999 fits, while ten digits could
    // overflow and throw. Signs and spaces are refused, leading zeros are not: "0443" gives 443.
    if (value.empty() || value.size() > 9 || value.find_first_not_of("0123456789") != std::string::npos) return false;
    const int parsed = std::stoi(value);
    if (parsed < low || parsed > high) return false;
    number = parsed;
    return true;
}

// The target can be handed over directly because WholeNumber writes to it only on success.
std::string Addend(int& target, const std::string& value) {
    if (!WholeNumber(value, 0, 255, target)) return "must be a whole number from 0 to 255";
    return {};
}

// Empty text is accepted here, although the key itself must be in the file.
std::string ProductText(std::string& target, const std::string& value) {
    if (value.size() > PRODUCT_TEXT_MAX || !IsPrintableAscii(value)) {
        return "must be at most " + std::to_string(PRODUCT_TEXT_MAX) + " printable ASCII characters";
    }
    target = value;
    return {};
}

// Parses into a local first, because a number can pass the range and still fail the second test:
// 1030 leaves 6 when divided by 8, and the target must then keep its old value.
std::string ExchangeKeyBits(int& target, const std::string& value) {
    int bits = 0;
    if (!WholeNumber(value, 1024, 4096, bits) || bits % 8 != 0) return "must be a multiple of 8 from 1024 to 4096";
    target = bits;
    return {};
}

std::string HostName(std::string& target, const std::string& value) {
    // A colon is not in the allowed set, so "host:443" and IPv6 addresses are refused; the port
    // has its own key.
    const bool good = !value.empty() && value.size() <= 253 && value.front() != '-' && value.front() != '.' &&
                      value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
                          std::string::npos;
    if (!good) return "must be a host name of letters, digits, '-' and '.' (at most 253 characters)";
    target = value;
    return {};
}

std::string Port(int& target, const std::string& value) {
    if (!WholeNumber(value, 1, 65535, target)) return "must be a port number from 1 to 65535";
    return {};
}

std::string XmlNamespace(std::string& target, const std::string& value) {
    if (value.empty() || value.size() > 200 || !IsPrintableAscii(value)) {
        return "must be 1 to 200 printable ASCII characters";
    }
    target = value;
    return {};
}

std::string Identity(std::string& target, const std::string& value) {
    if (value.empty() || value.size() > DEPLOYMENT_ID_MAX || !IsPrintableAscii(value)) {
        return "must be 1 to " + std::to_string(DEPLOYMENT_ID_MAX) + " printable ASCII characters";
    }
    target = value;
    return {};
}

// Built once, on the first call, and shared by the parser callback and the check for missing keys.
// Row order decides which missing key is reported first. The lengths in the key_material rows and
// the key_mask rows must change together.
const std::vector<KeyRule>& Rules() {
    static const std::vector<KeyRule> rules = {
        {"storage", "data_dir", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return AbsolutePath(s.dataDir, v); }},
        {"crypto", "key_material_1", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return KeyMaterial(s.crypto.keyMaterial[0], v, 60); }},
        {"crypto", "key_material_2", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return KeyMaterial(s.crypto.keyMaterial[1], v, 60); }},
        {"crypto", "key_material_3", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return KeyMaterial(s.crypto.keyMaterial[2], v, 70); }},
        {"crypto", "key_mask_1", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return KeyMask(s.crypto.keyMask[0], v, 60); }},
        {"crypto", "key_mask_2", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return KeyMask(s.crypto.keyMask[1], v, 60); }},
        {"crypto", "key_mask_3", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return KeyMask(s.crypto.keyMask[2], v, 70); }},
        {"crypto", "even_addend", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return Addend(s.crypto.evenAddend, v); }},
        {"crypto", "odd_addend", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return Addend(s.crypto.oddAddend, v); }},
        {"crypto", "product_text", REQUIRED, SECRET,
         [](Settings& s, const std::string& v) { return ProductText(s.crypto.productText, v); }},
        {"crypto", "exchange_key_bits", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return ExchangeKeyBits(s.crypto.exchangeKeyBits, v); }},
        {"processor", "primary_host", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return HostName(s.processor.primaryHost, v); }},
        {"processor", "backup_host", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return HostName(s.processor.backupHost, v); }},
        {"processor", "port", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return Port(s.processor.port, v); }},
        {"processor", "ca_file", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return AbsolutePath(s.processor.caFile, v); }},
        {"processor", "xml_namespace", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return XmlNamespace(s.processor.xmlNamespace, v); }},
        {"deployment", "first_host", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return HostName(s.deployment.firstHost, v); }},
        {"deployment", "second_host", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return HostName(s.deployment.secondHost, v); }},
        {"deployment", "port", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return Port(s.deployment.port, v); }},
        {"deployment", "ca_file", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return AbsolutePath(s.deployment.caFile, v); }},
        {"deployment", "part_number", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return Identity(s.deployment.partNumber, v); }},
        {"deployment", "machine_id", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return Identity(s.deployment.machineId, v); }},
        {"deployment", "device_id", OPTIONAL, SHOWN,
         [](Settings& s, const std::string& v) { return Identity(s.deployment.deviceId, v); }},
    };
    return rules;
}

// The longest line the reader takes. A longer one is refused with its number: the reader would cut it,
// and the rest would be read as a line of its own.
constexpr std::size_t LONGEST_LINE = 4096;

// The reader's options, kept by the library in globals that nothing else in the process uses; set
// once before the first file is read. Lines are read whole up to LONGEST_LINE (a buffer on the heap
// that grows), ';' and '#' start a comment only at the start of a line (a value keeps every ';'), an
// indented line is a line of its own (not the continuation of the value before), and the first fault
// ends the reading, so that the message and the line number are the same line's.
void ConfigureReader() {
    static std::once_flag once;
    std::call_once(once, [] {
        ini_use_stack = false;
        ini_allow_realloc = true;
        ini_initial_alloc = 256;
        ini_max_line = static_cast<int>(LONGEST_LINE) + 3;  // the line, "\r\n" and the terminating NUL
        ini_allow_inline_comments = false;
        ini_allow_multiline = false;
        ini_stop_on_first_error = true;
    });
}

// What the reader cannot take whole: a NUL byte (which would end the line there) or a line longer
// than LONGEST_LINE. False with the line's number and the reason; the line itself is not shown, as
// it may hold a secret.
bool CheckLines(const std::string& content, int& lineNumber, std::string& reason) {
    lineNumber = 0;
    std::size_t start = 0;
    while (start < content.size()) {
        ++lineNumber;
        const std::size_t end = std::min(content.find('\n', start), content.size());
        std::string_view line(content.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a CR before the LF ends the line too
        if (line.find('\0') != std::string_view::npos) {
            reason = "holds a NUL byte";
            return false;
        }
        if (line.size() > LONGEST_LINE) {
            reason = "longer than " + std::to_string(LONGEST_LINE) + " characters";
            return false;
        }
        start = end + 1;
    }
    return true;
}

struct ParseState {
    Settings* settings;
    std::string path;
    std::string error;
    // Holds each key as "[section] key"; LoadSettingsFile looks keys up by exactly this text.
    std::set<std::string> seen;
};

// Called by the INI parser for each key and value; returning 0 marks the line as bad, 1 accepts
// it.
int OnValue(void* user, const char* section, const char* name, const char* value) {
    auto* state = static_cast<ParseState*>(user);
    const std::string where = "[" + std::string(section) + "] " + name;
    for (const auto& rule : Rules()) {
        if (std::strcmp(rule.section, section) != 0 || std::strcmp(rule.key, name) != 0) continue;
        // Without this test a repeated key would silently replace the earlier value.
        if (!state->seen.insert(where).second) {
            state->error = "key " + where + " is given twice";
            return 0;
        }
        std::string problem = rule.set(*state->settings, value);
        if (!problem.empty()) {
            const std::string shown = rule.secret ? std::string("(not shown)") : "\"" + std::string(value) + "\"";
            state->error = "key " + where + ": bad value " + shown + ": " + problem;
            return 0;
        }
        return 1;
    }
    // Reached when no row matches. The comparison is case-sensitive, and refusing the key keeps a
    // misspelled optional one from silently leaving its default in force.
    state->error = "unknown key " + where;
    return 0;
}

}  // namespace

// QUENFOLD_CONFIG names the file itself, while XDG_CONFIG_HOME names only a base folder. With
// neither set and HOME=/home/pos the result is /home/pos/.config/quenfold/quenfold.ini.
std::string SettingsFilePath() {
    std::string configured = Environment("QUENFOLD_CONFIG");
    if (!configured.empty()) return configured;
    std::string base = Environment("XDG_CONFIG_HOME");
    if (base.empty()) base = HomeFolder() + "/.config";
    return base + "/quenfold/quenfold.ini";
}

std::string DefaultDataFolder() {
    std::string base = Environment("XDG_DATA_HOME");
    if (base.empty()) base = HomeFolder() + "/.local/share";
    return base + "/quenfold";
}

bool LoadSettingsFile(const std::string& path, Settings& settings, std::string& error) {
    Settings loaded;
    loaded.sourcePath = path;
    loaded.dataDir = DefaultDataFolder();
    std::string content;
    int readError = 0;
    if (!ReadWholeFile(path, content, readError)) {
        error = "Settings file " + path + ": cannot be read: " + std::strerror(readError);
        return false;
    }
    int lineNumber = 0;
    std::string reason;
    if (!CheckLines(content, lineNumber, reason)) {
        error = "Settings file " + path + ", line " + std::to_string(lineNumber) + ": " + reason;
        return false;
    }
    ConfigureReader();
    ParseState state{&loaded, path, {}, {}};
    const int result = ini_parse_string(content.c_str(), OnValue, &state);
    if (result < 0) {
        // The reader's line buffer could not be made.
        error = "Settings file " + path + ": cannot be read: " + std::strerror(ENOMEM);
        return false;
    }
    if (result != 0) {
        error = "Settings file " + path + ", line " + std::to_string(result) + ": " +
                (state.error.empty() ? std::string("not a section header or key = value line") : state.error);
        return false;
    }
    // Values shared with the peers have no defaults: the first one missing stops the start.
    for (const auto& rule : Rules()) {
        const std::string where = "[" + std::string(rule.section) + "] " + rule.key;
        if (rule.required && state.seen.count(where) == 0) {
            error = "Settings file " + path + ": missing key " + where;
            return false;
        }
    }
    // Without a backup host of its own the primary host is tried twice.
    if (state.seen.count("[processor] backup_host") == 0) loaded.processor.backupHost = loaded.processor.primaryHost;
    if (state.seen.count("[deployment] second_host") == 0) loaded.deployment.secondHost = loaded.deployment.firstHost;
    settings = loaded;
    return true;
}

}  // namespace platform
