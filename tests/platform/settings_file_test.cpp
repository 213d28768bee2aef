#include "platform/settings_file.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using platform::LoadSettingsFile;
using platform::Settings;

TEST(SettingsFile, ReadsTheDataFolder) {
    TempFolder tmp;
    std::ofstream(tmp / "q.ini") << "; demonstration\n[storage]\ndata_dir = /var/lib/quenfold\n";
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettingsFile(tmp / "q.ini", s, error)) << error;
    EXPECT_EQ(s.dataDir, "/var/lib/quenfold");
    EXPECT_EQ(s.sourcePath, tmp / "q.ini");
}

TEST(SettingsFile, AnEmptyFileTakesTheDefaultDataFolder) {
    TempFolder tmp;
    std::ofstream(tmp / "q.ini") << "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettingsFile(tmp / "q.ini", s, error)) << error;
    EXPECT_EQ(s.dataDir, "/srv/data/quenfold");
    ::unsetenv("XDG_DATA_HOME");
}

TEST(SettingsFile, ErrorsNameTheFileTheKeyAndTheLine) {
    struct Case { const char* content; std::string expected; };
    const Case cases[] = {
        {"[storage]\ndata_dir = relative/path\n", "line 2: key [storage] data_dir: bad value \"relative/path\": must be an absolute path"},
        {"[storage]\ndata_dir =\n", "key [storage] data_dir: bad value \"\""},
        {"[storage]\ndata_folder = /x\n", "line 2: unknown key [storage] data_folder"},
        {"[paths]\ndata_dir = /x\n", "unknown key [paths] data_dir"},
        {"[storage]\ndata_dir = /x\ndata_dir = /y\n", "line 3: key [storage] data_dir is given twice"},
        {"[storage\n", "line 1: not a section header or key = value line"},
        {"just words\n", "line 1: not a section header"},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        std::ofstream(tmp / "q.ini") << c.content;
        Settings s;
        std::string error;
        EXPECT_FALSE(LoadSettingsFile(tmp / "q.ini", s, error)) << c.content;
        EXPECT_NE(error.find("Settings file " + (tmp / "q.ini")), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST(SettingsFile, AMissingFileIsNamed) {
    Settings s;
    std::string error;
    EXPECT_FALSE(LoadSettingsFile("/nonexistent/quenfold.ini", s, error));
    EXPECT_NE(error.find("/nonexistent/quenfold.ini"), std::string::npos);
    EXPECT_NE(error.find("No such file"), std::string::npos);
}

TEST(SettingsFile, PathComesFromTheEnvironment) {
    ::setenv("QUENFOLD_CONFIG", "/etc/q.ini", 1);
    EXPECT_EQ(platform::SettingsFilePath(), "/etc/q.ini");
    ::unsetenv("QUENFOLD_CONFIG");
    ::setenv("XDG_CONFIG_HOME", "/home/u/.cfg", 1);
    EXPECT_EQ(platform::SettingsFilePath(), "/home/u/.cfg/quenfold/quenfold.ini");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(SettingsFile, TheShippedSampleFileIsValid) {
    Settings s;
    std::string error;
    EXPECT_TRUE(LoadSettingsFile(QUENFOLD_SOURCE_DIR "/config/quenfold.ini", s, error)) << error;
}
