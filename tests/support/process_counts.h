#pragma once
// The threads and the open file descriptors of this process, read from /proc/self/task and
// /proc/self/fd, for tests that check that a scenario leaves no thread and no descriptor behind. Both
// counts fall asynchronously (a detached thread ends after it has done its work, a peer's socket
// closes after its last read), so the check waits for them with a time limit.

#include <chrono>
#include <ostream>

namespace test_support {

struct ProcessCounts {
    int threads = 0;
    int descriptors = 0;
    // True when both counts were read and neither is above the baseline's.
    bool NotAbove(const ProcessCounts& baseline) const {
        return threads >= 0 && descriptors >= 0 && threads <= baseline.threads && descriptors <= baseline.descriptors;
    }
};

std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts);

// The counts now; -1 for a count that cannot be read.
ProcessCounts CountProcess();
// The lowest of a few readings 5 ms apart (each count on its own), since a thread that has done its
// work may still be on its way out: a baseline to compare a scenario's end with.
ProcessCounts LowestCounts();
// Reads the counts until neither is above the baseline or the time limit has passed; the last counts.
ProcessCounts WaitForCountsNotAbove(const ProcessCounts& baseline, std::chrono::milliseconds limit);

}  // namespace test_support
