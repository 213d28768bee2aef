#include "platform/event.h"
#include "platform/steady_clock.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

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
    EXPECT_TRUE(t.Join());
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
