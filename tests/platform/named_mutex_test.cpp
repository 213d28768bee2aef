#include "platform/named_mutex.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

using platform::NamedMutex;

namespace {

// Runs `body` in a child process and returns its exit status (-1 when it did not exit normally).
template <typename Body>
int InChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A folder that every user may write to and only an owner may remove from, like /run/lock.
void MakeShared(const TempFolder& tmp) { ASSERT_EQ(::chmod(tmp.Path().c_str(), 01777), 0); }

}  // namespace

TEST(NamedMutex, OneHolderAtATimeAcrossProcessesAndReleasedOnExit) {
    TempFolder tmp;
    EXPECT_EQ(NamedMutex::LockPath(tmp.Path(), "Global\\VrmTest"), tmp / "VrmTest.lock");
    NamedMutex first;
    ASSERT_EQ(first.Create("Global\\VrmTest", tmp.Path()), NamedMutex::Result::Acquired);

    EXPECT_EQ(InChild([&] {
                  NamedMutex second;
                  return second.Create("Global\\VrmTest", tmp.Path()) == NamedMutex::Result::AlreadyHeld ? 0 : 1;
              }),
              0)
        << "another process sees the lock held";

    first.Release();
    // A holder that dies without releasing leaves the name free.
    EXPECT_EQ(InChild([&] {
                  NamedMutex held;
                  return held.Create("Global\\VrmTest", tmp.Path()) == NamedMutex::Result::Acquired ? 0 : 1;
              }),
              0);
    NamedMutex again;
    EXPECT_EQ(again.Create("Global\\VrmTest", tmp.Path()), NamedMutex::Result::Acquired);
    // The file stays: it is never unlinked.
    struct stat st {};
    EXPECT_EQ(::stat((tmp / "VrmTest.lock").c_str(), &st), 0);
}

// A desktop session has a runtime folder of its own, a service has none: both must lock in the one
// folder of the machine, so the lock folder cannot depend on the session.
TEST(NamedMutex, TheLockFolderIsTheMachinesWhateverTheSessionsRuntimeFolder) {
    TempFolder runtime;
    std::string withSession, withoutSession;
    {
        CScopedEnv scope("XDG_RUNTIME_DIR", runtime.Path());
        withSession = NamedMutex::MachineLockFolder();
    }
    {
        CScopedEnv scope("XDG_RUNTIME_DIR", std::nullopt);
        withoutSession = NamedMutex::MachineLockFolder();
    }
    EXPECT_EQ(withSession, withoutSession);
    EXPECT_NE(withSession.rfind(runtime.Path(), 0), 0u) << "the lock folder is inside the session's folder";
    struct stat st {};
    ASSERT_EQ(::stat(withSession.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & (S_ISVTX | S_IWOTH | S_IXOTH), S_ISVTX | S_IWOTH | S_IXOTH)
        << "every user must be able to make a lock file there";
}

// The same, through the machine's real folder: a holder started with a runtime folder blocks a
// process started without one. The name is this test run's own, so no server on the machine is
// disturbed; the test removes its file at the end.
TEST(NamedMutex, AHolderWithARuntimeFolderBlocksAStartWithout) {
    const std::string name = "Global\\QuenfoldLockTest_" + std::to_string(::getpid());
    const std::string folder = NamedMutex::MachineLockFolder();
    if (::access(folder.c_str(), W_OK) != 0) GTEST_SKIP() << folder << " cannot be written by this user";
    TempFolder runtime;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const platform::UniqueFd readyRead(ready[0]);
    const platform::UniqueFd readyWrite(ready[1]);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const platform::UniqueFd doneRead(done[0]);
    const platform::UniqueFd doneWrite(done[1]);
    const pid_t holder = ::fork();
    if (holder == 0) {
        CScopedEnv scope("XDG_RUNTIME_DIR", runtime.Path());
        NamedMutex mutex;
        const char got = mutex.Create(name) == NamedMutex::Result::Acquired ? 'A' : 'F';
        [[maybe_unused]] auto written = ::write(ready[1], &got, 1);
        char byte = 0;
        [[maybe_unused]] auto read = ::read(done[0], &byte, 1);  // holds the lock until told
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    EXPECT_EQ(got, 'A');
    {
        CScopedEnv scope("XDG_RUNTIME_DIR", std::nullopt);
        NamedMutex second;
        EXPECT_EQ(second.Create(name), NamedMutex::Result::AlreadyHeld);
    }
    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::unlink(NamedMutex::LockPath(folder, name).c_str());
}

// A lock file made by one user must be usable by every other: open for reading and flock it.
TEST(NamedMutex, AnotherUserCanTakeALockFileThatOneUserMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
    TempFolder tmp;
    MakeShared(tmp);
    // Even a strict umask leaves every user able to open the file for reading.
    const mode_t oldMask = ::umask(077);
    NamedMutex mine;
    const NamedMutex::Result made = mine.Create("Global\\VrmShared", tmp.Path());
    ::umask(oldMask);
    ASSERT_EQ(made, NamedMutex::Result::Acquired);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "VrmShared.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    constexpr uid_t kNobody = 65534;
    auto asNobody = [&](NamedMutex::Result expected) {
        return InChild([&] {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 2;
            NamedMutex theirs;
            return theirs.Create("Global\\VrmShared", tmp.Path()) == expected ? 0 : 1;
        });
    };
    EXPECT_EQ(asNobody(NamedMutex::Result::AlreadyHeld), 0) << "the other user sees the lock held";
    mine.Release();
    EXPECT_EQ(asNobody(NamedMutex::Result::Acquired), 0) << "the other user takes the free lock";
}

// In a folder that every user writes to, a name taken by a link or by something other than a file
// is refused, and the link's target is neither made nor touched.
TEST(NamedMutex, RefusesALinkOrAPipePlantedAtTheLockPath) {
    TempFolder tmp;
    MakeShared(tmp);
    ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "Linked.lock").c_str()), 0);
    { std::ofstream(tmp / "existing") << "keep"; }
    ASSERT_EQ(::symlink((tmp / "existing").c_str(), (tmp / "LinkedToFile.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "Piped.lock").c_str(), 0666), 0);

    for (const char* name : {"Global\\Linked", "Global\\LinkedToFile", "Global\\Piped"}) {
        NamedMutex mutex;
        EXPECT_EQ(mutex.Create(name, tmp.Path()), NamedMutex::Result::Failed) << name;
        EXPECT_FALSE(mutex.IsHeld()) << name;
    }
    struct stat st {};
    EXPECT_NE(::lstat((tmp / "target").c_str(), &st), 0) << "the link's target was made";
    std::ifstream existing(tmp / "existing");
    std::string content;
    existing >> content;
    EXPECT_EQ(content, "keep");
}
