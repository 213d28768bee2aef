#include "platform/named_mutex.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using platform::NamedMutex;

TEST(NamedMutex, OneHolderAtATimeAcrossProcessesAndReleasedOnExit) {
    TempFolder tmp;
    ::setenv("XDG_RUNTIME_DIR", tmp.Path().c_str(), 1);
    EXPECT_EQ(NamedMutex::LockPath("Global\\VrmTest"), tmp / "VrmTest.lock");
    NamedMutex first;
    ASSERT_EQ(first.Create("Global\\VrmTest"), NamedMutex::Result::Acquired);

    pid_t child = ::fork();
    if (child == 0) {
        NamedMutex second;
        ::_exit(second.Create("Global\\VrmTest") == NamedMutex::Result::AlreadyHeld ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another process sees the lock held";

    first.Release();
    // A holder that dies without releasing leaves the name free.
    child = ::fork();
    if (child == 0) {
        NamedMutex held;
        held.Create("Global\\VrmTest");
        ::_exit(0);
    }
    ::waitpid(child, &status, 0);
    NamedMutex again;
    EXPECT_EQ(again.Create("Global\\VrmTest"), NamedMutex::Result::Acquired);
    ::unsetenv("XDG_RUNTIME_DIR");
}
