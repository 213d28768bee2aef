#pragma once
// The settings file: the values that are the installation's own choice (folders and the crypto key
// material now; hosts, ports and certificates as the subsystems that need them arrive), in INI form.
//
// It is found through the environment variable QUENFOLD_CONFIG, else at
// $XDG_CONFIG_HOME/quenfold/quenfold.ini (or ~/.config/quenfold/quenfold.ini).

#include <array>
#include <cstddef>
#include <string>

namespace platform {

// [crypto]: the key material from which the crypto service derives the 3DES key, the client-login key
// and the service key. The point-of-sale client component and the deployment service hold the same
// values, so none of them has a default: every key but exchange_key_bits must be in the file.
struct CryptoKeySettings {
    // key_material_1, _2, _3: 60, 60 and 70 printable ASCII characters.
    std::array<std::string, 3> keyMaterial;
    // key_mask_1, _2, _3: one '0' or '1' per character of the key material ('1': left out).
    std::array<std::string, 3> keyMask;
    // even_addend, odd_addend: 0 to 255, added to the pass phrase's bytes at even and odd positions.
    int evenAddend = 0;
    int oddAddend = 0;
    // product_text: appended with the installation number to the first pass phrase; at most
    // PRODUCT_TEXT_MAX printable ASCII characters, so that the phrase stays within 100 bytes.
    std::string productText;
    // exchange_key_bits: size of a newly generated exchange key pair, 1024 to 4096, a multiple of 8.
    int exchangeKeyBits = 1024;
};

// The first key material (60) and an installation number of up to 11 characters leave 29 of the first
// pass phrase's 100 bytes.
inline constexpr std::size_t PRODUCT_TEXT_MAX = 29;

struct Settings {
    // The file the values were read from.
    std::string sourcePath;
    // [storage] data_dir: the private folder that holds the settings store and the key container.
    std::string dataDir;
    CryptoKeySettings crypto;
};

// The path of the settings file to use.
std::string SettingsFilePath();
// The data folder used when the file names none: $XDG_DATA_HOME/quenfold or ~/.local/share/quenfold.
std::string DefaultDataFolder();

// Reads the settings file. On failure the message names the file and, where one is to blame, the
// section, the key and the line: a missing or unreadable file, a line that is not INI, an unknown
// section or key, a key given twice, a bad value, a required key that is missing.
bool LoadSettingsFile(const std::string& path, Settings& settings, std::string& error);

}  // namespace platform
