/*
 * Runs a small child program through kvProcess and checks the outcome against what the kernel
 * reports about the child. The program's first argument picks what it does (exit, signal, sleep,
 * write), so each test steers it through the command line given to Start. Results are read from
 * the object's process id and pidfd, from HasExited and GetExitCode, or from a file the child
 * writes. One table of command lines serves two tests: the first splits them in memory, the second
 * sends them through a real start. The wait hook, PATH and the current folder belong to the whole
 * test process, so the tests that change them put them back.
 */
#include "kvlib/kv_process.h"

#include "kvlib/kv_exception.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

const kvString kChild(KVLIB_CHILD_PATH);

// Returns the message of the exception Start throws, or "no failure" when Start returns at all,
// even with false. On the way it checks that a failed start leaves id 0 and descriptor -1, the
// same values an unused object has.
std::string FailureOf(const kvString& application, const kvString& commandLine) {
    kvProcess process;
    try {
        (void)process.Start(application, commandLine, true);
    } catch (const kvException& failure) {
        EXPECT_EQ(process.m_ProcessInfo.m_ProcessId, 0);
        EXPECT_EQ(process.m_ProcessInfo.m_ProcessFd, -1);
        return failure.m_Message;
    }
    return "no failure";
}

// Reads the CPU time of the calling thread alone. Time spent blocked, and the child's own work, do
// not count, so the difference of two readings tells a blocking wait from a polling one. 1 s and
// 500000000 ns give 1.5.
double ThreadCpuSeconds() {
    timespec now{};
    EXPECT_EQ(::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now), 0);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_Name(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer be valid after the change. An unset variable leaves m_Old without a value, which
        // differs from one set to an empty text.
        if (const char* old = std::getenv(name); old != nullptr) m_Old = old;
        EXPECT_EQ(::setenv(name, value.c_str(), 1), 0);
    }
    ~ScopedEnvironment() {
        if (m_Old) {
            (void)::setenv(m_Name, m_Old->c_str(), 1);
        } else {
            (void)::unsetenv(m_Name);
        }
    }
    // A copy would put the old value back a second time, at the wrong moment.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_Name;
    std::optional<std::string> m_Old;
};

// An empty application is refused with false and not with an exception, and the command line
// beside it is ignored.
TEST(KvProcess, EmptyApplicationStartsNothing) {
    kvProcess process;
    EXPECT_FALSE(process.Start(kvString(), kvString("exit 3"), true));
    EXPECT_EQ(process.m_ProcessInfo.m_ProcessId, 0);
    EXPECT_EQ(process.m_ProcessInfo.m_ProcessFd, -1);
    EXPECT_FALSE(process.HasExited());
    // Zero is also the answer when there is no result, so only HasExited tells "ended with 0" from
    // "nothing to report".
    EXPECT_EQ(process.GetExitCode(), 0u);
    EXPECT_FALSE(kvProcess::WaitWithMessagePump(-1));
}

TEST(KvProcess, ReportsExitCodes) {
    struct SExitCase {
        const char* commandLine;
        unsigned code;
    };
    // An end by signal is reported as 128 plus the signal number, here 128 + 15 = 143. 255 is the
    // largest code that fits the eight bits of an exit status.
    for (const SExitCase& c : {SExitCase{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"signal", 128 + 15}}) {
        kvProcess process;
        ASSERT_TRUE(process.Start(kChild, kvString(c.commandLine), true)) << c.commandLine;
        EXPECT_GT(process.m_ProcessInfo.m_ProcessId, 0) << c.commandLine;
        EXPECT_GE(process.m_ProcessInfo.m_ProcessFd, 0) << c.commandLine;
        EXPECT_TRUE(process.HasExited()) << c.commandLine;
        EXPECT_EQ(process.GetExitCode(), c.code) << c.commandLine;
        // The queries do not use the result up.
        EXPECT_EQ(process.GetExitCode(), c.code) << c.commandLine;
        // Closing drops the stored result too: afterwards the object answers like one that was
        // never started.
        process.CloseHandles();
        EXPECT_FALSE(process.HasExited()) << c.commandLine;
        EXPECT_EQ(process.GetExitCode(), 0u) << c.commandLine;
    }
}

TEST(KvProcess, RunningProcessReportsZeroUntilItEndsAndTheWaitDoesNotSpin) {
    kvProcess process;
    // The child sleeps 1000 ms and then exits with 3. Start does not wait here, so the two checks
    // below must run within that second.
    ASSERT_TRUE(process.Start(kChild, kvString("sleep 1000 3"), false));
    EXPECT_FALSE(process.HasExited());
    EXPECT_EQ(process.GetExitCode(), 0u);

    const double cpuBefore = ThreadCpuSeconds();
    // The wait is given the descriptor and not the object, so HasExited and GetExitCode below must
    // find out about the end by themselves.
    EXPECT_TRUE(kvProcess::WaitWithMessagePump(process.m_ProcessInfo.m_ProcessFd));
    const double cpuUsed = ThreadCpuSeconds() - cpuBefore;
    RecordProperty("waiting_thread_cpu_us", static_cast<int>(cpuUsed * 1e6));
    // The wait lasts about a second. A loop that kept asking would burn most of it as CPU time,
    // far above these 50 ms.
    EXPECT_LT(cpuUsed, 0.050);
    EXPECT_TRUE(process.HasExited());
    EXPECT_EQ(process.GetExitCode(), 3u);
}

