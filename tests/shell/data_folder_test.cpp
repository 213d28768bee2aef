#include "core/app_mode.h"
#include "core/crypto_service.h"
#include "core/log_writer.h"
#include "shell/app.h"
#include "tests/support/current_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string LogText(const InTempCurrentFolder& folder) {
    EXPECT_TRUE(GetLog().Flush(10000));
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(folder.LogFolder())) {
        std::ifstream in(entry.path());
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

void MakeFile(const std::string& path, unsigned mode) {
    { std::ofstream(path) << "secret"; }
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

unsigned ModeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace

// The start-up closes the data folder, the settings store and the key container to other users and
// logs what it changed, without a word of their contents.
TEST(DataFolder, TheStartUpClosesTheSecretsToOtherUsersAndLogsIt) {
    InTempCurrentFolder here;
    const std::string data = here.Folder() / "data";
    const std::string store = data + "/settings.store";
    const std::string container = data + "/" + CCryptoService::KeyContainerFileName();
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    MakeFile(store, 0644);
    MakeFile(container, 0644);
    ASSERT_EQ(::chmod(data.c_str(), 0755), 0);

    std::string problem;
    ASSERT_TRUE(SecureDataFolder(data, ::geteuid(), problem)) << problem;
    EXPECT_EQ(ModeOf(data), 0700u);
    EXPECT_EQ(ModeOf(store), 0600u);
    EXPECT_EQ(ModeOf(container), 0600u);
    const std::string log = LogText(here);
    EXPECT_NE(log.find("Closed the folder " + data + " to other users: mode 0755 is now 0700"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Closed the file " + store + " to other users: mode 0644 is now 0600"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Closed the file " + container + " to other users: mode 0644 is now 0600"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("secret"), std::string::npos);

    // A second start finds nothing to change and logs nothing more.
    ASSERT_TRUE(SecureDataFolder(data, ::geteuid(), problem)) << problem;
    EXPECT_EQ(LogText(here), log);
}

// A data folder that belongs to another user ends the start with the store's failure message naming
// the folder, before the settings store or the key container is touched.
TEST(DataFolder, AnotherUsersDataFolderStopsTheStartByName) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    InTempCurrentFolder here;
    const std::string data = here.Folder() / "data";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    // The sample settings file with the data folder set.
    std::ifstream sample(std::string(QUENFOLD_SOURCE_DIR) + "/config/quenfold.ini");
    ASSERT_TRUE(sample.good());
    std::stringstream settings;
    for (std::string line; std::getline(sample, line);) {
        settings << line << "\n";
        if (line == "[storage]") settings << "data_dir = " << data << "\n";
    }
    { std::ofstream(here.Folder() / "quenfold.ini") << settings.str(); }
    ::setenv("QUENFOLD_CONFIG", (here.Folder() / "quenfold.ini").c_str(), 1);

    TempFolder locks;
    CVRMBrackmooreIP_Card50App app(locks.Path());
    testing::internal::CaptureStderr();
    const bool started = app.InitInstance("quenfold /started_as_service");
    app.ExitInstance();
    testing::internal::GetCapturedStderr();
    ::unsetenv("QUENFOLD_CONFIG");
    SetAppMode(SAppMode{});

    EXPECT_FALSE(started);
    const std::string log = LogText(here);
    EXPECT_NE(log.find("Failed ->The folder " + data + " belongs to another user (uid 65534)"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Server Shutdown . . ."), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(data + "/settings.store"));
    EXPECT_FALSE(std::filesystem::exists(data + "/" + CCryptoService::KeyContainerFileName()));
}
