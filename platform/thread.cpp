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
    gate_ = std::make_shared<Gate>();
    // Without its finished event the thread could not be joined with a time limit.
    if (!gate_->finished.IsValid()) {
        gate_.reset();
        return false;
    }
    if (!suspended) gate_->Open();
    try {
        thread_ = std::thread([gate = gate_, body = std::move(body)] {
            gate->WaitOpen();
            body();
            gate->finished.Set();
        });
    } catch (const std::system_error&) {
        gate_.reset();
        return false;
    }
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

Event& Thread::Finished() { return gate_->finished; }

}  // namespace platform
