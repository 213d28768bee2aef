#include "platform/memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;  // the sanitizer's allocator replaces glibc's
#else
constexpr bool kOwnAllocator = false;
#endif

// The arenas glibc's allocator has made in this process, as its own report counts them.
int ArenaCount() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* report = ::open_memstream(&text, &size);
    if (!report) return -1;
    const int written = ::malloc_info(0, report);
    std::fclose(report);
    int arenas = 0;
    for (std::size_t at = 0; written == 0 && text && (at = std::string(text).find("<heap nr=", at)) != std::string::npos;
         ++at) {
        ++arenas;
    }
    std::free(text);
    return written == 0 ? arenas : -1;
}

// Many threads allocating at once, all alive together: each that finds the arenas taken would make one
// of its own. Ends the (forked) process with the number of arenas as its exit status.
[[noreturn]] void BoundThenAllocateOnManyThreadsAndExit() {
    if (!platform::BoundAllocatorArenas()) std::_Exit(255);
    constexpr int kThreads = 48;
    std::barrier allocated(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            std::vector<std::string> blocks;
            for (int n = 0; n < 64; ++n) blocks.emplace_back(1000, 'x');
            allocated.arrive_and_wait();
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::_Exit(ArenaCount());
}

TEST(AllocatorArenas, ManyThreadsShareTheBoundedArenas) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator has no glibc arenas";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without the bound every thread gets an arena of its own (up to eight per CPU): 49 here.
    const auto bounded = [](int status) {
        return WIFEXITED(status) && WEXITSTATUS(status) >= 1 && WEXITSTATUS(status) <= platform::ALLOCATOR_ARENAS_MAX;
    };
    EXPECT_EXIT(BoundThenAllocateOnManyThreadsAndExit(), bounded, "");
}

// The process's resident size in kB, from /proc/self/status; -1 when it cannot be read.
long ResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

TEST(ReturnFreeMemory, GivesFreedBlocksBelowALiveOneBackToTheSystem) {
    if (kOwnAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own free lists";
    // 32 MB in blocks far below the allocator's mmap threshold, touched, then freed under one block
    // that stays live above them: the allocator cannot shrink its heap past that block by itself, so
    // the freed pages stay resident until they are returned.
    constexpr std::size_t kBlock = 8 * 1024;
    constexpr int kBlocks = 4096;
    std::vector<void*> blocks;
    for (int i = 0; i < kBlocks; ++i) {
        void* block = std::malloc(kBlock);
        ASSERT_NE(block, nullptr);
        std::memset(block, 1, kBlock);
        blocks.push_back(block);
    }
    void* live = std::malloc(64);
    ASSERT_NE(live, nullptr);
    for (void* block : blocks) std::free(block);
    const long before = ResidentKb();
    platform::ReturnFreeMemoryToSystem();
    const long after = ResidentKb();
    std::free(live);
    ASSERT_GT(before, 0);
    EXPECT_GT(before - after, 16 * 1024) << "resident before " << before << " kB, after " << after << " kB";
}

// One observation of the transactions in flight, at a time after the start, and whether it trims.
struct TrimStep {
    int inFlight;
    int atMs;
    bool trims;
};

struct TrimCase {
    const char* name;
    std::vector<TrimStep> steps;
};

class IdleMemoryTrimTest : public ::testing::TestWithParam<TrimCase> {};

// Quiet time 250 ms, at least 1000 ms between trims.
TEST_P(IdleMemoryTrimTest, TrimsOnlyWhenQuietAfterWork) {
    int trims = 0;
    platform::IdleMemoryTrim trim([&] { ++trims; }, std::chrono::milliseconds(250), std::chrono::milliseconds(1000));
    const auto start = platform::IdleMemoryTrim::Clock::now();
    int expected = 0;
    for (const TrimStep& step : GetParam().steps) {
        const bool trimmed = trim.Observe(step.inFlight, start + std::chrono::milliseconds(step.atMs));
        EXPECT_EQ(trimmed, step.trims) << "at " << step.atMs << " ms with " << step.inFlight << " in flight";
        if (step.trims) ++expected;
        EXPECT_EQ(trims, expected) << "at " << step.atMs << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleMemoryTrimTest,
    ::testing::Values(
        TrimCase{"NoWorkNoTrim", {{0, 0, false}, {0, 300, false}, {0, 5000, false}}},
        TrimCase{"QuietAfterWork",
                 {{3, 0, false}, {0, 100, false}, {0, 300, false}, {0, 350, true}, {0, 400, false}, {0, 5000, false}}},
        TrimCase{"NeverWhileInFlight",
                 {{1, 0, false}, {200, 300, false}, {1, 1000, false}, {5, 3000, false}, {1, 9000, false}}},
        TrimCase{"WorkRestartsTheQuietTime",
                 {{2, 0, false}, {0, 100, false}, {1, 300, false}, {0, 400, false}, {0, 600, false}, {0, 650, true}}},
        TrimCase{"AtMostOnceAMinimumInterval",
                 {{1, 0, false},
                  {0, 10, false},
                  {0, 260, true},
                  {1, 300, false},
                  {0, 310, false},
                  {0, 600, false},
                  {0, 1200, false},
                  {0, 1260, true},
                  {0, 3000, false}}}),
    [](const ::testing::TestParamInfo<TrimCase>& param) { return std::string(param.param.name); });

}  // namespace
