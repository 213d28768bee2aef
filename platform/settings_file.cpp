#include "platform/settings_file.h"

#include <ini.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace platform {

namespace {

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

struct KeyRule {
    const char* section;
    const char* key;
    ValueSetter set;
};

std::string AbsolutePath(std::string& target, const std::string& value) {
    if (value.empty() || value.front() != '/') return "must be an absolute path";
    target = value;
    return {};
}

const std::vector<KeyRule>& Rules() {
    static const std::vector<KeyRule> rules = {
        {"storage", "data_dir", [](Settings& s, const std::string& v) { return AbsolutePath(s.dataDir, v); }},
    };
    return rules;
}

struct ParseState {
    Settings* settings;
    std::string path;
    std::string error;
    std::set<std::string> seen;
};

int OnValue(void* user, const char* section, const char* name, const char* value) {
    auto* state = static_cast<ParseState*>(user);
    const std::string where = "[" + std::string(section) + "] " + name;
    for (const auto& rule : Rules()) {
        if (std::strcmp(rule.section, section) != 0 || std::strcmp(rule.key, name) != 0) continue;
        if (!state->seen.insert(where).second) {
            state->error = "key " + where + " is given twice";
            return 0;
        }
        std::string problem = rule.set(*state->settings, value);
        if (!problem.empty()) {
            state->error = "key " + where + ": bad value \"" + value + "\": " + problem;
            return 0;
        }
        return 1;
    }
    state->error = "unknown key " + where;
    return 0;
}

}  // namespace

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
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        error = "Settings file " + path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    ParseState state{&loaded, path, {}, {}};
    int result = ini_parse_file(file, OnValue, &state);
    std::fclose(file);
    if (result != 0) {
        error = "Settings file " + path + ", line " + std::to_string(result) + ": " +
                (state.error.empty() ? std::string("not a section header or key = value line") : state.error);
        return false;
    }
    settings = loaded;
    return true;
}

}  // namespace platform
