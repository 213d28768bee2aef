// A FIFO (or any other file that is no regular file) where a file is expected is refused at once, with
// the operation's own failure for a file that cannot be opened; nothing waits for a peer on it.

#include "tests/kvlib/kv_fifo.h"
#include "kvlib/kv_exception.h"
#include "kvlib/kv_file.h"
#include "kvlib/kv_file_system.h"
#include "kvlib/kv_ini_file.h"
#include "kvlib/kv_temp_file.h"
#include "tests/kvlib/kv_test_support.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using kv_test::MakeFifo;
using kv_test::PutFile;
using kv_test::Thrown;
using kv_test::WithinBoundOnFifo;

// Each action runs on WithinBoundOnFifo's own thread and gives back a text or nothing, so one
// comparison serves operations that throw and operations that return false.
TEST(KvFifo, FileOperationsRefuseAFifoAtOnce) {
    TempFolder folder;
    const std::string fifo = folder / "fifo";
    ASSERT_TRUE(MakeFifo(fifo));
    const std::string source = folder / "source.txt";
    PutFile(source, "content");
    const std::string openFailure = "Failed to open file: (" + fifo + ").";

    // An empty failure stands for a refusal by return value; a filled one is the exact message
    // expected.
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> action;
        std::optional<std::string> failure;
    };
    // The actions capture the locals by reference although they run on another thread. That holds
    // because WithinBoundOnFifo returns after the action has ended, so folder, fifo and source
    // outlive every use.
    const std::vector<Case> cases = {
        {"kvFile::Read",
         [&] {
             kvFile file(fifo);
             kvString text;
             return Thrown([&] { (void)file.Read(text, kvString::npos, true); });
         },
         openFailure},
        {"kvFile::Read through the kept handle",
         [&] {
             kvFile file(fifo);
             kvString text;
             return Thrown([&] { (void)file.Read(text, kvString::npos, false); });
         },
         openFailure},
        {"kvFile::ReadLine",
         [&] {
             kvFile file(fifo);
             kvString line;
             return Thrown([&] { (void)file.ReadLine(line, "\r\n", 100); });
         },
         openFailure},
        {"kvFile::OpenAtBeginning",
         [&] {
             kvFile file(fifo);
             return Thrown([&] { file.OpenAtBeginning(); });
         },
         openFailure},
        {"kvFile::Write of 256 KiB",
         [&] {
             kvFile file(fifo);
             // More than a pipe holds by default on Linux (64 KiB), so a write that got past the
             // open would block with no reader to drain it.
             const std::string bytes(256 * 1024, 'x');
             return Thrown([&] { (void)file.Write(bytes.data(), bytes.size(), true); });
         },
         "Failed to create/open file: (" + fifo + ")."},
        {"kvIniFile::ReadValue",
         [&] {
             const kvIniFile ini(fifo);
             return Thrown([&] { (void)ini.ReadValue("Section", "Key", "default", ""); });
         },
         openFailure},
        {"kvFileSystem::CopyFile from the FIFO",
         [&]() -> std::optional<std::string> {
             // The two texts tell apart, in the test's output, a copy that succeeded from one that
             // was refused but had already created its target.
             if (kvFileSystem::CopyFile(fifo, folder / "copy.txt", false)) return "copied";
             if (std::filesystem::exists(folder / "copy.txt")) return "a target was left";
             return std::nullopt;
         },
         std::nullopt},
        {"kvFileSystem::CopyFile onto the FIFO",
         [&]() -> std::optional<std::string> {
             // Overwriting is allowed here, so the refusal cannot come merely from the target's
             // name being taken.
             if (kvFileSystem::CopyFile(source, fifo, true)) return "copied";
             return std::nullopt;
         },
         std::nullopt},
    };
    // All cases share one FIFO and run in turn, so none of them may remove or replace it.
    for (const Case& c : cases) EXPECT_EQ(WithinBoundOnFifo(fifo, c.action), c.failure) << c.what;
    EXPECT_TRUE(std::filesystem::is_fifo(fifo)) << "the FIFO itself stays";
}

TEST(KvFifo, TemporaryFileReadRefusesAFifoPutAtItsName) {
    TempFolder folder;
    // Set before Create, so that the temporary file lands in the test's own folder.
    const CScopedEnv tmp("TMPDIR", folder.Path());
    kvTempFile temp;
    const kvString path = temp.Create("");
    // The file made by Create has to go first, because mkfifo fails on a name that exists.
    ASSERT_TRUE(std::filesystem::remove(std::string(path)));
    ASSERT_TRUE(MakeFifo(path));
    const auto failure = WithinBoundOnFifo(path, [&] { return Thrown([&] { (void)temp.Read(); }); });
    EXPECT_EQ(failure, "Failed to open temporary file: (" + path + ").");
    // A refused read leaves no buffer behind.
    EXPECT_EQ(temp.GetBuffer(), nullptr);
}

TEST(KvFifo, AFifoInPlaceOfTheUserFoldersFileGivesTheDefault) {
    TempFolder folder;
    const CScopedEnv home("HOME", folder.Path());
    const CScopedEnv config("XDG_CONFIG_HOME", folder.Path());
    const std::string fifo = folder / "user-dirs.dirs";
    ASSERT_TRUE(MakeFifo(fifo));
    // Index 3 is the desktop folder. With the settings file unreadable as a file, the answer falls
    // back to "Desktop" below HOME.
    const kvString desktop = WithinBoundOnFifo(fifo, [] { return kvFileSystem::GetSpecialFolder(3); });
    EXPECT_EQ(desktop, folder / "Desktop");
}

}  // namespace
