#include "core/timings.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
std::mutex g_timingsLock;
STimings g_timings;
}  // namespace

const STimings& Timings() {
    // The record is set before the threads that read it start; readers see a whole record.
    return g_timings;
}

void SetTimings(const STimings& timings) {
    std::lock_guard lock(g_timingsLock);
    g_timings = timings;
}
