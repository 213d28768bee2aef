#pragma once
// The allocator's set-up for the server process, and the return of its freed memory once the server
// has gone quiet.

#include <chrono>
#include <functional>
#include <optional>

namespace platform {

// Arenas the allocator may make at most. glibc makes one per thread that meets a busy arena, up to
// eight per CPU, and each keeps the memory it once held: with a few hundred connection and transaction
// threads the process kept the peak of every transaction it ever ran at once. Eight arenas hold a
// little more than a third of that and still spread the transaction threads' allocations (TLS above
// all) widely enough that they seldom wait for each other; two or four did make them wait.
inline constexpr int ALLOCATOR_ARENAS_MAX = 8;

// Bounds the allocator's arenas to ALLOCATOR_ARENAS_MAX; called first thing in main, before any
// other thread exists. False when the allocator refused (the process then runs with its defaults).
[[nodiscard]] bool BoundAllocatorArenas();

// Hands the allocator's free pages back to the system, in every arena (glibc's malloc_trim(0)): what a
// burst of transactions freed stays resident otherwise, kept for reuse. Each arena is locked while it
// is walked, so this runs only when no transaction needs the allocator.
void ReturnFreeMemoryToSystem();

// Decides when the server has gone quiet after work, and then returns the freed memory to the system
// once: after transactions ran, when none has been in flight for the quiet time, and never sooner than
// the minimum interval after the trim before. It never trims while a transaction is in flight, nor
// twice without a transaction in between.
//
// Fed by the one thread that watches the transactions in flight and is idle between its passes anyway;
// the trim runs on that thread, in Observe. Not thread-safe: that thread alone uses it.
class IdleMemoryTrim {
public:
    using Clock = std::chrono::steady_clock;
    // Long enough that the short gaps in a server's steady load do not count, short enough that the
    // memory goes soon after a burst.
    static constexpr std::chrono::milliseconds kQuiet{250};
    // A light load that goes quiet after every transaction trims at most once a second.
    static constexpr std::chrono::milliseconds kMinInterval{1000};

    explicit IdleMemoryTrim(std::function<void()> trim = ReturnFreeMemoryToSystem,
                            std::chrono::milliseconds quiet = kQuiet,
                            std::chrono::milliseconds minInterval = kMinInterval);

    // The transactions in flight now; runs the trim when the server has been quiet long enough after
    // work (see above). True when it trimmed.
    bool Observe(int inFlight, Clock::time_point now);

private:
    const std::function<void()> m_trim;
    const std::chrono::milliseconds m_quiet;
    const std::chrono::milliseconds m_minInterval;
    bool m_bWorkSinceTrim = false;               // a transaction was seen in flight since the last trim
    std::optional<Clock::time_point> m_quietSince;  // none in flight from then on; unset while busy
    std::optional<Clock::time_point> m_lastTrim;
};

}  // namespace platform
