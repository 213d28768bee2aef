// The install rules, installed into a staging folder (DESTDIR): every file in its place with its mode
// and nothing else, the default settings file readable by the program's own loader, the unit naming
// the installed program and settings file (and passing systemd-analyze verify where it is present),
// the tmpfiles.d entry of the lock folder, the desktop entry and the icon sizes.

#include "platform/named_mutex.h"
#include "platform/settings_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Runs a program with its arguments (no shell) and gives its exit status, or -1 when it cannot start.
// With an output file, the program's standard output and error go there.
int RunProgram(const std::vector<std::string>& arguments, const std::string& output = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    bool prepared = true;
    if (!output.empty()) {
        prepared = ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) == 0 &&
                   ::posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0;
    }
    pid_t pid = 0;
    const bool started = prepared && ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    ::posix_spawn_file_actions_destroy(&actions);
    if (!started) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One installed file: its place below the staging root and its permission bits.
struct InstalledFile {
    const char* path;
    mode_t mode;
};

constexpr InstalledFile kInstalledFiles[] = {
    {"usr/bin/quenfold", 0755},
    {"etc/quenfold/quenfold.ini", 0640},
    {"lib/systemd/system/quenfold.service", 0644},
    {"usr/lib/tmpfiles.d/quenfold.conf", 0644},
    {"usr/share/applications/quenfold.desktop", 0644},
    {"usr/share/icons/hicolor/16x16/apps/quenfold.png", 0644},
    {"usr/share/icons/hicolor/32x32/apps/quenfold.png", 0644},
    {"usr/share/icons/hicolor/48x48/apps/quenfold.png", 0644},
    {"usr/share/icons/hicolor/64x64/apps/quenfold.png", 0644},
    {"usr/share/doc/quenfold/README.md", 0644},
};

class InstallTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_stage = new TempFolder;
        ::setenv("DESTDIR", s_stage->Path().c_str(), 1);
        s_installStatus = RunProgram({QUENFOLD_CMAKE_COMMAND, "--install", QUENFOLD_BINARY_DIR});
        ::unsetenv("DESTDIR");
    }
    static void TearDownTestSuite() {
        delete s_stage;
        s_stage = nullptr;
    }
    void SetUp() override { ASSERT_EQ(s_installStatus, 0) << "cmake --install into " << s_stage->Path(); }
    static std::string Staged(const std::string& path) { return *s_stage / path; }

    static inline TempFolder* s_stage = nullptr;
    static inline int s_installStatus = -1;
};

TEST_F(InstallTest, EveryFileIsInItsPlaceWithItsModeAndNothingElseIsInstalled) {
    std::set<std::string> expected;
    for (const InstalledFile& file : kInstalledFiles) {
        expected.insert(file.path);
        struct stat info {};
        ASSERT_EQ(::lstat(Staged(file.path).c_str(), &info), 0) << file.path;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file.path;
        EXPECT_EQ(info.st_mode & 07777, file.mode) << file.path;
    }
    std::set<std::string> installed;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(s_stage->Path())) {
        if (entry.is_directory()) continue;
        installed.insert(fs::relative(entry.path(), s_stage->Path()).string());
    }
    EXPECT_EQ(installed, expected);
}

TEST_F(InstallTest, TheDefaultSettingsFileLoadsAndNamesTheServicesDataFolder) {
    platform::Settings settings;
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile(Staged("etc/quenfold/quenfold.ini"), settings, error)) << error;
    EXPECT_EQ(settings.dataDir, "/var/lib/quenfold");
    // Apart from the data folder, the installed file is the sample byte for byte.
    std::string sample = ReadWhole(QUENFOLD_SOURCE_DIR "/config/quenfold.ini");
    const std::string commented = "; data_dir = /var/lib/quenfold";
    const std::size_t at = sample.find(commented);
    ASSERT_NE(at, std::string::npos);
    sample.replace(at, commented.size(), "data_dir = /var/lib/quenfold");
    EXPECT_EQ(ReadWhole(Staged("etc/quenfold/quenfold.ini")), sample);
}

