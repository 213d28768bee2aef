#pragma once
// A thread that can be created held at a start gate ("created suspended") and joined with a time limit.

#include "platform/event.h"

#include <functional>
#include <memory>
#include <thread>

namespace platform {

class Thread {
public:
    Thread() = default;
    // Waits for a thread that was started and not detached.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Creates the thread; with suspended it waits at its gate until Resume. False when the system
    // refuses a new thread or the descriptors of its gate (nothing runs then).
    bool Create(std::function<void()> body, bool suspended = false);
    // Opens the start gate of a suspended thread.
    void Resume();
    // Waits up to the time-out for the thread to end (negative: no limit); true when it ended.
    bool Join(int timeoutMs = WAIT_INFINITE);
    // Lets a thread that did not end in time run on by itself.
    void Detach();
    bool IsStarted() const { return thread_.joinable(); }
    // The event that is set when the thread's body has returned.
    Event& Finished();

private:
    struct Gate {
        Event open{Event::ResetMode::Manual};
        Event finished{Event::ResetMode::Manual};
    };
    std::shared_ptr<Gate> gate_;
    std::thread thread_;
};

}  // namespace platform
