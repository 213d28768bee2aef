#pragma once
// A bounded set of reusable threads for the transactions: each body runs alone on one thread, from its
// start to its end, and a thread whose body has ended waits for the next one instead of ending, which
// spares a thread's creation and end per transaction. A body given while no thread waits gets a new
// thread, up to the set's maximum; at the maximum it waits, first in first out, for the next thread
// whose body ends (the caller bounds the bodies it gives to the maximum, so the wait is only the end of
// a body that has already reported its outcome). A thread that waits kIdleEnd without a body ends.
//
// The set owns its threads and its destruction waits for every one of them to end: Stop wakes every
// waiting thread, which ends, and a busy one ends after its body. No thread outlives the set, so none
// is still ending (and running its libraries' per-thread clean-up) while the process exits and tears
// those libraries down: OpenSSL's, which every transaction thread uses, crashes then. A thread that
// ends by itself (idle) is joined by the next Run or by the destruction.
//
// Lock rule: State::m_lock guards every member of State below it; m_threadsLock guards m_threads and is
// never taken by the threads themselves, so a join may wait under it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class CTransactionThreads {
public:
    // How long a thread without a body waits before it ends: far longer than the gaps between a busy
    // server's transactions, short enough that the threads of a burst are gone soon after it.
    static constexpr std::chrono::milliseconds kIdleEnd{1000};

    // Points where a test holds or fails the set; the server gives none.
    struct Seams {
        // Runs on a thread that ends for want of a body, once its end is recorded, before it returns.
        std::function<void()> m_onIdleEnd;
        // Runs in Run just before a new thread is made; what it throws stands for the system's refusal.
        std::function<void()> m_beforeNewThread;
    };

    explicit CTransactionThreads(int maxThreads, std::chrono::milliseconds idleEnd = kIdleEnd, Seams seams = {});
    // Stops the set and waits for every thread to end (busy ones after their bodies).
    ~CTransactionThreads();
    CTransactionThreads(const CTransactionThreads&) = delete;
    CTransactionThreads& operator=(const CTransactionThreads&) = delete;

    // Runs the body on a waiting thread, else on a new one, else (at the maximum) on the next thread
    // that is done; false, with the body dropped, once stopped or when the system gives no thread.
    // A body accepted always runs: no thread ends while one waits in the queue. Called from one thread
    // at a time (the dispatcher): a failed start gives back a place that another caller's queued body
    // may have counted on.
    [[nodiscard]] bool Run(std::function<void()> body);
    // From now on Run refuses; waiting threads end at once, busy ones after their bodies (and after any
    // body that waited for them).
    void Stop();
    // Threads alive (busy or waiting) now.
    int ThreadCount() const;
    // Waits up to timeoutMs until at most maxAlive threads are alive and at least minWaiting of them
    // wait for a body; false on time-out.
    [[nodiscard]] bool WaitForThreads(int maxAlive, int minWaiting, int timeoutMs) const;

private:
    struct State {
        State(int max, std::chrono::milliseconds idle, Seams seams)
            : m_nMax(max), m_idleEnd(idle), m_seams(std::move(seams)) {}
        const int m_nMax;
        const std::chrono::milliseconds m_idleEnd;
        const Seams m_seams;
        mutable std::mutex m_lock;
        // Notified when a body is queued or at stop (waiting threads wait on it).
        std::condition_variable m_cvWork;
        // Notified when a thread starts to wait for a body or ends.
        mutable std::condition_variable m_cvChanged;
        std::deque<std::function<void()>> m_bodies;  // given, not yet taken by a thread
        int m_nThreads = 0;                          // alive: busy or waiting
        int m_nWaiting = 0;                          // waiting for a body
        bool m_bStopping = false;
        std::vector<std::thread::id> m_ended;        // threads that have left their loop, not yet joined
    };
    static void RunThread(State& state, std::function<void()> body);
    // Starts a thread on the body and records it in m_threads; false, with the body dropped, when the
    // system gives no thread or no memory for it. Called with m_threadsLock held.
    [[nodiscard]] bool StartThread(std::function<void()> body);
    // Joins the threads that have ended by themselves. Called with m_threadsLock held.
    void JoinEnded();

    State m_state;
    std::mutex m_threadsLock;
    std::map<std::thread::id, std::thread> m_threads;  // every thread started and not yet joined
};
