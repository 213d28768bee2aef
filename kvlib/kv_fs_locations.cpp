#include "kvlib/kv_exception.h"
#include "kvlib/kv_file.h"
#include "kvlib/kv_file_system.h"
#include "kvlib/kv_fs_entry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

namespace {

// The user's home folder: HOME, else the password database's entry.
kvString HomeFolder() {
    bool found = false;
    kvString home = kvFileSystem::GetEnvironmentVariable("HOME", &found);
    if (found) return home;
    passwd entry{};
    passwd* result = nullptr;
    // getpwuid_r puts the entry's strings into this buffer and pw_dir points into it, so it has to
    // live until the result is built.
    std::string buffer(16384, '\0');
    // A user without an entry is reported as success with a null result, hence both tests.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
        result->pw_dir == nullptr) {
        return kvString();
    }
    return kvString(result->pw_dir);
}

// An XDG base folder: the variable when it holds an absolute path, else the home folder's default.
kvString XdgBase(const char* variable, const char* underHome) {
    kvString value = kvFileSystem::GetEnvironmentVariable(variable);
    // A relative value is treated as if the variable were unset.
    if (!value.empty() && value[0] == '/') return value;
    const kvString home = HomeFolder();
    if (home.empty()) return kvString();
    return home + kvFsBackslash + underHome;
}

// A user directory of user-dirs.dirs (lines NAME="$HOME/..." or NAME="/..."); else the fallback below
// the home folder (none: the home folder itself).
kvString XdgUserDir(const char* name, const char* fallback) {
    const kvString home = HomeFolder();
    const kvString config = XdgBase("XDG_CONFIG_HOME", ".config");
    if (!config.empty()) {
        // Read whole through kvFile, which opens no FIFO or device put at the name.
        kvString content;
        try {
            kvFile file(config + "/user-dirs.dirs");
            (void)file.Read(content, kvString::npos, true);
        } catch (const kvException&) {
            content.clear();
        }
        std::istringstream file(content);
        std::string line;
        const std::string start = std::string(name) + "=\"";
        while (std::getline(file, line)) {
            if (line.compare(0, start.size(), start) != 0 || line.size() < start.size() + 1 || line.back() != '"') {
                continue;
            }
            kvString value(line.substr(start.size(), line.size() - start.size() - 1));
            if (value.StartsWith("$HOME")) {
                if (home.empty()) return kvString();
                value = home + value.Mid(5);
            }
            if (!value.empty() && value[0] == '/') return value;
        }
    }
    if (home.empty()) return kvString();
    return fallback == nullptr ? home : kvString(home + kvFsBackslash + fallback);
}

// Taken from the SHELL variable until it is once found; guarded by the mutex below.
std::mutex g_ShellLock;
// Path, name and flag belong together and are read and written only with g_ShellLock held.
kvString g_ShellPath;
kvString g_ShellName;
bool g_ShellFound = false;

}  // namespace

// A variable that is set but empty counts as not found, so callers need to handle just one kind of
// absence.
kvString kvFileSystem::GetEnvironmentVariable(const kvString& name, bool* found) {
    if (found != nullptr) *found = false;
    if (name.empty()) return kvString();
    const char* value = ::getenv(name.c_str());
    if (value == nullptr || *value == '\0') return kvString();
    if (found != nullptr) *found = true;
    return kvString(value);
}

kvString kvFileSystem::GetCommandShell(bool fullPath, bool throwIfMissing) {
    std::unique_lock lock(g_ShellLock);
    // Once a shell is found, later changes of SHELL go unnoticed; until then each call asks again.
    if (g_ShellPath.empty()) {
        g_ShellPath = GetEnvironmentVariable("SHELL", &g_ShellFound);
        if (g_ShellFound) g_ShellName = GetFileName(g_ShellPath, true);
    }
    if (g_ShellFound) return fullPath ? g_ShellPath : g_ShellName;
    if (throwIfMissing) throw kvException("A command shell environment could not be found.");
    return g_ShellPath;
}

