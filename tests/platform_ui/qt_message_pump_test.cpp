#include "platform/thread.h"
#include "platform/ui/qt_message_pump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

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
