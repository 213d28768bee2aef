#include "processor/transaction_threads.h"

#include <functional>
#include <map>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

CTransactionThreads::CTransactionThreads(int maxThreads, std::chrono::milliseconds idleEnd, Seams seams)
    : m_state(maxThreads, idleEnd, std::move(seams)) {}

CTransactionThreads::~CTransactionThreads() {
    Stop();
    const std::lock_guard guard(m_threadsLock);
    for (auto& [id, thread] : m_threads) thread.join();
    m_threads.clear();
}

bool CTransactionThreads::Run(std::function<void()> body) {
    State& state = m_state;
    {
        std::lock_guard lock(state.m_lock);
        if (state.m_bStopping) return false;
        // A waiting thread for every body queued so far and this one, or no room for a new thread: the
        // body waits in the queue for the next free thread. A thread leaves the count only in the same
        // step as it decides to end, so every thread counted here takes a queued body before it ends.
        if (state.m_nWaiting > static_cast<int>(state.m_bodies.size()) || state.m_nThreads >= state.m_nMax) {
            state.m_bodies.push_back(std::move(body));
            state.m_cvWork.notify_one();
            return true;
        }
        ++state.m_nThreads;
    }
    const std::lock_guard guard(m_threadsLock);
    const bool started = StartThread(std::move(body));
    if (!started) {
        {
            std::lock_guard lock(state.m_lock);
            --state.m_nThreads;
        }
        state.m_cvChanged.notify_all();
    }
    // After the start, so that the new body does not wait for the ended threads' exits.
    JoinEnded();
    return started;
}

bool CTransactionThreads::StartThread(std::function<void()> body) {
    try {
        // The map's node is made before the thread: once the thread runs, recording it cannot fail
        // (a std::thread destroyed while joinable ends the process).
        std::map<std::thread::id, std::thread> spare;
        spare.try_emplace(std::thread::id{});
        auto node = spare.extract(spare.begin());
        if (m_state.m_seams.m_beforeNewThread) m_state.m_seams.m_beforeNewThread();
        node.mapped() = std::thread(RunThread, std::ref(m_state), std::move(body));
        node.key() = node.mapped().get_id();
        // The id of a thread not yet joined is unique among the map's, so the node always goes in.
        m_threads.insert(std::move(node));
        return true;
    } catch (const std::system_error&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CTransactionThreads::JoinEnded() {
    std::vector<std::thread::id> ended;
    {
        std::lock_guard lock(m_state.m_lock);
        ended.swap(m_state.m_ended);
    }
    // Each of these has recorded its end under the lock; joining waits only for the rest of its exit.
    for (const std::thread::id id : ended) {
        const auto found = m_threads.find(id);
        if (found == m_threads.end()) continue;
        found->second.join();
        m_threads.erase(found);
    }
}

void CTransactionThreads::RunThread(State& state, std::function<void()> body) {
    for (;;) {
        body();
        // What the body holds goes before the thread waits, as it would at a thread's end.
        body = nullptr;
        std::unique_lock lock(state.m_lock);
        ++state.m_nWaiting;
        state.m_cvChanged.notify_all();
        state.m_cvWork.wait_for(lock, state.m_idleEnd, [&] { return state.m_bStopping || !state.m_bodies.empty(); });
        --state.m_nWaiting;
        if (state.m_bodies.empty()) {
            // The decision to end, the lower count and the record for the join are one step under the
            // lock: a Run before it queued a body that this thread has just taken instead, and a Run
            // after it sees the thread gone and starts a new one.
            --state.m_nThreads;
            state.m_ended.push_back(std::this_thread::get_id());
            break;
        }
        body = std::move(state.m_bodies.front());
        state.m_bodies.pop_front();
    }
    state.m_cvChanged.notify_all();
    if (state.m_seams.m_onIdleEnd) state.m_seams.m_onIdleEnd();
}

void CTransactionThreads::Stop() {
    State& state = m_state;
    {
        std::lock_guard lock(state.m_lock);
        state.m_bStopping = true;
    }
    state.m_cvWork.notify_all();
}

int CTransactionThreads::ThreadCount() const {
    std::lock_guard lock(m_state.m_lock);
    return m_state.m_nThreads;
}

bool CTransactionThreads::WaitForThreads(int maxAlive, int minWaiting, int timeoutMs) const {
    const State& state = m_state;
    std::unique_lock lock(state.m_lock);
    return state.m_cvChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return state.m_nThreads <= maxAlive && state.m_nWaiting >= minWaiting;
    });
}
