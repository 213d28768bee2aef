#include "processor/transaction_threads.h"

#include <system_error>
#include <thread>
#include <utility>

CTransactionThreads::CTransactionThreads(int maxThreads, std::chrono::milliseconds idleEnd)
    : m_pState(std::make_shared<State>(maxThreads, idleEnd)) {}

CTransactionThreads::~CTransactionThreads() { Stop(); }

bool CTransactionThreads::Run(std::function<void()> body) {
    State& state = *m_pState;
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
    try {
        std::thread(RunThread, m_pState, std::move(body)).detach();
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

void CTransactionThreads::RunThread(const std::shared_ptr<State>& shared, std::function<void()> body) {
    // The thread holds its own reference: the set may be destroyed while it runs.
    const std::shared_ptr<State> keep = shared;
    State& state = *keep;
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
    }
    state.m_cvChanged.notify_all();
}

void CTransactionThreads::Stop() {
    State& state = *m_pState;
    {
        std::lock_guard lock(state.m_lock);
        state.m_bStopping = true;
    }
    state.m_cvWork.notify_all();
}

int CTransactionThreads::ThreadCount() const {
    std::lock_guard lock(m_pState->m_lock);
    return m_pState->m_nThreads;
}

bool CTransactionThreads::WaitForThreads(int maxAlive, int minWaiting, int timeoutMs) const {
    State& state = *m_pState;
    std::unique_lock lock(state.m_lock);
    return state.m_cvChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return state.m_nThreads <= maxAlive && state.m_nWaiting >= minWaiting;
    });
}
