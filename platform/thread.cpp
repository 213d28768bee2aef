#include "platform/thread.h"

#include <system_error>

namespace platform {

Thread::~Thread() {
    if (thread_.joinable()) {
        Resume();
        thread_.join();
    }
}

bool Thread::Create(std::function<void()> body, bool suspended) {
    if (thread_.joinable()) return false;
    gate_ = std::make_shared<Gate>();
    // Without its gate's events the thread could neither be released nor joined.
    if (!gate_->open.IsValid() || !gate_->finished.IsValid()) {
        gate_.reset();
        return false;
    }
    if (!suspended) gate_->open.Set();
    try {
        thread_ = std::thread([gate = gate_, body = std::move(body)] {
            gate->open.Wait(WAIT_INFINITE);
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
    if (gate_) gate_->open.Set();
}

bool Thread::Join(int timeoutMs) {
    if (!thread_.joinable()) return true;
    if (!gate_->finished.Wait(timeoutMs)) return false;
    thread_.join();
    return true;
}

void Thread::Detach() {
    if (thread_.joinable()) thread_.detach();
}

Event& Thread::Finished() { return gate_->finished; }

}  // namespace platform
