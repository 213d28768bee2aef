#pragma once
// The settings file: the values that are the installation's own choice (folders now; hosts, ports,
// certificates and key material as the subsystems that need them arrive), in INI form.
//
// It is found through the environment variable QUENFOLD_CONFIG, else at
// $XDG_CONFIG_HOME/quenfold/quenfold.ini (or ~/.config/quenfold/quenfold.ini).

#include <string>

namespace platform {

struct Settings {
    // The file the values were read from.
    std::string sourcePath;
    // [storage] data_dir: the private folder that holds the settings store and the key container.
    std::string dataDir;
};

// The path of the settings file to use.
std::string SettingsFilePath();
// The data folder used when the file names none: $XDG_DATA_HOME/quenfold or ~/.local/share/quenfold.
std::string DefaultDataFolder();

// Reads the settings file. On failure the message names the file and, where one is to blame, the
// section, the key and the line: a missing or unreadable file, a line that is not INI, an unknown
// section or key, a key given twice, a bad value.
bool LoadSettingsFile(const std::string& path, Settings& settings, std::string& error);

}  // namespace platform
