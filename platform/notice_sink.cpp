#include "platform/notice_sink.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_sinkLock;
std::shared_ptr<INoticeSink> g_sink;
}  // namespace

void InstallNoticeSink(std::shared_ptr<INoticeSink> sink) {
    std::shared_ptr<INoticeSink> previous;
    {
        std::lock_guard lock(g_sinkLock);
        previous = std::move(g_sink);
        g_sink = std::move(sink);
    }
    // The old sink is released outside the lock: its destructor may take locks of its own.
}

void ClearNoticeSink() { InstallNoticeSink(nullptr); }

bool PostNotice(int kind, const std::string& text) {
    std::shared_ptr<INoticeSink> sink;
    {
        std::lock_guard lock(g_sinkLock);
        sink = g_sink;
    }
    if (!sink) return false;
    sink->Post(kind, text);
    return true;
}

}  // namespace platform
