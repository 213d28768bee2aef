#include "core/app_mode.h"
#include "core/log_writer.h"
#include "shell/app.h"
#include "tests/support/current_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

using platform::NamedMutex;

namespace {

const char* const kWithService =
    "Only one instance of VRM Brackmoore (Gift) TCPIP may be run at a time! "
    "The other instance is running as a Service.";
const char* const kWithoutService = "Only one instance of VRM Brackmoore (Gift) TCPIP may be run at a time!";

const char* MutexNameOf(bool service) { return service ? kServiceMutexName : kDesktopMutexName; }

}  // namespace

// Every pair of a running server's mode and a second start's mode: what the start-up decides. The
// message is the one-instance text, then which process holds the lock (here: this test's process).
TEST(InstanceLock, ASecondStartIsRefusedWhateverTheModes) {
    struct Case {
        bool runningIsService;
        bool startIsService;
        EInstanceCheck expected;
        const char* text;  // what a desktop start shows; a service start shows nothing
    } const cases[] = {
        {true, false, EInstanceCheck::RefusedServiceRuns, kWithService},
        {false, false, EInstanceCheck::Refused, kWithoutService},
        {true, true, EInstanceCheck::Refused, kWithoutService},
        {false, true, EInstanceCheck::Refused, kWithoutService},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("running ") + (c.runningIsService ? "service" : "desktop") + ", start " +
                     (c.startIsService ? "service" : "desktop"));
        TempFolder locks;
        NamedMutex running;
        std::string problem;
        ASSERT_EQ(TakeInstanceLock(c.runningIsService, locks.Path(), running, problem), EInstanceCheck::Acquired);
        EXPECT_EQ(problem, "");
        NamedMutex second;
        const EInstanceCheck check = TakeInstanceLock(c.startIsService, locks.Path(), second, problem);
        EXPECT_EQ(check, c.expected);
        const std::string held = NamedMutex::LockPath(locks.Path(), MutexNameOf(c.runningIsService));
        EXPECT_EQ(problem.rfind("The lock file \"" + held + "\" is held by process " + std::to_string(::getpid()), 0),
                  0u)
            << problem;
        EXPECT_EQ(InstanceRefusalText(check, problem), c.text + (" " + problem));
        EXPECT_FALSE(second.IsHeld()) << "a refused start keeps no lock";
        // The running server keeps its lock.
        NamedMutex again;
        EXPECT_EQ(again.Create(MutexNameOf(c.runningIsService), locks.Path()), NamedMutex::Result::AlreadyHeld);
    }
}

// A lock file that another user planted (here: something that is no regular file, at the own mode's
// name or at the other mode's) ends the start with what it is, never as a running server; the start
// keeps no lock.
TEST(InstanceLock, AnUnusableLockFileIsReportedAsWhatItIsNotAsARunningServer) {
    for (const bool service : {false, true}) {
        for (const bool ownName : {true, false}) {
            SCOPED_TRACE(std::string(service ? "service" : "desktop") + (ownName ? ", own lock" : ", other lock"));
            TempFolder locks;
            const std::string planted = NamedMutex::LockPath(locks.Path(), MutexNameOf(ownName ? service : !service));
            ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
            NamedMutex own;
            std::string problem;
            EXPECT_EQ(TakeInstanceLock(service, locks.Path(), own, problem), EInstanceCheck::LockUnusable);
            EXPECT_FALSE(own.IsHeld());
            const std::string expected =
                "The lock file \"" + planted + "\" is a pipe, not a regular file; it belongs to ";
            EXPECT_EQ(problem.rfind(expected, 0), 0u) << problem;
            const std::string text = InstanceRefusalText(EInstanceCheck::LockUnusable, problem);
            EXPECT_EQ(text, "The server cannot take its one-instance lock. " + problem);
            EXPECT_EQ(text.find("Only one instance"), std::string::npos) << text;
            // The own mode's lock is free again for whoever comes once the name is cleared.
            if (!ownName) {
                NamedMutex again;
                EXPECT_EQ(again.Create(MutexNameOf(service), locks.Path()), NamedMutex::Result::Acquired);
            }
        }
    }
}

// The probe of the other mode's lock is let go at once: the other mode's lock stays free for whoever
// comes next, and the start keeps only its own.
TEST(InstanceLock, TheProbeLeavesNoLockOfTheOtherModeBehind) {
    for (const bool service : {false, true}) {
        SCOPED_TRACE(service ? "service" : "desktop");
        TempFolder locks;
        NamedMutex own;
        std::string problem;
        ASSERT_EQ(TakeInstanceLock(service, locks.Path(), own, problem), EInstanceCheck::Acquired);
        EXPECT_EQ(InstanceRefusalText(EInstanceCheck::Acquired), "");
        EXPECT_TRUE(own.IsHeld());
        NamedMutex other;
        EXPECT_EQ(other.Create(MutexNameOf(!service), locks.Path()), NamedMutex::Result::Acquired);
        NamedMutex same;
        EXPECT_EQ(same.Create(MutexNameOf(service), locks.Path()), NamedMutex::Result::AlreadyHeld);
    }
}

// A second service start ends silently and leaves the running server's daily log alone: neither the
// refusal nor its shut-down line reaches it; both go to the standard error.
TEST(InstanceLock, ARefusedServiceStartWritesNothingIntoTheRunningServersLog) {
    for (const bool runningIsService : {true, false}) {
        SCOPED_TRACE(runningIsService ? "running service" : "running desktop");
        TempFolder locks;
        InTempCurrentFolder folder;
        NamedMutex running;
        std::string problem;
        ASSERT_EQ(TakeInstanceLock(runningIsService, locks.Path(), running, problem), EInstanceCheck::Acquired);

        CVRMBrackmooreIP_Card50App second(locks.Path());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(second.InitInstance("quenfold /started_as_service"));
        second.ExitInstance();
        const std::string errors = testing::internal::GetCapturedStderr();
        SetAppMode(SAppMode{});
        ASSERT_TRUE(GetLog().Flush(10000));

        EXPECT_NE(errors.find(std::string(kWithoutService) + " The lock file \""), std::string::npos) << errors;
        EXPECT_NE(errors.find(" is held by process " + std::to_string(::getpid())), std::string::npos) << errors;
        EXPECT_NE(errors.find("Server Shutdown . . ."), std::string::npos) << errors;
        for (const auto& entry : std::filesystem::directory_iterator(folder.LogFolder())) {
            ADD_FAILURE() << "the refused start wrote " << entry.path() << " ("
                          << std::filesystem::file_size(entry.path()) << " bytes)";
        }
    }
}
