// The reusable transaction threads: reuse, each body alone on its thread, the maximum, the idle end,
// a body given while threads end, a thread the system refuses, a stop with busy threads, and no
// thread left ending when the process exits.

#include "processor/transaction_threads.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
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

namespace {

// Holds every thread that ends for want of a body at the set's idle-end seam until released (or
// until kWaitMs have passed, so that a failing test never hangs).
class HoldAtEnd {
public:
    std::function<void()> Seam() {
        return [this] {
            std::unique_lock lock(m_lock);
            ++m_held;
            m_cv.notify_all();
            m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_released; });
        };
    }
    bool WaitHeld(int n) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_held >= n; });
    }
    void Release() {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_held = 0;
    bool m_released = false;
};

// Counts the runs of a body and lets a test wait for them.
class Runs {
public:
    std::function<void()> Body() {
        return [this] {
            std::lock_guard lock(m_lock);
            ++m_count;
            m_cv.notify_all();
        };
    }
    bool WaitFor(int n, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_lock);
        return m_cv.wait_for(lock, limit, [&] { return m_count >= n; });
    }
    int Count() {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_count = 0;
};

}  // namespace

TEST(TransactionThreads, ABodyGivenWhileEveryThreadEndsRunsAtOnce) {
    for (const int max : {1, 2}) {
        SCOPED_TRACE(max);
        HoldAtEnd hold;
        Runs runs;
        {
            CTransactionThreads threads(max, 20ms, {hold.Seam(), {}});
            // The maximum of threads, each with a body; then each ends for want of the next.
            Gate gate;
            for (int i = 0; i < max; ++i) ASSERT_TRUE(threads.Run(gate.Body()));
            ASSERT_TRUE(gate.WaitStarted(max));
            gate.Open();
            ASSERT_TRUE(gate.WaitFinished(max));
            ASSERT_TRUE(hold.WaitHeld(max)) << "the threads did not end after their idle time";

            // Given while every thread is held at its end (Run may reap the held threads, so it runs
            // aside).
            std::atomic<bool> accepted{false};
            std::thread giver([&] { accepted = threads.Run(runs.Body()); });
            EXPECT_TRUE(runs.WaitFor(1, 100ms)) << "a body given while the threads ended did not run within 100 ms";
            hold.Release();
            giver.join();
            EXPECT_TRUE(accepted);
        }
        EXPECT_EQ(runs.Count(), 1) << "the set's end dropped a body it had accepted";
    }
}

TEST(TransactionThreads, BodiesGivenAroundTheIdleEndAllRunPromptly) {
    // A very short idle end, so that bodies keep arriving just as threads decide to end.
    constexpr int kBodies = 300;
    for (const int max : {1, 2}) {
        SCOPED_TRACE(max);
        Runs runs;
        int accepted = 0;
        {
            CTransactionThreads threads(max, 1ms);
            for (int i = 0; i < kBodies; ++i) {
                if (threads.Run(runs.Body())) ++accepted;
                ASSERT_TRUE(runs.WaitFor(accepted, 100ms)) << "body " << i << " did not run within 100 ms";
                std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * (i % 5)));
            }
        }
        EXPECT_EQ(accepted, kBodies);
        EXPECT_EQ(runs.Count(), accepted);
    }
}

TEST(TransactionThreads, AThreadTheSystemRefusesIsAFalseRunAndTheSetGoesOn) {
    struct Refusal {
        const char* name;
        std::function<void()> raise;
    };
    const Refusal refusals[] = {
        {"NoMemory", [] { throw std::bad_alloc(); }},
        {"NoThread", [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); }},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        std::atomic<int> tries{0};
        CTransactionThreads::Seams seams;
        seams.m_beforeNewThread = [&] {
            if (tries++ == 0) refusal.raise();
        };
        CTransactionThreads threads(2, 20ms, seams);
        Runs runs;
        bool first = true;
        EXPECT_NO_THROW(first = threads.Run(runs.Body()));
        EXPECT_FALSE(first);
        EXPECT_EQ(threads.ThreadCount(), 0) << "a thread that never started is still counted";
        // The next body gets a thread.
        ASSERT_TRUE(threads.Run(runs.Body()));
        EXPECT_TRUE(runs.WaitFor(1, std::chrono::milliseconds(kWaitMs)));
        EXPECT_EQ(runs.Count(), 1);
    }
}
