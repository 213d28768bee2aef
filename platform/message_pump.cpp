#include "platform/message_pump.h"

namespace platform {

namespace {
thread_local MessagePump* t_pump = nullptr;
}

void InstallMessagePump(MessagePump* pump) { t_pump = pump; }

int WaitWithMessagePump(const std::vector<Event*>& events) {
    if (t_pump) return t_pump->WaitForAny(events);
    const int index = WaitAny(events, WAIT_INFINITE);
    return index >= 0 ? index : -1;
}

}  // namespace platform