kvString kvFileSystem::GetModulePath(void* module, bool folderOnly) {
    kvString path;
    if (module == nullptr) {
        std::string buffer(PATH_MAX, '\0');
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
        // is taken as a cut path and refused.
        if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return kvString();
        path.assign(buffer.data(), static_cast<std::size_t>(length));
    } else {
        link_map* map = nullptr;
        if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return kvString();
        path = map->l_name;
    }
    // With the existence check on, GetFolder sees that the path is a file and cuts off its name.
    if (folderOnly) return GetFolder(path, true, false, 0);
    return path;
}

// The index values are a contract with the callers. The fixed system paths are returned without a
// check that they exist; the user folders are empty when no home folder is known and no variable
// or file gives an absolute path.
kvString kvFileSystem::GetSpecialFolder(unsigned index) {
    switch (index) {
        case 0: return XdgBase("XDG_CONFIG_HOME", ".config");
        case 1: return "/var/lib";
        case 2: return XdgBase("XDG_STATE_HOME", ".local/state");
        case 3: return XdgUserDir("XDG_DESKTOP_DIR", "Desktop");
        case 4: return XdgBase("XDG_DATA_HOME", ".local/share");
        case 5: return XdgUserDir("XDG_DOCUMENTS_DIR", nullptr);
        case 6: return "/usr";
        case 7: return "/usr/share";
        case 8: return "/usr/bin";
        case 9: return "/etc";
        default: return kvString();
    }
}

kvString kvFileSystem::GetTempFolder(bool withSeparator, bool shortForm) {
    kvString folder = GetEnvironmentVariable("TMPDIR");
    if (folder.empty()) folder = "/tmp";
    // There is no short form here; the long form is the folder as it exists (the root included, which
    // a look-up of its name would not find, as it ends in the separator).
    struct stat data {};
    if (!shortForm && (::stat(folder.c_str(), &data) != 0 || !S_ISDIR(data.st_mode))) folder.clear();
    if (!folder.empty()) {
        const bool ends = folder.EndsWith(kvFsBackslash);
        // The root keeps its separator: without it the text would name nothing.
        if (ends && !withSeparator && folder.size() > 1) folder.pop_back();
        if (!ends && withSeparator) folder += kvFsBackslash;
    }
    if (folder.empty()) throw kvException("Unable to get \"Windows\" temporary folder.");
    return folder;
}

// Creates the file, empty, and returns its name; the file stays on disk until the caller removes
// it.
kvString kvFileSystem::GetTempFileName(kvString prefix, kvString folder) {
    if (folder.empty()) folder = GetTempFolder(false, false);
    // At most three characters of the prefix (UTF-8 characters, never a cut one).
    std::size_t cut = 0;
    // Only bytes that begin a character are counted, and the loop stops at the fourth. With a
    // first character of two bytes followed by "abc", it stops at the 'c' with cut at 4, which
    // leaves three characters.
    for (int characters = 0; cut < prefix.size(); ++cut) {
        if ((static_cast<unsigned char>(prefix[cut]) & 0xC0) != 0x80 && characters++ == 3) break;
    }
    prefix.resize(cut);
    // A separator in the prefix would place the file in another folder.
    const bool refused = prefix.find('/') != kvString::npos || prefix.find('\0') != kvString::npos;
    const kvString base = folder.EndsWith(kvFsBackslash) ? folder : folder + kvFsBackslash;
    for (int attempt = 0; !refused && attempt < 100; ++attempt) {
        std::uint32_t unique = 0;
        if (::getrandom(&unique, sizeof unique, 0) != static_cast<ssize_t>(sizeof unique)) continue;
        const kvString name = base + prefix + kvString::Formatted("%08X", unique) + ".tmp";
        // O_EXCL makes testing for the name and creating it one step, so two processes cannot get
        // the same file. Mode 0600 keeps it to its owner.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0) {
            (void)::close(fd);
            return name;
        }
        // Only a name already taken is worth another random number; other errors would most likely
        // come back.
        if (errno != EEXIST) break;
    }
    throw kvException("Unable to create a temporary file in folder: (%s).", folder.c_str());
}

kvString kvFileSystem::GetCurrentFolder() {
    char buffer[256];
    // getcwd fails when the path and its terminator do not fit the buffer, and the result is then
    // empty.
    if (::getcwd(buffer, sizeof buffer) == nullptr) return kvString();
    return kvString(buffer);
}

// The current folder belongs to the whole process, so a change moves the relative paths of all
// threads.
bool kvFileSystem::SetCurrentFolder(const kvString& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }
