#include "platform/files.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

namespace {

bool IsFifo(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// Runs the call on a thread of its own and waits at most 5 s for it. A call that hangs in the open of
// the FIFO at fifoPath is set free by opening the FIFO's other end, and the wait counts as failed.
bool EndsWithoutWaiting(const std::function<void()>& call, const std::string& fifoPath) {
    std::packaged_task<void()> task(call);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    const bool ended = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        // The hanging open wakes once a writer came, even one that is gone again; the read then ends.
        const int other = ::open(fifoPath.c_str(), O_RDWR | O_NONBLOCK);
        if (other >= 0) ::close(other);
    }
    worker.join();
    return ended;
}

}  // namespace

TEST(ReadRegularFile, ReadsOnlyARegularFileWithinTheBoundAndNeverWaits) {
    TempFolder tmp;
    WriteText(tmp / "small", "12345");
    WriteText(tmp / "at-bound", std::string(64, 'a'));
    WriteText(tmp / "over-bound", std::string(65, 'a'));
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    struct {
        const char* name;
        bool read;
        int error;
        std::size_t size;
    } const cases[] = {
        {"small", true, 0, 5},           {"at-bound", true, 0, 64},    {"over-bound", false, EFBIG, 0},
        {"missing", false, ENOENT, 0},   {"folder", false, EISDIR, 0}, {"fifo", false, EINVAL, 0},
        {"/dev/null", false, EINVAL, 0},
    };
    for (const auto& c : cases) {
        const std::string path = c.name[0] == '/' ? std::string(c.name) : tmp / c.name;
        std::string content = "stale";
        int error = 0;
        bool read = false;
        ASSERT_TRUE(EndsWithoutWaiting([&] { read = platform::ReadRegularFile(path, 64, content, error); }, path))
            << c.name << ": the open waited";
        EXPECT_EQ(read, c.read) << c.name;
        if (c.read) {
            EXPECT_EQ(content.size(), c.size) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

// The reader of the settings file, the settings store and the key container: no bound, the same rule
// for what is read; the files of /proc are regular files too.
TEST(ReadWholeFile, ReadsOnlyARegularFileAndNeverWaits) {
    TempFolder tmp;
    WriteText(tmp / "file", std::string(100000, 'a'));
    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    struct {
        const char* name;
        int error;  // 0: read
    } const cases[] = {
        {"file", 0}, {"/proc/self/status", 0}, {"missing", ENOENT}, {"folder", EISDIR}, {"fifo", EINVAL},
        {"/dev/zero", EINVAL},
    };
    for (const auto& c : cases) {
        const std::string path = c.name[0] == '/' ? std::string(c.name) : tmp / c.name;
        std::string content;
        int error = 0;
        bool read = false;
        ASSERT_TRUE(EndsWithoutWaiting([&] { read = platform::ReadWholeFile(path, content, error); }, path))
            << c.name << ": the open waited";
        EXPECT_EQ(read, c.error == 0) << c.name;
        if (c.error == 0) {
            EXPECT_FALSE(content.empty()) << c.name;
        } else {
            EXPECT_EQ(error, c.error) << c.name;
        }
    }
}

// The one replacement of a whole file stands in for a write in place: what the caller could not open
// for writing stays as it is.
TEST(WriteFileAtomically, ReplacesOnlyWhatTheCallerCouldWriteInPlace) {
    TempFolder tmp;
    int error = 0;

    EXPECT_TRUE(platform::WriteFileAtomically(tmp / "new", "first", error)) << error;
    EXPECT_EQ(FileText(tmp / "new"), "first");
    EXPECT_TRUE(platform::WriteFileAtomically(tmp / "new", "second", error)) << error;
    EXPECT_EQ(FileText(tmp / "new"), "second");

    // Nobody can open a FIFO without a reader for writing, root neither.
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(platform::WriteFileAtomically(tmp / "fifo", "lost", error));
    EXPECT_EQ(error, ENXIO);
    EXPECT_TRUE(IsFifo(tmp / "fifo")) << "the FIFO was replaced";

    ASSERT_EQ(::mkdir((tmp / "folder").c_str(), 0700), 0);
    EXPECT_FALSE(platform::WriteFileAtomically(tmp / "folder", "lost", error));
    EXPECT_EQ(error, EISDIR);
}

TEST(WriteFileAtomically, RefusesAFileTheCallerMayNotWrite) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file: the permission case needs another user";
    TempFolder tmp;
    WriteText(tmp / "read-only", "kept");
    ASSERT_EQ(::chmod((tmp / "read-only").c_str(), 0444), 0);
    int error = 0;
    EXPECT_FALSE(platform::WriteFileAtomically(tmp / "read-only", "lost", error));
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(FileText(tmp / "read-only"), "kept");
    EXPECT_FALSE(std::ifstream(tmp / "read-only.new").good()) << "no temporary file left";
}
