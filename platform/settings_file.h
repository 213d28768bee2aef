#pragma once
// The settings file: the values that are the installation's own choice (folders, the crypto key
// material, the peers' hosts, ports and certificates, the identities sent to the deployment service),
// in INI form.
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

// [processor]: where the processor's host is and how its messages are named. The defaults are
// placeholders that resolve nowhere: an installation names the processor's hosts in the file.
inline constexpr const char* PROCESSOR_DEFAULT_HOST = "processor.brackmoore.example";
inline constexpr int PROCESSOR_DEFAULT_PORT = 443;
inline constexpr const char* PROCESSOR_DEFAULT_XML_NAMESPACE = "http://processor.brackmoore.example/sva";

struct ProcessorSettings {
    // primary_host, backup_host: host names (or IPv4 addresses); the backup is tried when the primary
    // cannot be reached, and is the primary when not given.
    std::string primaryHost = PROCESSOR_DEFAULT_HOST;
    std::string backupHost = PROCESSOR_DEFAULT_HOST;
    // port: 1 to 65535, for both hosts.
    int port = PROCESSOR_DEFAULT_PORT;
    // ca_file: absolute path of the PEM certificates the hosts' certificates must chain to; empty: the
    // system's trust store.
    std::string caFile;
    // xml_namespace: the namespace of the processor's XML requests.
    std::string xmlNamespace = PROCESSOR_DEFAULT_XML_NAMESPACE;
};

// [deployment]: the deployment service that hands out the merchant parameters, and how this
// installation names itself to it. The host defaults are placeholders that resolve nowhere.
inline constexpr const char* DEPLOYMENT_DEFAULT_HOST = "deploy.quenfold.example";
inline constexpr int DEPLOYMENT_DEFAULT_PORT = 443;
// The longest part number, machine identity and device identity.
inline constexpr std::size_t DEPLOYMENT_ID_MAX = 64;

struct DeploymentSettings {
    // first_host, second_host: host names (or IPv4 addresses); the second is tried when the first
    // cannot be reached, and is the first when not given.
    std::string firstHost = DEPLOYMENT_DEFAULT_HOST;
    std::string secondHost = DEPLOYMENT_DEFAULT_HOST;
    // port: 1 to 65535, for both hosts.
    int port = DEPLOYMENT_DEFAULT_PORT;
    // ca_file: absolute path of the PEM certificates the service's certificate must chain to; empty:
    // the system's trust store.
    std::string caFile;
    // part_number, machine_id, device_id: 1 to DEPLOYMENT_ID_MAX printable ASCII characters each; empty
    // when not given. The device identity is sent outside supervised mode only.
    std::string partNumber;
    std::string machineId;
    std::string deviceId;
};

struct Settings {
    // The file the values were read from.
    std::string sourcePath;
    // [storage] data_dir: the private folder that holds the settings store and the key container.
    std::string dataDir;
    CryptoKeySettings crypto;
    ProcessorSettings processor;
    DeploymentSettings deployment;
};

// The path of the settings file to use.
std::string SettingsFilePath();
// The data folder used when the file names none: $XDG_DATA_HOME/quenfold or ~/.local/share/quenfold.
std::string DefaultDataFolder();

// Reads the settings file. Every line is read whole (up to 4096 characters); a line whose first
// character that is not a blank is ';' or '#' is a comment, and anywhere else they are part of the
// value. On failure the message names the file and, where one is to blame, the section, the key and
// the line: a missing or unreadable file, a line too long or holding a NUL byte, a line that is not
// INI, an unknown section or key, a key given twice, a bad value, a required key that is missing.
bool LoadSettingsFile(const std::string& path, Settings& settings, std::string& error);

}  // namespace platform