TEST(KvProcess, StartWithWaitBlocksWithoutSpinning) {
    kvProcess process;
    const auto wallBefore = std::chrono::steady_clock::now();
    const double cpuBefore = ThreadCpuSeconds();
    ASSERT_TRUE(process.Start(kChild, kvString("sleep 1000"), true));
    const double cpuUsed = ThreadCpuSeconds() - cpuBefore;
    RecordProperty("starting_and_waiting_thread_cpu_us", static_cast<int>(cpuUsed * 1e6));
    // The clock was read before Start, so a full second must have passed if Start really waited
    // for the child.
    EXPECT_GE(std::chrono::steady_clock::now() - wallBefore, std::chrono::milliseconds(1000));
    EXPECT_LT(cpuUsed, 0.050);
    EXPECT_TRUE(process.HasExited());
    EXPECT_EQ(process.GetExitCode(), 0u);
}

TEST(KvProcess, MissingProgramThrowsTheStartMessage) {
    TempFolder folder;
    const std::string plainFile = folder / "not-executable";
    // The content is a valid script, so the missing execute permission is all that stops it from
    // starting.
    std::ofstream(plainFile) << "#!/bin/sh\nexit 0\n";
    struct SMissingCase {
        std::string application;
        const char* commandLine;
    };
    const SMissingCase cases[] = {
        {"/nonexistent/kvlib-missing", "a \"b c\""},
        {"kvlib-no-such-program-anywhere", ""},
        {plainFile, "x"},     // no execute permission
        {folder.Path(), ""},  // a folder
    };
    // The message repeats the command line as it was given, with its quotes, and not the split
    // arguments.
    for (const SMissingCase& c : cases) {
        EXPECT_EQ(FailureOf(kvString(c.application), kvString(c.commandLine)),
                  "Failed to start application (" + c.application + ") with command line (" + c.commandLine + ").");
    }
}

struct SSplitCase {
    const char* commandLine;
    std::vector<std::string> arguments;
};

// In the "C:\Program Files\\" row the single backslash stays because a P follows it. The two
// before the closing quote become one and the quote ends the argument, so "next" stands alone.
// Shell characters are plain text, as no shell takes part.
const SSplitCase kSplitCases[] = {
    {"", {}},
    {"   \t ", {}},
    {"a b\tc", {"a", "b", "c"}},
    {"  lead  trail  ", {"lead", "trail"}},
    {"\"a b\" c", {"a b", "c"}},
    {"a\"b c\"d", {"ab cd"}},
    {"\"\"", {""}},
    {"a \"\" b", {"a", "", "b"}},
    {"\"unterminated arg", {"unterminated arg"}},
    {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},  // backslashes before anything but a quote are literal
    {"trailing\\", {"trailing\\"}},
    {"\\\"x", {"\"x"}},                // 1 backslash + quote: a literal quote
    {"\\\\\"x y\"", {"\\x y"}},        // 2: one backslash, the quote toggles
    {"\\\\\\\"x", {"\\\"x"}},          // 3: one backslash and a literal quote
    {"\\\\\\\\\"a b\"", {"\\\\a b"}},  // 4: two backslashes, the quote toggles
    {"\"C:\\Program Files\\\\\" next", {"C:\\Program Files\\", "next"}},
    {"$(id) `id` ; | & > < *", {"$(id)", "`id`", ";", "|", "&", ">", "<", "*"}},
    {"'single quotes' stay", {"'single", "quotes'", "stay"}},
};

TEST(KvProcess, SplitsTheCommandLine) {
    for (const SSplitCase& c : kSplitCases) {
        const kvStringVector split = kvProcess::SplitCommandLine(kvString(c.commandLine));
        EXPECT_EQ(std::vector<std::string>(split.begin(), split.end()), c.arguments) << c.commandLine;
    }
}

// Each argument in the file ends with a zero byte, which cannot occur inside an argument. Empty
// ones therefore survive: a, zero, zero, b, zero reads as "a", "" and "b". A missing file gives an
// empty list.
std::vector<std::string> ArgumentsWritten(const std::string& file) {
    std::ifstream input(file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = content.find('\0', start)) != std::string::npos; start = end + 1) {
        arguments.push_back(content.substr(start, end - start));
    }
    return arguments;
}

