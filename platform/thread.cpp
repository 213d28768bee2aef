#include "platform/thread.h"

#include <system_error>

namespace platform {

void Thread::Gate::Open() {
    {
        std::lock_guard hold(lock);
        open = true;
    }
    opened.notify_all();
}

void Thread::Gate::WaitOpen() {
    std::unique_lock hold(lock);
    opened.wait(hold, [this] { return open; });
}

Thread::~Thread() {
    if (thread_.joinable()) {
        Resume();
        thread_.join();
    }
}

bool Thread::Create(std::function<void()> body, bool suspended) {
    if (thread_.joinable()) return false;
    // An idle gate (one that Finished handed out before) is kept, so its event stays the thread's.
    if (!gate_ || gate_->started) gate_ = std::make_shared<Gate>();
    // Without its finished event the thread could not be joined with a time limit.
    if (!gate_->finished.IsValid()) return false;
    {
        // A Resume before this Create opened nothing of this thread's.
        std::lock_guard hold(gate_->lock);
        gate_->open = !suspended;
    }
    try {
        thread_ = std::thread([gate = gate_, body = std::move(body)] {
            gate->WaitOpen();
            body();
            gate->finished.Set();
        });
    } catch (const std::system_error&) {
        return false;
    }
    gate_->started = true;
    return true;
}

void Thread::Resume() {
    if (gate_) gate_->Open();
}

bool Thread::Join(int timeoutMs) {
    if (!thread_.joinable()) return true;
    if (!gate_->finished.Wait(timeoutMs)) return false;
    thread_.join();
    return true;
}

void Thread::Join() {
    // std::thread's own join waits for the end and has nothing to fail on for a thread of our own.
    if (thread_.joinable()) thread_.join();
}

void Thread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

Event& Thread::Finished() {
    if (!gate_) gate_ = std::make_shared<Gate>();
    return gate_->finished;
}

}  // namespace platform
