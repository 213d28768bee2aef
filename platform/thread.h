#pragma once
// A thread that can be created held at a start gate ("created suspended") and joined with a time limit.

#include "platform/event.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
    // refuses a new thread or its finished event (nothing runs then), or a thread was created already.
    [[nodiscard]] bool Create(std::function<void()> body, bool suspended = false);
    // Opens the start gate of a suspended thread; the body runs only once the gate is open.
    void Resume();
    // Waits up to the time-out for the thread to end (negative: no limit); true when it ended (or none
    // was started). False also when the wait itself failed: the thread may still be running then.
    [[nodiscard]] bool Join(int timeoutMs);
    // Waits without limit for the thread to end (nothing, when none was started).
    void Join();
    // Lets a thread that did not end in time run on by itself.
    void Detach();
    bool IsStarted() const { return thread_.joinable(); }
    // The event that is set when the thread's body has returned. Before a thread is created it is an
    // event that is not set (made on first use; a wait on it times out, or fails at once should it have
    // no descriptor), and the thread that Create then starts sets that same event. A Create after an
    // earlier thread gives the new thread a new event.
    Event& Finished();

private:
    // The start gate is a condition variable rather than an event: its wait cannot fail, so the body
    // never runs before Resume (nor is it skipped) whatever the process runs short of.
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;  // guarded by lock
        // Whether a thread was started on this gate; read and written only by the Thread's owner.
        bool started = false;
        Event finished{Event::ResetMode::Manual};
        void Open();
        void WaitOpen();
    };
    // The gate of the thread started last, or an idle gate that no thread has used yet; null before
    // either. Shared with the running thread, which sets its finished event.
    std::shared_ptr<Gate> gate_;
    std::thread thread_;
};

}  // namespace platform
