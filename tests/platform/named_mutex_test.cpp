#include "platform/named_mutex.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
    EXPECT_TRUE(first.Problem().empty()) << first.Problem();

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

// A refused lock names its holder: the process that holds it, read from the kernel's lock list.
TEST(NamedMutex, AHeldLockNamesTheProcessThatHoldsIt) {
    TempFolder tmp;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const platform::UniqueFd readyRead(ready[0]);
    platform::UniqueFd readyWrite(ready[1]);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    platform::UniqueFd doneRead(done[0]);
    const platform::UniqueFd doneWrite(done[1]);
    const pid_t holder = ::fork();
    if (holder == 0) {
        NamedMutex mutex;
        const char got = mutex.Create("Global\\VrmHeld", tmp.Path()) == NamedMutex::Result::Acquired ? 'A' : 'F';
        [[maybe_unused]] auto written = ::write(ready[1], &got, 1);
        char byte = 0;
        [[maybe_unused]] auto read = ::read(done[0], &byte, 1);  // holds the lock until told
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    readyWrite.reset();
    doneRead.reset();
    char got = 0;
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ASSERT_EQ(got, 'A');

    NamedMutex second;
    EXPECT_EQ(second.Create("Global\\VrmHeld", tmp.Path()), NamedMutex::Result::AlreadyHeld);
    ASSERT_TRUE(second.Holder()) << second.Problem();
    EXPECT_EQ(second.Holder()->pid, holder);
    ASSERT_TRUE(second.Holder()->uid);
    EXPECT_EQ(*second.Holder()->uid, ::geteuid());
    const std::string expected = "The lock file \"" + (tmp / "VrmHeld.lock") + "\" is held by process " +
                                 std::to_string(holder) + " (";
    EXPECT_EQ(second.Problem().rfind(expected, 0), 0u) << second.Problem();
    EXPECT_NE(second.Problem().find(" of user " + platform::DescribeUser(::geteuid())), std::string::npos)
        << second.Problem();

    ASSERT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(second.Create("Global\\VrmHeld", tmp.Path()), NamedMutex::Result::Acquired);
    EXPECT_TRUE(second.Problem().empty());
}

// The kernel's lock list: only a flock lock that is held (not one waited for) on exactly that device
// and inode counts, and only with a pid this process can see.
TEST(NamedMutex, TheHolderIsReadFromTheLockListByDeviceAndInode) {
    const dev_t device = makedev(0xfe, 0x01);
    const ino_t inode = 4242;
    const struct {
        const char* what;
        const char* list;
        std::optional<pid_t> pid;
    } cases[] = {
        {"held", "1: FLOCK  ADVISORY  WRITE 1234 fe:01:4242 0 EOF\n", 1234},
        {"among others",
         "1: POSIX  ADVISORY  WRITE 11 fe:01:4242 0 EOF\n"
         "2: FLOCK  ADVISORY  WRITE 22 fe:01:4243 0 EOF\n"
         "3: FLOCK  ADVISORY  WRITE 33 fe:02:4242 0 EOF\n"
         "4: FLOCK  ADVISORY  READ  44 fe:01:4242 0 EOF\n",
         44},
        {"a waiter only", "1: -> FLOCK  ADVISORY  WRITE 55 fe:01:4242 0 EOF\n", std::nullopt},
        {"a pid not visible here", "1: FLOCK  ADVISORY  WRITE 0 fe:01:4242 0 EOF\n", std::nullopt},
        {"an inode that only begins alike", "1: FLOCK  ADVISORY  WRITE 66 fe:01:42424 0 EOF\n", std::nullopt},
        {"an empty list", "", std::nullopt},
        {"a cut line", "1: FLOCK  ADVISORY  WRITE", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FlockHolderPid(c.list, device, inode), c.pid) << c.what;
    }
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
    EXPECT_EQ(withSession, NamedMutex::ChooseLockFolder(NamedMutex::kInstalledLockFolder, 0));
    struct stat st {};
    ASSERT_EQ(::stat(withSession.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    if (withSession == NamedMutex::kInstalledLockFolder) {
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_mode & S_IWOTH, 0u) << "only root and the service's group may write there";
    } else {
        EXPECT_EQ(st.st_mode & (S_ISVTX | S_IWOTH | S_IXOTH), S_ISVTX | S_IWOTH | S_IXOTH)
            << "every user must be able to make a lock file there";
    }
}

// The installed system's lock folder is used when it is a folder of its owner's (root's) that others
// may not write to; anything else at its name leaves the shared folder in use. Another owner is
// simulated by naming an owner other than the folder's.
TEST(NamedMutex, TheInstalledLockFolderIsUsedWhenItIsClosedToOthers) {
    const std::string shared = NamedMutex::ChooseLockFolder("/nonexistent/quenfold-locks", 0);
    EXPECT_NE(shared, "/nonexistent/quenfold-locks");
    const uid_t me = ::geteuid();
    const struct {
        const char* what;
        mode_t mode;    // 0: no folder at the name
        bool link;      // the name is a symbolic link to such a folder
        uid_t owner;    // the owner asked for
        bool used;
    } cases[] = {
        {"root and the group write", 0770, false, me, true},
        {"sticky, root and the group write", 01770, false, me, true},
        {"only root writes", 0755, false, me, true},
        {"others may write", 0777, false, me, false},
        {"sticky, others may write", 01777, false, me, false},
        {"another owner's", 01770, false, me + 1, false},
        {"a link to a good folder", 01770, true, me, false},
        {"missing", 0, false, me, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder tmp;
        const std::string real = tmp / "real";
        const std::string named = tmp / "quenfold";
        if (c.mode) {
            ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(real.c_str(), c.mode), 0);
            if (c.link) {
                ASSERT_EQ(::symlink(real.c_str(), named.c_str()), 0);
            } else {
                ASSERT_EQ(::rename(real.c_str(), named.c_str()), 0);
            }
        }
        EXPECT_EQ(NamedMutex::ChooseLockFolder(named, c.owner), c.used ? named : shared);
    }
    // A regular file at the name is no folder.
    TempFolder tmp;
    { std::ofstream(tmp / "quenfold") << "x"; }
    EXPECT_EQ(NamedMutex::ChooseLockFolder(tmp / "quenfold", me), shared);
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
// is refused as what it is, naming the path and its owner, and the link's target is neither made nor
// touched.
TEST(NamedMutex, RefusesALinkOrAPipePlantedAtTheLockPath) {
    TempFolder tmp;
    MakeShared(tmp);
    ASSERT_EQ(::symlink((tmp / "target").c_str(), (tmp / "Linked.lock").c_str()), 0);
    { std::ofstream(tmp / "existing") << "keep"; }
    ASSERT_EQ(::symlink((tmp / "existing").c_str(), (tmp / "LinkedToFile.lock").c_str()), 0);
    ASSERT_EQ(::mkfifo((tmp / "Piped.lock").c_str(), 0666), 0);
    ASSERT_EQ(::mkdir((tmp / "Folder.lock").c_str(), 0755), 0);

    const std::string owner = "it belongs to " + platform::DescribeUser(::geteuid()) + " and group ";
    const struct {
        const char* name;
        const char* file;
        const char* kind;
    } cases[] = {
        {"Global\\Linked", "Linked.lock", "is a symbolic link, not a regular file"},
        {"Global\\LinkedToFile", "LinkedToFile.lock", "is a symbolic link, not a regular file"},
        {"Global\\Piped", "Piped.lock", "is a pipe, not a regular file"},
        {"Global\\Folder", "Folder.lock", "is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NamedMutex mutex;
        EXPECT_EQ(mutex.Create(c.name, tmp.Path()), NamedMutex::Result::Failed);
        EXPECT_FALSE(mutex.IsHeld());
        EXPECT_EQ(mutex.Problem().rfind("The lock file \"" + (tmp / c.file) + "\" " + c.kind + "; " + owner, 0), 0u)
            << mutex.Problem();
    }
    struct stat st {};
    EXPECT_NE(::lstat((tmp / "target").c_str(), &st), 0) << "the link's target was made";
    std::ifstream existing(tmp / "existing");
    std::string content;
    existing >> content;
    EXPECT_EQ(content, "keep");
}

// Another user's lock file of mode 0600, made before the server's: it cannot be opened, and the
// refusal says so with the file's owner and mode (it is no sign of a running server). Run as another
// user where the test runs as root, since root opens any file.
TEST(NamedMutex, ALockFileThatCannotBeOpenedIsReportedWithItsOwner) {
    TempFolder tmp;
    MakeShared(tmp);
    const std::string path = tmp / "Planted.lock";
    { std::ofstream(path) << ""; }
    ASSERT_EQ(::chmod(path.c_str(), ::geteuid() == 0 ? 0600 : 0000), 0);
    const std::string expected = "The lock file \"" + path + "\" cannot be opened (" + std::strerror(EACCES) +
                                 "); it belongs to " + platform::DescribeUser(::geteuid()) + " and group ";
    const std::string mode = ::geteuid() == 0 ? ", mode 0600." : ", mode 0000.";
    const int status = InChild([&] {
        constexpr uid_t kNobody = 65534;
        if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) return 2;
        NamedMutex mutex;
        if (mutex.Create("Global\\Planted", tmp.Path()) != NamedMutex::Result::Failed) return 3;
        const std::string& problem = mutex.Problem();
        if (problem.rfind(expected, 0) != 0) return 4;
        if (problem.size() < mode.size() || problem.compare(problem.size() - mode.size(), mode.size(), mode) != 0) {
            return 5;
        }
        return 0;
    });
    EXPECT_EQ(status, 0) << "2: no other user; 3: not refused as unusable; 4, 5: the text; expected " << expected
                         << "..." << mode;
}

// A lock that cannot be made in the folder names the folder's owner and mode.
TEST(NamedMutex, ALockFileThatCannotBeMadeNamesTheFolder) {
    NamedMutex mutex;
    EXPECT_EQ(mutex.Create("Global\\Nowhere", "/nonexistent/quenfold-locks"), NamedMutex::Result::Failed);
    EXPECT_EQ(mutex.Problem(), "The lock file \"/nonexistent/quenfold-locks/Nowhere.lock\" cannot be made (" +
                                   std::string(std::strerror(ENOENT)) + ").");
    if (::geteuid() == 0) return;  // root may make a file in any folder
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0500), 0);
    EXPECT_EQ(mutex.Create("Global\\Closed", tmp.Path()), NamedMutex::Result::Failed);
    EXPECT_EQ(mutex.Problem(), "The lock file \"" + (tmp / "Closed.lock") + "\" cannot be made (" +
                                   std::strerror(EACCES) + "); its folder belongs to " +
                                   platform::DescribeUser(::geteuid()) + " and group " +
                                   platform::DescribeGroup(::getegid()) + ", mode 0500.");
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0700), 0);
}
