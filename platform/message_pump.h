#pragma once
// Waiting for worker threads and events without freezing the windows: on the thread that installed
// a message pump (the user-interface thread) the wait keeps that thread's window messages flowing;
// on every other thread it is a plain wait on the events.

#include "platform/event.h"

#include <vector>

namespace platform {

// The application quit during a wait with the message pump.
inline constexpr int PUMP_QUIT_RESULT = -1;

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Waits until one of the events is signalled, handling window messages meanwhile; returns the
    // lowest signalled index, PUMP_QUIT_RESULT when the application quits during the wait, or
    // WAIT_FAILED_RESULT when an event is not valid or the wait on the events fails.
    [[nodiscard]] virtual int WaitForAny(const std::vector<Event*>& events) = 0;
};

// Installs the pump for the calling thread (null removes it). The pump must outlive its use.
void InstallMessagePump(MessagePump* pump);

// The index of the event that ended the wait (lowest index first), PUMP_QUIT_RESULT when the
// application quit, or WAIT_FAILED_RESULT when an event is not valid or the wait itself failed (never
// taken for a quit, nor for a time-out: the wait has none).
[[nodiscard]] int WaitWithMessagePump(const std::vector<Event*>& events);

}  // namespace platform
