/*
 * Caps the allocator's arenas, and runs a trim once after work has been followed by enough quiet,
 * judged purely from the counts and times passed to Observe.
 */
#include "platform/memory.h"

#include <malloc.h>

#include <utility>

namespace platform {

bool BoundAllocatorArenas() { return ::mallopt(M_ARENA_MAX, ALLOCATOR_ARENAS_MAX) == 1; }

void ReturnFreeMemoryToSystem() {
    // The result says only whether any memory went back; nothing to do either way.
    (void)::malloc_trim(0);
}

IdleMemoryTrim::IdleMemoryTrim(std::function<void()> trim, std::chrono::milliseconds quiet,
                               std::chrono::milliseconds minInterval)
    : m_trim(std::move(trim)), m_quiet(quiet), m_minInterval(minInterval) {}

bool IdleMemoryTrim::Observe(int inFlight, Clock::time_point now) {
    if (inFlight > 0) {
        m_bWorkSinceTrim = true;
        m_quietSince.reset();
        return false;
    }
    if (!m_bWorkSinceTrim) return false;
    if (!m_quietSince) m_quietSince = now;
    if (now - *m_quietSince < m_quiet) return false;
    // The work flag and quiet start stay set here, so a later call can still trim: with a 1000 ms
    // interval, quiet reached 550 ms after the last trim waits another 450 ms.
    if (m_lastTrim && now - *m_lastTrim < m_minInterval) return false;
    m_trim();
    m_lastTrim = now;
    m_bWorkSinceTrim = false;
    m_quietSince.reset();
    return true;
}

}  // namespace platform
