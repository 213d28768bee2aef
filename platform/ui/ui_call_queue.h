#pragma once
// Calls handed from any thread to the thread that owns the queue (the user-interface thread), which
// runs them from its event loop, also inside a wait with the message pump. The calls themselves pass
// through a std::mutex, so ThreadSanitizer sees every hand-off; only a data-less wake-up event goes
// through Qt, whose own synchronisation is invisible to it.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QObject;

namespace platform {

// What the posting threads hold: it outlives the queue, and refuses calls once the queue is gone.
class UiCallTarget {
public:
    // Any thread: queues the call to run on the owner's thread. False once the queue is gone (the
    // call is then destroyed without running).
    bool Post(std::function<void()> call);

private:
    friend class UiCallQueue;
    // The QObject on the owner's thread that the wake-up events are posted to.
    class Receiver;
    // Runs the calls queued so far; on the owner's thread.
    void RunQueued();

    std::mutex m_Lock;
    // Guarded by m_Lock. The receiver of the wake-up events, null once the queue is gone.
    QObject* m_pReceiver = nullptr;
    // Guarded by m_Lock. The calls not run yet; a wake-up event is on its way whenever it is not empty.
    std::vector<std::function<void()>> m_Calls;
};

class UiCallQueue {
public:
    // On the thread that runs the calls; it must run a Qt event loop (or the message pump's wait).
    UiCallQueue();
    // On the same thread. Calls not run yet are destroyed without running, and later posts fail.
    ~UiCallQueue();
    UiCallQueue(const UiCallQueue&) = delete;
    UiCallQueue& operator=(const UiCallQueue&) = delete;

    const std::shared_ptr<UiCallTarget>& Target() const { return m_pTarget; }

private:
    std::shared_ptr<UiCallTarget> m_pTarget;
    std::unique_ptr<QObject> m_pReceiver;
};

}  // namespace platform