// The lines of the unit that tie it to the installed files and to the server's service mode.
TEST_F(InstallTest, TheUnitRunsTheInstalledProgramInServiceModeWithItsFolders) {
    const std::string unit = ReadWhole(Staged("lib/systemd/system/quenfold.service"));
    for (const char* line : {
             "Type=notify\n",
             "ExecStart=/usr/bin/quenfold /started_as_service\n",
             "User=quenfold\n",
             "Environment=QUENFOLD_CONFIG=/etc/quenfold/quenfold.ini\n",
             "StateDirectory=quenfold\n",
             "StateDirectoryMode=0700\n",
             "LogsDirectory=quenfold\n",
             "WorkingDirectory=/var/log/quenfold\n",
             "RuntimeDirectory=quenfold\n",
             "RuntimeDirectoryMode=0700\n",
             "Environment=XDG_RUNTIME_DIR=/run/quenfold\n",
             "KillSignal=SIGTERM\n",
             "TimeoutStopSec=240\n",
             "Restart=on-failure\n",
             "NoNewPrivileges=yes\n",
             "ProtectSystem=strict\n",
             "ReadWritePaths=-/run/lock\n",
             "PrivateTmp=yes\n",
             "ProtectHome=yes\n",
             "CapabilityBoundingSet=\n",
             "WantedBy=multi-user.target\n",
         }) {
        EXPECT_NE(unit.find(std::string("\n") + line), std::string::npos) << line;
    }
}

// At every boot the tmpfiles.d entry makes the folder where the server takes its one-instance locks:
// root's and the service's group's, sticky, closed to every other user.
TEST_F(InstallTest, TheTmpfilesEntryMakesTheServersLockFolderForRootAndTheServicesGroup) {
    const std::string entry = ReadWhole(Staged("usr/lib/tmpfiles.d/quenfold.conf"));
    const std::string line =
        std::string("\nd ") + platform::NamedMutex::kInstalledLockFolder + " 1770 root quenfold -\n";
    EXPECT_NE(("\n" + entry).find(line), std::string::npos) << entry;
    const std::string unit = ReadWhole(Staged("lib/systemd/system/quenfold.service"));
    EXPECT_NE(unit.find("\nGroup=quenfold\n"), std::string::npos) << "the entry's group is the service's";
}

TEST_F(InstallTest, TheUnitPassesSystemdVerification) {
    const std::string analyze = "/usr/bin/systemd-analyze";
    if (::access(analyze.c_str(), X_OK) != 0) GTEST_SKIP() << "systemd-analyze is not installed";
    // The unit names the program where the package puts it; the check reads the staged one instead.
    std::string unit = ReadWhole(Staged("lib/systemd/system/quenfold.service"));
    const std::string exec = "ExecStart=/usr/bin/quenfold";
    const std::size_t at = unit.find(exec);
    ASSERT_NE(at, std::string::npos);
    unit.replace(at, exec.size(), "ExecStart=" + Staged("usr/bin/quenfold"));
    TempFolder checked;
    std::ofstream(checked / "quenfold.service", std::ios::binary) << unit;
    // A key it does not know or a value it cannot read is only a warning: the check wants silence.
    EXPECT_EQ(RunProgram({analyze, "verify", checked / "quenfold.service"}, checked / "verify.txt"), 0);
    EXPECT_EQ(ReadWhole(checked / "verify.txt"), "");
}

TEST_F(InstallTest, TheDesktopEntryStartsTheProgramWithItsIcon) {
    const std::string entry = ReadWhole(Staged("usr/share/applications/quenfold.desktop"));
    EXPECT_EQ(entry.rfind("[Desktop Entry]\n", 0), 0u);
    for (const char* line : {"\nType=Application\n", "\nExec=quenfold\n", "\nIcon=quenfold\n", "\nTerminal=false\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
}

// Each icon is a PNG of its folder's size (the width and height of the IHDR chunk).
TEST_F(InstallTest, EachIconIsAPngOfItsFoldersSize) {
    for (const std::uint32_t size : {16u, 32u, 48u, 64u}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        const std::string png = ReadWhole(Staged("usr/share/icons/hicolor/" + name + "/apps/quenfold.png"));
        ASSERT_GE(png.size(), 24u) << name;
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
        EXPECT_EQ(png.substr(12, 4), "IHDR") << name;
        const auto word = [&png](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(png[at + i]);
            return value;
        };
        EXPECT_EQ(word(16), size) << name;
        EXPECT_EQ(word(20), size) << name;
    }
}

}  // namespace
