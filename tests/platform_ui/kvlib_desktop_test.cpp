// The utility library's desktop hooks: a process wait that keeps the application's events flowing,
// and the move to the desktop's trash.

#include "platform/ui/kvlib_desktop.h"

#include "kvlib/kv_file_system.h"
#include "kvlib/kv_process.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

class UtilityLibraryDesktopTest : public ::testing::Test {
protected:
    void TearDown() override {
        kvProcess::SetWaitHook(nullptr);
        kvFileSystem::SetTrashFunction(nullptr);
    }
    int argc = 1;
    char name[16] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
};

// Starts a child that sleeps 400 ms and waits for it; true when a timer of 50 ms fired meanwhile.
bool TimerFiredDuringTheWait(unsigned& exitCode) {
    bool fired = false;
    // A timer of this scope: one that has not fired by the end of the wait never fires.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&fired] { fired = true; });
    timer.start(50);
    kvProcess process;
    EXPECT_TRUE(process.Start(kvString(KVLIB_CHILD_PATH), kvString("sleep 400 3"), true));
    exitCode = process.GetExitCode();
    return fired;
}

}  // namespace

TEST_F(UtilityLibraryDesktopTest, TheProcessWaitKeepsTheApplicationsEventsFlowing) {
    unsigned exitCode = 0;
    EXPECT_FALSE(TimerFiredDuringTheWait(exitCode)) << "the plain wait handles no events";
    EXPECT_EQ(exitCode, 3u);

    platform::InstallUtilityLibraryDesktopHooks();
    EXPECT_TRUE(TimerFiredDuringTheWait(exitCode)) << "the desktop's wait handles them";
    EXPECT_EQ(exitCode, 3u);
}

TEST_F(UtilityLibraryDesktopTest, AFolderDeletedWithTheShellGoesToTheTrash) {
    const TempFolder home;
    const std::string previous = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    std::filesystem::create_directories(home / "data");
    std::filesystem::create_directories(home / "old");
    std::ofstream(home / "old/note.txt") << "kept in the trash";

    platform::InstallUtilityLibraryDesktopHooks();
    const bool deleted = kvFileSystem::DeleteFolder(kvString(home / "old"), true);
    if (previous.empty()) {
        ::unsetenv("XDG_DATA_HOME");
    } else {
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    }
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(std::filesystem::exists(home / "old"));
    EXPECT_TRUE(std::filesystem::exists(home / "data/Trash/files/old/note.txt"));
}
