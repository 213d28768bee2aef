// The reusable transaction threads: reuse, each body alone on its thread, the maximum, the idle end,
// a stop with busy threads, and no thread left ending when the process exits.

#include "processor/transaction_threads.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous bounds: the machine may be busy.
constexpr int kWaitMs = 10000;

// Bodies that hold at a gate until it opens, and report which thread ran them and how many ran at once.
class Gate {
public:
    std::function<void()> Body() {
        return [this] {
            std::unique_lock lock(m_lock);
            m_threads.insert(std::this_thread::get_id());
            ++m_started;
            m_nNow = m_nNow + 1;
            m_nMost = std::max(m_nMost, m_nNow);
            m_cv.notify_all();
            m_cv.wait(lock, [this] { return m_open; });
            --m_nNow;
            ++m_finished;
            m_cv.notify_all();
        };
    }
    void Open() {
        std::lock_guard lock(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    // Waits until n bodies have started (or finished); false on time-out.
    bool WaitStarted(int n) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_started >= n; });
    }
    bool WaitFinished(int n) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_finished >= n; });
    }
    int Started() {
        std::lock_guard lock(m_lock);
        return m_started;
    }
    int Most() {
        std::lock_guard lock(m_lock);
        return m_nMost;
    }
    std::size_t Threads() {
        std::lock_guard lock(m_lock);
        return m_threads.size();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_started = 0;
    int m_finished = 0;
    int m_nNow = 0;
    int m_nMost = 0;
    std::set<std::thread::id> m_threads;
};

}  // namespace

TEST(TransactionThreads, AThreadWhoseBodyEndedRunsTheNext) {
    CTransactionThreads threads(4);
    Gate gate;
    gate.Open();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(threads.Run(gate.Body()));
        ASSERT_TRUE(gate.WaitFinished(i + 1));
        // The thread has reported its body's end; it takes the next once it waits in the set again.
        ASSERT_TRUE(threads.WaitForThreads(1, 1, kWaitMs));
    }
    EXPECT_EQ(gate.Threads(), 1u);
    EXPECT_EQ(threads.ThreadCount(), 1);
}

TEST(TransactionThreads, BodiesRunSideBySideUpToTheMaximumAndTheRestWaitInOrder) {
    struct Case {
        int max;
        int bodies;
    };
    for (const Case c : {Case{8, 8}, Case{3, 7}, Case{1, 3}}) {
        CTransactionThreads threads(c.max);
        Gate gate;
        for (int i = 0; i < c.bodies; ++i) ASSERT_TRUE(threads.Run(gate.Body())) << c.max;
        const int atOnce = std::min(c.max, c.bodies);
        ASSERT_TRUE(gate.WaitStarted(atOnce)) << c.max;
        // The others wait for a thread: none beyond the maximum starts.
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(gate.Started(), atOnce) << c.max;
        EXPECT_EQ(threads.ThreadCount(), atOnce) << c.max;
        gate.Open();
        ASSERT_TRUE(gate.WaitFinished(c.bodies)) << c.max;
        EXPECT_EQ(gate.Most(), atOnce) << c.max;
        EXPECT_EQ(gate.Threads(), static_cast<std::size_t>(atOnce)) << c.max;
        EXPECT_LE(threads.ThreadCount(), c.max) << c.max;
    }
}

TEST(TransactionThreads, AThreadWithoutABodyEndsAfterTheIdleTime) {
    CTransactionThreads threads(4, 100ms);
    Gate gate;
    gate.Open();
    ASSERT_TRUE(threads.Run(gate.Body()));
    ASSERT_TRUE(threads.Run(gate.Body()));
    ASSERT_TRUE(gate.WaitFinished(2));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(threads.WaitForThreads(0, 0, kWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    // A body after that gets a new thread.
    ASSERT_TRUE(threads.Run(gate.Body()));
    ASSERT_TRUE(gate.WaitFinished(3));
}

TEST(TransactionThreads, StopEndsWaitingThreadsAtOnceAndBusyOnesAfterTheirBodies) {
    Gate gate;
    auto threads = std::make_unique<CTransactionThreads>(4);
    Gate quick;
    quick.Open();
    ASSERT_TRUE(threads->Run(quick.Body()));
    ASSERT_TRUE(quick.WaitFinished(1));
    ASSERT_TRUE(threads->WaitForThreads(1, 1, kWaitMs));  // one waiting thread
    ASSERT_TRUE(threads->Run(gate.Body()));                      // it takes this body
    ASSERT_TRUE(threads->Run(gate.Body()));                      // a new thread
    ASSERT_TRUE(gate.WaitStarted(2));
    EXPECT_EQ(threads->ThreadCount(), 2);

    threads->Stop();
    std::atomic<bool> ranAfterStop{false};
    EXPECT_FALSE(threads->Run([&] { ranAfterStop = true; }));
    EXPECT_TRUE(threads->WaitForThreads(2, 0, 0));
    // The set's end waits for its busy threads: it returns only after their bodies.
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        threads.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed);
    gate.Open();
    destroyer.join();
    EXPECT_TRUE(gate.WaitFinished(2));
    EXPECT_FALSE(ranAfterStop);
}

namespace {

// Runs bodies that use OpenSSL (so that each thread holds OpenSSL's per-thread state) on many threads,
// lets the threads wait for more, ends the set and exits at once, as the server does when it stops.
[[noreturn]] void UseOpenSslOnManyThreadsThenExit() {
    constexpr int kBodies = 64;
    std::atomic<int> random{0};
    {
        CTransactionThreads threads(kBodies);
        Gate gate;
        for (int i = 0; i < kBodies; ++i) {
            const bool started = threads.Run([&, body = gate.Body()] {
                unsigned char bytes[16];
                if (RAND_bytes(bytes, sizeof bytes) == 1) ++random;
                body();
            });
            if (!started) std::_Exit(2);
        }
        if (!gate.WaitStarted(kBodies)) std::_Exit(3);
        gate.Open();
        if (!gate.WaitFinished(kBodies) || !threads.WaitForThreads(kBodies, kBodies, kWaitMs)) std::_Exit(4);
    }
    // OpenSSL's clean-up runs in exit: no thread of the set may still be ending then.
    std::exit(random == kBodies ? 0 : 5);
}

}  // namespace

TEST(TransactionThreads, NoThreadIsLeftEndingWhenTheProcessExitsAfterTheSet) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Before the set waited for its threads, the exit crashed in most runs; a few runs make a slip show.
    for (int run = 0; run < 5; ++run) {
        EXPECT_EXIT(UseOpenSslOnManyThreadsThenExit(), ::testing::ExitedWithCode(0), "") << run;
    }
}

TEST(TransactionThreads, AStoppedSetHasNoThreadLeft) {
    CTransactionThreads threads(4);
    Gate gate;
    gate.Open();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(threads.Run(gate.Body()));
    ASSERT_TRUE(gate.WaitFinished(3));
    threads.Stop();
    EXPECT_TRUE(threads.WaitForThreads(0, 0, kWaitMs));
}
