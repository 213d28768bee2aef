#pragma once
// Notices from worker threads to the view. The view installs a sink when its window exists and clears
// it before the window goes; a notice posted while no sink is installed is dropped. Workers never
// touch a window: the sink only queues the notice for the user-interface thread.

#include <memory>
#include <string>

namespace platform {

// The first number of the application's own view notices.
inline constexpr int WM_APP = 0x8000;

// A transaction thread is about to send its request to the processor's host, and has its reply (or
// its send failed).
inline constexpr int WM_AUTH_REQUEST_SENT = WM_APP + 4;
inline constexpr int WM_AUTH_RESPONSE_RECEIVED = WM_APP + 5;

class INoticeSink {
public:
    virtual ~INoticeSink() = default;
    // Called on the posting thread; must not block on the user-interface thread.
    virtual void Post(int kind, const std::string& text) = 0;
};

// Installs the sink (null clears it). Safe from any thread; a post that is under way when the sink is
// cleared finishes on the sink it started with, which stays alive until then.
void InstallNoticeSink(std::shared_ptr<INoticeSink> sink);
void ClearNoticeSink();
// Hands the notice to the installed sink; false when none is installed (the notice is dropped).
bool PostNotice(int kind, const std::string& text = {});

}  // namespace platform
