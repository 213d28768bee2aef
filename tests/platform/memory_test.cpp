#include "platform/memory.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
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

}  // namespace
