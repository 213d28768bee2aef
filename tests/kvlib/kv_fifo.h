#pragma once
// A FIFO where a file is expected: an action that should refuse it runs on a thread of its own, so a
// fault that waits on the FIFO fails the test within a bound instead of hanging it. After a failed
// bound the FIFO's other end is served (opened, drained, closed) until the action returns.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

namespace kv_test {

inline bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

template <class Action>
auto WithinBoundOnFifo(const std::string& fifo, Action action) -> decltype(action()) {
    auto result = std::async(std::launch::async, std::move(action));
    if (result.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting on the FIFO " << fifo << " after 3 s";
        // Both ends at once never block; the blocked open of either side then completes, a blocked
        // writer is drained and a blocked reader sees the end once the descriptor is closed.
        while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            char sink[65536];
            for (int i = 0; i < 20 && ::read(fd, sink, sizeof sink) > 0; ++i) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            (void)::close(fd);
        }
    }
    return result.get();
}

}  // namespace kv_test
