#include "platform/event.h"
#include "platform/steady_clock.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

using platform::Event;
using platform::WaitAny;

TEST(Event, ManualEventStaysSetUntilReset) {
    Event e(Event::ResetMode::Manual);
    EXPECT_FALSE(e.IsSet());
    e.Set();
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoEventWakesOneWaitAndResets) {
    Event e(Event::ResetMode::Auto);
    e.Set();
    e.Set();  // two sets before a wait count once
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitAnyReturnsLowestSignalledIndexAndConsumesOnlyIt) {
    Event a(Event::ResetMode::Auto), b(Event::ResetMode::Auto), c(Event::ResetMode::Manual);
    b.Set();
    c.Set();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 1);
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 2);  // b was consumed, c is manual
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), 2);
    c.Reset();
    EXPECT_EQ(WaitAny({&a, &b, &c}, 0), platform::WAIT_TIMEOUT_RESULT);
}

TEST(Event, WaitTimesOutAfterItsBound) {
    Event e;
    auto start = platform::SteadyMs();
    EXPECT_FALSE(e.Wait(60));
    auto waited = platform::SteadyMs() - start;
    EXPECT_GE(waited, 60);
    EXPECT_LT(waited, 1000);
}

TEST(Event, WaitWakesAtOnceWhenAnotherThreadSets) {
    Event e;
    platform::Thread t;
    ASSERT_TRUE(t.Create([&] { e.Set(); }, true));
    auto start = platform::SteadyMs();
    t.Resume();
    EXPECT_TRUE(e.Wait(5000));
    EXPECT_LT(platform::SteadyMs() - start, 1000);
    EXPECT_TRUE(t.Join(5000));
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    platform::Thread t;
    ASSERT_TRUE(t.Create([&] { ran = true; }, true));
    EXPECT_FALSE(t.Join(50));
    EXPECT_FALSE(ran);
    t.Resume();
    EXPECT_TRUE(t.Join(5000));
    EXPECT_TRUE(ran);
}

// Before any thread is created the finished event exists and is not set; the thread created
// afterwards sets that same event when its body returns.
TEST(Thread, FinishedBeforeCreateIsUnsetAndBecomesTheCreatedThreadsEvent) {
    platform::Thread t;
    Event& finished = t.Finished();
    EXPECT_FALSE(finished.IsSet());
    EXPECT_FALSE(finished.Wait(0));
    EXPECT_TRUE(t.Join(0));
    ASSERT_TRUE(t.Create([] {}, true));
    EXPECT_EQ(&t.Finished(), &finished);
    EXPECT_FALSE(finished.IsSet());
    t.Resume();
    EXPECT_TRUE(finished.Wait(5000));
    EXPECT_TRUE(t.Join(5000));
}

// A Resume before Create opens nothing: the thread created suspended still waits for its own Resume.
TEST(Thread, ResumeBeforeCreateDoesNotOpenALaterSuspendedThread) {
    std::atomic<bool> ran{false};
    platform::Thread t;
    (void)t.Finished();  // makes the idle gate that Resume could otherwise open
    t.Resume();
    ASSERT_TRUE(t.Create([&] { ran = true; }, true));
    EXPECT_FALSE(t.Join(50));
    EXPECT_FALSE(ran);
    t.Resume();
    EXPECT_TRUE(t.Join(5000));
    EXPECT_TRUE(ran);
}

// A thread created again after the first one ended has a fresh finished event: it is not set until
// the second body returns.
TEST(Thread, ASecondThreadHasAnUnsetFinishedEvent) {
    platform::Thread t;
    ASSERT_TRUE(t.Create([] {}));
    EXPECT_TRUE(t.Join(5000));
    EXPECT_TRUE(t.Finished().IsSet());
    ASSERT_TRUE(t.Create([] {}, true));
    EXPECT_FALSE(t.Finished().IsSet());
    t.Resume();
    EXPECT_TRUE(t.Finished().Wait(5000));
    EXPECT_TRUE(t.Join(5000));
}

// With no descriptor left, an event is made invalid instead of ending the process, and a wait that
// includes it fails at once instead of waiting for a signal that can never come.
TEST(Event, WithoutDescriptorsAnEventIsInvalidAndItsWaitFailsAtOnce) {
    EXPECT_EXIT(
        {
            Event valid(Event::ResetMode::Manual);
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            // Take every descriptor that is left under a small limit.
            limit.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &limit);
            while (::dup(0) >= 0) {}
            Event invalid(Event::ResetMode::Auto, true);
            invalid.Set();
            const std::int64_t before = platform::SteadyMs();
            const bool ok = valid.IsValid() && !invalid.IsValid() && !invalid.IsSet() && !invalid.Wait(5000) &&
                            WaitAny({&valid, &invalid}, 5000) == platform::WAIT_FAILED_RESULT &&
                            platform::SteadyMs() - before < 1000;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(UniqueFd, ClosesItsDescriptorOnceAndHandsItOnWhenMoved) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const int readEnd = pipeFds[0];
    {
        platform::UniqueFd first(readEnd);
        platform::UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), readEnd);
        platform::UniqueFd third;
        third = std::move(second);
        EXPECT_TRUE(third);
        EXPECT_NE(::fcntl(readEnd, F_GETFD), -1) << "still open while owned";
    }
    EXPECT_EQ(::fcntl(readEnd, F_GETFD), -1) << "closed by its last owner";
    platform::UniqueFd writeEnd(pipeFds[1]);
    const int released = writeEnd.release();
    EXPECT_FALSE(writeEnd.valid());
    EXPECT_NE(::fcntl(released, F_GETFD), -1) << "released, not closed";
    writeEnd.reset(released);
}

// Without descriptors for its start gate a thread is refused instead of running unheld and unjoinable.
TEST(Thread, WithoutDescriptorsForItsGateNoThreadIsCreated) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' checks of the refused gate's release need descriptors themselves.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    EXPECT_EXIT(
        {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            setrlimit(RLIMIT_NOFILE, &limit);
            while (::dup(0) >= 0) {}
            std::atomic<bool> ran{false};
            platform::Thread thread;
            const bool created = thread.Create([&] { ran = true; }, true);
            const bool ok = !created && !thread.IsStarted() && thread.Join(0) && !ran;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
