#include "processor/transaction_threads.h"

#include <functional>
#include <system_error>
#include <thread>
#include <utility>

CTransactionThreads::CTransactionThreads(int maxThreads, std::chrono::milliseconds idleEnd)
    : m_state(maxThreads, idleEnd) {}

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
        // body waits in the queue for the next free thread.
        if (state.m_nWaiting > static_cast<int>(state.m_bodies.size()) || state.m_nThreads >= state.m_nMax) {
            state.m_bodies.push_back(std::move(body));
            state.m_cvWork.notify_one();
            return true;
        }
        ++state.m_nThreads;
    }
    const std::lock_guard guard(m_threadsLock);
    JoinEnded();
    try {
        std::thread thread(RunThread, std::ref(state), std::move(body));
        const std::thread::id id = thread.get_id();
        m_threads.emplace(id, std::move(thread));
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(state.m_lock);
            --state.m_nThreads;
        }
        state.m_cvChanged.notify_all();
        return false;
    }
    return true;
}

void CTransactionThreads::JoinEnded() {
    std::vector<std::thread::id> ended;
    {
        std::lock_guard lock(m_state.m_lock);
        ended.swap(m_state.m_ended);
    }
    // Each of these has done its last step with the set; joining waits only for the thread's own exit.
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
        if (state.m_bodies.empty()) break;
        body = std::move(state.m_bodies.front());
        state.m_bodies.pop_front();
    }
    {
        std::lock_guard lock(state.m_lock);
        --state.m_nThreads;
        state.m_ended.push_back(std::this_thread::get_id());
    }
    state.m_cvChanged.notify_all();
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
