#pragma once
// The allocator's set-up for the server process.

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

}  // namespace platform
