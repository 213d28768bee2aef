/*
 * Listing the process's own folders under /proc gives one reading, and the baseline and the wait
 * are both built from such readings. A test takes LowestCounts before its scenario and hands the
 * result to WaitForCountsNotAbove after it.
 */
#include "tests/support/process_counts.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

namespace test_support {

namespace {

// The entries of a folder; the descriptor the listing itself holds is counted every time alike.
int CountEntries(const char* folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return -1;
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return -1;
        ++count;
    }
    return count;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const ProcessCounts& counts) {
    return out << counts.threads << " threads, " << counts.descriptors << " descriptors";
}

ProcessCounts CountProcess() { return {CountEntries("/proc/self/task"), CountEntries("/proc/self/fd")}; }

// Eleven readings in all, with the minimum taken per field: 5 threads and 9 descriptors, then 4
// and 10, give 4 and 9. One failed reading leaves -1 here, and no later count can pass against
// that.
ProcessCounts LowestCounts() {
    ProcessCounts lowest = CountProcess();
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const ProcessCounts now = CountProcess();
        lowest.threads = std::min(lowest.threads, now.threads);
        lowest.descriptors = std::min(lowest.descriptors, now.descriptors);
    }
    return lowest;
}

// Reads before it looks at the clock, so even a zero limit gives one reading. After a timeout the
// returned counts are still above the baseline, so the caller has to test them.
ProcessCounts WaitForCountsNotAbove(const ProcessCounts& baseline, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const ProcessCounts now = CountProcess();
        if (now.NotAbove(baseline) || std::chrono::steady_clock::now() >= end) {
            return now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test_support
