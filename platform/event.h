#pragma once
// Kernel-style events on eventfd, so a waiter can poll them together with sockets.

#include "platform/unique_fd.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace platform {

class Event {
public:
    enum class ResetMode { Manual, Auto };

    // An event whose descriptor cannot be made (the process is out of descriptors) is not valid: it is
    // never signalled, and every wait that includes it fails at once. Whoever needs an event for a
    // connection or a transaction looks at IsValid and fails that one piece of work.
    explicit Event(ResetMode reset = ResetMode::Auto, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Signals the event. An auto-reset event wakes exactly one waiter and resets itself.
    void Set();
    // Clears a signalled event.
    void Reset();
    // Waits until the event is signalled or the time-out passes; true when signalled (false also for an
    // event that is not valid).
    // A negative time-out waits without limit. An auto-reset event is consumed by a successful wait.
    bool Wait(int timeoutMs);
    // True when the event is signalled; never consumes it.
    bool IsSet() const;

    [[nodiscard]] bool IsValid() const { return fd_.valid(); }
    bool IsManualReset() const { return reset_ == ResetMode::Manual; }
    // The descriptor that becomes readable while the event is signalled (for poll).
    int Descriptor() const { return fd_.get(); }

    // Takes the signal of an auto-reset event; for a manual event only tells whether it is set.
    bool TryConsume();

private:
    UniqueFd fd_;
    ResetMode reset_;
};

inline constexpr int WAIT_TIMEOUT_RESULT = -2;
inline constexpr int WAIT_FAILED_RESULT = -3;
inline constexpr int WAIT_INFINITE = -1;

// Waits until any of the events is signalled and returns the lowest index among the signalled ones,
// WAIT_TIMEOUT_RESULT, or WAIT_FAILED_RESULT when an event is not valid or the wait itself fails.
// A signalled auto-reset event that is returned is consumed.
int WaitAny(const std::vector<Event*>& events, int timeoutMs);

}  // namespace platform
