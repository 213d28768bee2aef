#include "platform/service_notify.h"

#include <systemd/sd-daemon.h>

namespace platform {

bool NotifyServiceManager(ServiceState state) {
    const char* message = state == ServiceState::Ready ? "READY=1" : "STOPPING=1";
    // The socket's name stays in the environment: a later state (a second start of the interfaces,
    // the stop) goes to the same manager.
    return sd_notify(0, message) >= 0;
}

}  // namespace platform