TEST(KvProcess, ArgumentsArriveExactly) {
    TempFolder folder;
    int index = 0;
    for (const SSplitCase& c : kSplitCases) {
        // A file of its own for each case keeps an earlier case's output from being taken for this
        // one's.
        const std::string file = folder / ("arguments-" + std::to_string(index++));
        kvProcess process;
        // The quotes keep the path one argument even if the temporary folder has a space in its
        // name.
        ASSERT_TRUE(process.Start(kChild, kvString("write \"" + file + "\" " + c.commandLine), true));
        ASSERT_EQ(process.GetExitCode(), 0u) << c.commandLine;
        std::vector<std::string> expected{kChild, "write", file};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(ArgumentsWritten(file), expected) << c.commandLine;
    }
}

TEST(KvProcess, BareNameIsSearchedInTheAbsoluteFoldersOfPath) {
    const std::string childFolder = std::filesystem::path(KVLIB_CHILD_PATH).parent_path().string();
    const kvString bareName(std::filesystem::path(KVLIB_CHILD_PATH).filename().string());
    {
        // The search has to pass a missing folder, an empty entry and a relative one before it
        // reaches the child's folder.
        ScopedEnvironment path("PATH", "/nonexistent-kvlib-folder::relative/folder:" + childFolder);
        kvProcess process;
        ASSERT_TRUE(process.Start(bareName, kvString("exit 3"), true));
        EXPECT_EQ(process.GetExitCode(), 3u);
    }
    // An empty or relative entry never names the current folder.
    const std::filesystem::path old = std::filesystem::current_path();
    // The program now lies in the current folder, so a search that honoured the empty entry or "."
    // would find it and the failure expected below would not come.
    std::filesystem::current_path(childFolder);
    {
        ScopedEnvironment path("PATH", ":.:/nonexistent-kvlib-folder");
        EXPECT_EQ(FailureOf(bareName, kvString("exit 3")),
                  "Failed to start application (" + bareName + ") with command line (exit 3).");
        // A path with a folder in it is taken as it is, relative to the current folder.
        kvProcess process;
        ASSERT_TRUE(process.Start(kvString("./") + bareName, kvString("exit 3"), true));
        EXPECT_EQ(process.GetExitCode(), 3u);
    }
    std::filesystem::current_path(old);
}

// The hook the program installs sees the pidfd and does the waiting.
int g_HookedFd = -2;
bool RecordingHook(int processFd) {
    g_HookedFd = processFd;
    pollfd wanted{processFd, POLLIN, 0};
    // A pidfd becomes readable when its process ends; without a timeout, poll sleeps until then.
    return ::poll(&wanted, 1, -1) == 1;
}

TEST(KvProcess, WaitRunsInTheInstalledHook) {
    kvProcess::SetWaitHook(&RecordingHook);
    kvProcess process;
    const bool started = process.Start(kChild, kvString("exit 3"), true);
    // The hook is shared by all kvProcess objects. It is removed before the assertion, which may
    // leave the test early.
    kvProcess::SetWaitHook(nullptr);
    ASSERT_TRUE(started);
    // g_HookedFd starts at -2, a value no descriptor has, so equality shows that the hook ran.
    EXPECT_EQ(g_HookedFd, process.m_ProcessInfo.m_ProcessFd);
    EXPECT_TRUE(process.HasExited());
    EXPECT_EQ(process.GetExitCode(), 3u);
}

TEST(KvProcess, ChildClosedWhileRunningIsReapedLater) {
    pid_t abandoned = 0;
    {
        kvProcess first;
        ASSERT_TRUE(first.Start(kChild, kvString("sleep 100"), false));
        abandoned = first.m_ProcessInfo.m_ProcessId;
    }  // closed while it sleeps
    // Still our child (a zombie at most) until a later start or close reaps it.
    siginfo_t info{};
    // WNOHANG returns at once even if the child still sleeps, and WNOWAIT leaves it unreaped, so
    // this check does not disturb what follows.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(abandoned), &info, WEXITED | WNOHANG | WNOWAIT), 0);

    kvProcess second;
    // 600 ms against the first child's 100 ms: the abandoned one has ended by the time this start
    // returns.
    ASSERT_TRUE(second.Start(kChild, kvString("sleep 600"), true));
    second.CloseHandles();
    // Cleared so that an ECHILD left by an earlier call cannot pass for the answer of this one.
    errno = 0;
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(abandoned), &info, WEXITED | WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(KvProcess, StartingAgainClosesThePreviousProcess) {
    kvProcess process;
    ASSERT_TRUE(process.Start(kChild, kvString("exit 3"), true));
    const pid_t first = process.m_ProcessInfo.m_ProcessId;
    ASSERT_TRUE(process.Start(kChild, kvString("exit 4"), true));
    EXPECT_NE(process.m_ProcessInfo.m_ProcessId, first);
    EXPECT_EQ(process.GetExitCode(), 4u);
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOHANG), -1);  // reaped
}

}  // namespace
