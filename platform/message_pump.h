#pragma once
// Waiting for worker threads and events without freezing the windows: on the thread that installed
// a message pump (the user-interface thread) the wait keeps that thread's window messages flowing;
// on every other thread it is a plain wait on the events.

#include "platform/event.h"

#include <vector>

namespace platform {

class MessagePump {
public:
    virtual ~MessagePump() = default;
    // Waits until one of the events is signalled, handling window messages meanwhile; returns the
    // lowest signalled index, or -1 when the application quits during the wait.
    virtual int WaitForAny(const std::vector<Event*>& events) = 0;
};

// Installs the pump for the calling thread (null removes it). The pump must outlive its use.
void InstallMessagePump(MessagePump* pump);

// The index of the event that ended the wait (lowest index first), or -1 when the application quit
// (or the wait itself failed).
int WaitWithMessagePump(const std::vector<Event*>& events);

}  // namespace platform
