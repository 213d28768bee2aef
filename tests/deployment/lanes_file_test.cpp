#include "deployment/lanes_file.h"

#include "deployment/run_worker_thread.h"
#include "tests/deployment/failing_allocation.h"
#include "tests/support/current_folder.h"
#include "tests/support/file_text.h"
#include "tests/support/log_text.h"
#include "tests/support/scripted_messages.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace {

struct SParseCase {
    const char* name;
    std::string text;
    CLaneDescriptions expected;
};

}  // namespace

// A line without FS is passed over and reading goes on, but an empty line stops it: "01 FS A", an
// empty line, then "02 FS B" gives lane 01 alone. The first FS splits the line, so "01 FS A FS B"
// gives lane 01 the description "A FS B".
TEST(LanesFile, ContentBecomesTheMapByTheReadingRules) {
    // The literals are broken after \x1C because a hex escape takes in the hex digits that follow
    // it: "\x1CFront" would begin with the escape \x1CF, which is too large for a char.
    const SParseCase cases[] = {
        {"empty file", "", {}},
        {"one lane",
         "01\x1C"
         "Front door\r\n",
         {{"01", "Front door"}}},
        {"no line end at the end",
         "01\x1C"
         "Front\r\n02\x1C"
         "Back",
         {{"01", "Front"}, {"02", "Back"}}},
        {"empty description", "07\x1C\r\n", {{"07", ""}}},
        {"a line without FS is skipped",
         "01\x1C"
         "A\r\nno separator\r\n02\x1C"
         "B\r\n",
         {{"01", "A"}, {"02", "B"}}},
        {"split at the first FS",
         "01\x1C"
         "A\x1C"
         "B\r\n",
         {{"01",
           "A\x1C"
           "B"}}},
        {"a later line wins",
         "01\x1C"
         "old\r\n01\x1C"
         "new\r\n",
         {{"01", "new"}}},
        {"the first empty line ends the list",
         "01\x1C"
         "A\r\n\r\n02\x1C"
         "B\r\n",
         {{"01", "A"}}},
        {"an empty first line ends it at once",
         "\r\n01\x1C"
         "A\r\n",
         {}},
        {"LF-only lines",
         "01\x1C"
         "A\n02\x1C"
         "B\n",
         {{"01", "A"}, {"02", "B"}}},
        {"an empty id",
         "\x1C"
         "nobody\r\n",
         {{"", "nobody"}}},
        {"UTF-8 passes byte for byte",
         "03\x1C"
         "Caf\xC3\xA9\r\n",
         {{"03", "Caf\xC3\xA9"}}},
    };
    for (const SParseCase& c : cases) {
        EXPECT_EQ(ParseLanesText(c.text), c.expected) << c.name;
    }
}

TEST(LanesFile, WritesOneCrLfLinePerLaneAndReadsItBack) {
    const InTempCurrentFolder folder;
    const CLaneDescriptions lanes{{"01", "Front"}, {"02", ""}, {"12345678", "Drive-through"}};
    ASSERT_TRUE(SaveLanesFile(lanes));
    // The bytes are checked apart from the read back below, which would still pass if writing and
    // reading changed in the same way. Lane 02 has no description but keeps its FS, without which
    // its line would be skipped.
    EXPECT_EQ(FileText(LANES_FILE_NAME),
              "01\x1C"
              "Front\r\n02\x1C\r\n12345678\x1C"
              "Drive-through\r\n");

    CLaneDescriptions read{{"stale", "entry"}};
    ASSERT_TRUE(LoadLanesFile(read));
    EXPECT_EQ(read, lanes);

    ASSERT_TRUE(ClearLanesFile());
    EXPECT_TRUE(std::filesystem::exists(LANES_FILE_NAME)) << "an empty file is left";
    EXPECT_EQ(std::filesystem::file_size(LANES_FILE_NAME), 0u);
    ASSERT_TRUE(LoadLanesFile(read));
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(std::filesystem::exists(std::string(LANES_FILE_NAME) + ".new")) << "no temporary file left";
}

TEST(LanesFile, AMissingFileReadsAsNoDescriptionsWithoutALogLine) {
    const InTempCurrentFolder folder;
    CLaneDescriptions lanes{{"stale", "entry"}};
    EXPECT_TRUE(LoadLanesFile(lanes));
    EXPECT_TRUE(lanes.empty());
    EXPECT_EQ(test_support::DailyLogText().find("Lanes File"), std::string::npos);
}

