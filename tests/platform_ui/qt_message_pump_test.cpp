#include "platform/ui/qt_message_pump.h"
#include "platform/ui/ui_call_queue.h"
#include "platform/thread.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using platform::Event;
using platform::WaitWithMessagePump;

namespace {

class MessagePumpTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "test";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    platform::QtMessagePump pump;
};

}  // namespace

TEST_F(MessagePumpTest, QueuedMessagesAreHandledBeforeASignalledEventEndsTheWait) {
    Event a, b;
    b.Set();
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    EXPECT_EQ(WaitWithMessagePump({&a, &b}), 1);
    EXPECT_TRUE(handled);
}

TEST_F(MessagePumpTest, TheLowerIndexWinsWhenTwoAreSignalled) {
    Event a, b(Event::ResetMode::Manual);
    a.Set();
    b.Set();
    EXPECT_EQ(WaitWithMessagePump({&a, &b}), 0);
    EXPECT_EQ(WaitWithMessagePump({&a, &b}), 1);
}

TEST_F(MessagePumpTest, MessagesFlowWhileWaitingAndTheWaitEndsWhenAnotherThreadSignals) {
    Event done;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    platform::Thread worker;
    ASSERT_TRUE(worker.Create([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        done.Set();
    }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitWithMessagePump({&done}), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(ticks, 5) << "the timer kept firing during the wait";
    EXPECT_LT(waited, std::chrono::milliseconds(2000));
    EXPECT_TRUE(worker.Join(5000));
}

// Quitting acts on a running application, so these waits run inside its event loop.
TEST_F(MessagePumpTest, QuittingTheApplicationDuringTheWaitGivesMinusOne) {
    Event never;
    int result = -5;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(20, [] { QCoreApplication::quit(); });
        result = WaitWithMessagePump({&never});
    });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });  // a hung wait fails instead of hanging
    QCoreApplication::exec();
    EXPECT_EQ(result, -1);
}

TEST_F(MessagePumpTest, AQuitBeforeTheWaitGivesMinusOne) {
    Event never;
    int result = -5;
    QTimer::singleShot(0, [&] {
        QCoreApplication::quit();
        result = WaitWithMessagePump({&never});
    });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });
    QCoreApplication::exec();
    EXPECT_EQ(result, -1);
}

TEST_F(MessagePumpTest, OtherThreadsWaitPlainly) {
    Event e;
    std::atomic<int> result{-5};
    platform::Thread worker;
    ASSERT_TRUE(worker.Create([&] { result = WaitWithMessagePump({&e}); }));
    e.Set();
    EXPECT_TRUE(worker.Join(5000));
    EXPECT_EQ(result, 0);
}

// An event without its descriptor (the process ran out of them) can never end the wait: the pumped
// wait and the plain one fail at once with WAIT_FAILED_RESULT, never taken for a quit (-1). The
// child is stopped by an alarm should the wait hang.
TEST_F(MessagePumpTest, AnEventWithoutDescriptorFailsTheWaitAtOnce) {
    EXPECT_EXIT(
        {
            ::alarm(20);
            // A quit that would end a hung pumped wait, so that the result tells a quit from a failure.
            QTimer::singleShot(3000, [] { QCoreApplication::quit(); });
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            std::vector<platform::UniqueFd> filler;
            filler.reserve(64);
            for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) filler.emplace_back(fd);
            Event invalid;
            if (invalid.IsValid()) std::_Exit(4);
            // Descriptors back for everything else (the sanitizers' own checks need some); the event
            // stays without one.
            filler.clear();
            const auto before = std::chrono::steady_clock::now();
            const int pumped = WaitWithMessagePump({&invalid});
            std::atomic<int> plain{-5};
            std::thread other([&] { plain = WaitWithMessagePump({&invalid}); });
            other.join();
            const bool ok = pumped == platform::WAIT_FAILED_RESULT && plain == platform::WAIT_FAILED_RESULT &&
                            std::chrono::steady_clock::now() - before < std::chrono::milliseconds(2000);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Calls posted by another thread run on the queue's thread, in the order posted, inside a wait with
// the message pump; the values they carry arrive whole.
TEST_F(MessagePumpTest, UiCallQueueCallsOfAnotherThreadRunOnTheOwnersThreadInOrder) {
    platform::UiCallQueue queue;
    const std::thread::id owner = std::this_thread::get_id();
    std::vector<int> ran;  // the owner's thread only
    bool allOnOwner = true;
    Event last(Event::ResetMode::Manual);
    std::thread poster([&, target = queue.Target()] {
        for (int i = 0; i < 100; ++i) {
            auto value = std::make_unique<int>(i);
            EXPECT_TRUE(target->Post([&, value = std::shared_ptr<int>(std::move(value))] {
                allOnOwner = allOnOwner && std::this_thread::get_id() == owner;
                ran.push_back(*value);
                if (ran.size() == 100) last.Set();
            }));
        }
    });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(3); });  // a lost call fails instead of hanging
    EXPECT_EQ(platform::WaitWithMessagePump({&last}), 0);
    poster.join();
    ASSERT_EQ(ran.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnOwner);
}

// Calls still queued when the queue goes are destroyed without running, and a post afterwards is
// refused: what a call holds is let go either way.
TEST_F(MessagePumpTest, UiCallQueueCallsOfAQueueThatIsGoneNeverRun) {
    auto queue = std::make_unique<platform::UiCallQueue>();
    const std::shared_ptr<platform::UiCallTarget> target = queue->Target();
    bool ran = false;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    EXPECT_TRUE(target->Post([&ran, held] { ran = true; }));
    held.reset();
    queue.reset();
    EXPECT_TRUE(watch.expired()) << "the queued call was let go";
    auto late = std::make_shared<int>(2);
    watch = late;
    EXPECT_FALSE(target->Post([&ran, late] { ran = true; }));
    late.reset();
    EXPECT_TRUE(watch.expired()) << "the refused call was let go";
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}
