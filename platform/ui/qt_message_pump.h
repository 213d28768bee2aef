#pragma once
// The message pump of the user-interface thread: runs Qt's event loop while it waits, so windows keep
// painting and answering, and wakes as soon as one of the events is signalled.

#include "platform/message_pump.h"

namespace platform {

class QtMessagePump : public MessagePump {
public:
    // Installs itself for the calling thread; removes itself when destroyed.
    QtMessagePump();
    ~QtMessagePump() override;
    QtMessagePump(const QtMessagePump&) = delete;
    QtMessagePump& operator=(const QtMessagePump&) = delete;

    [[nodiscard]] int WaitForAny(const std::vector<Event*>& events) override;
};

}  // namespace platform