// A file in the lanes file's place that cannot be read as one - closed to this user, a FIFO (whose
// open would wait for a writer for ever), larger than the bound - is a failed read: logged with its
// error number, no descriptions, and the file stays as it was.
TEST(LanesFile, AFileThatCannotBeReadAsALanesFileIsAFailedRead) {
    struct SCase {
        const char* name;
        std::function<void()> make;
        int error;
        bool asRoot;  // root opens a closed file: the case needs another user
    };
    const std::string line = "01\x1C" "A\r\n";
    const SCase cases[] = {
        {"closed to this user",
         [&] {
             WriteText(LANES_FILE_NAME, line);
             ASSERT_EQ(::chmod(LANES_FILE_NAME, 0), 0);
         },
         EACCES, false},
        {"a FIFO", [] { ASSERT_EQ(::mkfifo(LANES_FILE_NAME, 0600), 0); }, EINVAL, true},
        {"over the bound",
         [&] {
             WriteText(LANES_FILE_NAME, line);
             std::filesystem::resize_file(LANES_FILE_NAME, LANES_FILE_MAX_BYTES + 1);
         },
         EFBIG, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.asRoot && ::geteuid() == 0) continue;
        const InTempCurrentFolder folder;
        c.make();
        CLaneDescriptions lanes{{"stale", "entry"}};
        std::atomic<bool> ended{false};
        bool read = true;
        std::thread reader([&] {
            read = LoadLanesFile(lanes);
            ended = true;
        });
        for (int i = 0; i < 500 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) {
            ADD_FAILURE() << "the read waited for the FIFO's writer";
            // The hanging open wakes once a writer came, even one that is gone again; the read then ends.
            const int writer = ::open(LANES_FILE_NAME, O_RDWR | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            reader.join();
            continue;
        }
        reader.join();
        EXPECT_FALSE(read);
        EXPECT_TRUE(lanes.empty());
        const std::string log = test_support::DailyLogText();
        EXPECT_NE(log.find("Exception Reading Lanes File " + std::to_string(c.error)), std::string::npos) << log;
    }
}

// Only a lanes file that this user could write in place is replaced; the failed write is logged with
// the error of that open, and the file stays as it was.
TEST(LanesFile, AFileThatCannotBeWrittenInPlaceIsNotReplaced) {
    // Nobody can open a FIFO without a reader for writing, root neither.
    const InTempCurrentFolder folder;
    ASSERT_EQ(::mkfifo(LANES_FILE_NAME, 0600), 0);
    EXPECT_FALSE(SaveLanesFile({{"01", "lost"}}));
    struct stat st {};
    ASSERT_EQ(::lstat(LANES_FILE_NAME, &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
    EXPECT_NE(test_support::DailyLogText().find("Exception Writing Lanes File " + std::to_string(ENXIO)),
              std::string::npos);
}

TEST(LanesFile, AFileThisUserMayNotWriteIsNotReplaced) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file: the permission case needs another user";
    const InTempCurrentFolder folder;
    WriteText(LANES_FILE_NAME, "01\x1C" "kept\r\n");
    ASSERT_EQ(::chmod(LANES_FILE_NAME, 0444), 0);
    EXPECT_FALSE(SaveLanesFile({{"01", "lost"}}));
    EXPECT_EQ(FileText(LANES_FILE_NAME), "01\x1C" "kept\r\n");
    EXPECT_NE(test_support::DailyLogText().find("Exception Writing Lanes File " + std::to_string(EACCES)),
              std::string::npos);
}

// A failure that is no system error - here the memory running out while the file is read or its new
// content is made - is logged as "Unknown"; the read reports no descriptions and the old file stays.
TEST(LanesFile, AFailureThatIsNoSystemErrorIsLoggedAsUnknown) {
    const InTempCurrentFolder folder;
    const std::string description(200 * 1024, 'd');
    ASSERT_TRUE(SaveLanesFile({{"01", description}}));
    const std::string before = FileText(LANES_FILE_NAME);
    CLaneDescriptions lanes{{"stale", "entry"}};
    const CLaneDescriptions larger{{"01", description}, {"02", description}};
    bool read = true;
    bool written = true;
    {
        const CFailLargeAllocations noMemory(100 * 1024);
        read = LoadLanesFile(lanes);
        written = SaveLanesFile(larger);
        EXPECT_GT(noMemory.Refused(), 0);
    }
    EXPECT_FALSE(read);
    EXPECT_TRUE(lanes.empty());
    EXPECT_FALSE(written);
    EXPECT_EQ(FileText(LANES_FILE_NAME), before);
    const std::string log = test_support::DailyLogText();
    EXPECT_NE(log.find("Exception Reading Lanes File - Unknown"), std::string::npos) << log.substr(0, 200);
    EXPECT_NE(log.find("Exception Writing Lanes File - Unknown"), std::string::npos) << log.substr(0, 200);
}

TEST(LanesFile, ReadAndWriteFailuresAreLoggedAndReportedAndLeaveTheFileAlone) {
    const InTempCurrentFolder folder;
    // A folder where the file should be: it opens, but cannot be read, nor replaced by a file.
    std::filesystem::create_directory(LANES_FILE_NAME);
    CLaneDescriptions lanes{{"stale", "entry"}};
    EXPECT_FALSE(LoadLanesFile(lanes));
    // A failed read empties the map too, so the return value is what tells it from a missing file,
    // which gives true.
    EXPECT_TRUE(lanes.empty());
    EXPECT_FALSE(SaveLanesFile({{"01", "A"}}));
    EXPECT_TRUE(std::filesystem::is_directory(LANES_FILE_NAME));

    const std::string log = test_support::DailyLogText();
    EXPECT_NE(log.find("Exception Reading Lanes File " + std::to_string(EISDIR)), std::string::npos) << log;
    EXPECT_NE(log.find("Exception Writing Lanes File " + std::to_string(EISDIR)), std::string::npos) << log;
}

TEST(LanesFile, AFailedWriteKeepsTheOldFileWhole) {
    const InTempCurrentFolder folder;
    ASSERT_TRUE(SaveLanesFile({{"01", "kept"}}));
    // A folder in the place of the temporary file that the new content is written to first.
    std::filesystem::create_directory(std::string(LANES_FILE_NAME) + ".new");
    EXPECT_FALSE(SaveLanesFile({{"02", "lost"}}));
    EXPECT_EQ(FileText(LANES_FILE_NAME),
              "01\x1C"
              "kept\r\n");
    // EEXIST is what an exclusive create reports for a name already taken; a plain open of a
    // folder for writing would report EISDIR.
    EXPECT_NE(test_support::DailyLogText().find("Exception Writing Lanes File " + std::to_string(EEXIST)),
              std::string::npos);
}

TEST(RunWorkerThread, RunsTheProcedureOnAnotherThreadAndReturnsWhenItHasEnded) {
    std::atomic<bool> ended{false};
    std::thread::id worker;
    struct SWork {
        std::atomic<bool>* ended;
        std::thread::id* worker;
    } work{&ended, &worker};
    const auto procedure = [](SWork* argument) {
        *argument->worker = std::this_thread::get_id();
        // Gives a call that does not wait time to be caught: it would return while ended is still
        // false.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        argument->ended->store(true);
        return 0;
    };
    EXPECT_TRUE(RunWorkerThread(+procedure, &work));
    EXPECT_TRUE(ended.load()) << "returns only once the procedure has ended";
    // A default thread id differs from the running one as well, so this check says something only
    // together with ended above.
    EXPECT_NE(worker, std::this_thread::get_id());
}

// A worker that cannot be started is reported as fatal, and the work does not run.
TEST(RunWorkerThread, AThreadThatCannotBeStartedIsReportedAndTheWorkDoesNotRun) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' checks of the refused thread's release need descriptors themselves.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    // Runs in a child process, so the lowered limit and the used-up descriptors do not reach other
    // tests. The loop duplicates descriptor 0 until the limit of 64 is met, which leaves none for
    // starting a thread. The parent sees just the exit code, so the checks are joined into it: 0
    // if all hold, else 1.
    EXPECT_EXIT(
        {
            CScriptedOperator op;
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &limit);
            while (::dup(0) >= 0) {}
            bool ran = false;
            const bool started = RunWorkerThread([&ran] { ran = true; });
            const bool ok = !started && !ran && op->m_boxes.size() == 1 &&
                            op->m_boxes[0].m_strText == "The Thread could NOT be started.\r\nThis error is FATAL!" &&
                            op->m_boxes[0].m_nType == ANSWER_OK;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
