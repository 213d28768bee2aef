#pragma once
// Tells the service manager (systemd) how the service stands: ready once its interfaces are up,
// stopping once a stop has begun. Only a process that the manager started with a notification
// socket (NOTIFY_SOCKET) reports anything; for every other process these calls do nothing.

namespace platform {

enum class ServiceState {
    Ready,     // the client interface accepts connections
    Stopping,  // the stop in order has begun
};

// Sends the state to the manager. True when it was sent or when no manager listens; false when the
// manager's socket is named but the message could not be sent (nothing else depends on it).
[[nodiscard]] bool NotifyServiceManager(ServiceState state);

}  // namespace platform
