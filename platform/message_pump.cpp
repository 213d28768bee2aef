#include "platform/message_pump.h"

namespace platform {

namespace {
thread_local MessagePump* t_pump = nullptr;
}

void InstallMessagePump(MessagePump* pump) { t_pump = pump; }

int WaitWithMessagePump(const std::vector<Event*>& events) {
    if (t_pump) return t_pump->WaitForAny(events);
    // Without a time-out the wait ends only on an event or as WAIT_FAILED_RESULT.
    return WaitAny(events, WAIT_INFINITE);
}

}  // namespace platform
