#pragma once
// A monotonic millisecond clock, the stand-in for the system tick count.

#include <chrono>
#include <cstdint>

namespace platform {

inline std::int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace platform
