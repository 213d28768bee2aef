#include "platform/event.h"

#include "platform/steady_clock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

Event::Event(ResetMode reset, bool initiallySet) : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), reset_(reset) {
    if (fd_.valid() && initiallySet) Set();
}

void Event::Set() {
    const std::uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 sets; a failed write means it is already signalled.
    [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

void Event::Reset() {
    std::uint64_t value = 0;
    [[maybe_unused]] auto n = ::read(fd_.get(), &value, sizeof value);
}

bool Event::IsSet() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

bool Event::TryConsume() {
    if (reset_ == ResetMode::Manual) return IsSet();
    std::uint64_t value = 0;
    return ::read(fd_.get(), &value, sizeof value) == static_cast<ssize_t>(sizeof value);
}

bool Event::Wait(int timeoutMs) {
    Event* self = this;
    return WaitAny({self}, timeoutMs) == 0;
}

int WaitAny(const std::vector<Event*>& events, int timeoutMs) {
    for (const Event* event : events) {
        // poll skips a negative descriptor, so a wait on it would only ever time out.
        if (!event->IsValid()) return WAIT_FAILED_RESULT;
    }
    std::vector<pollfd> fds(events.size());
    const std::int64_t deadline = timeoutMs < 0 ? 0 : SteadyMs() + timeoutMs;
    for (;;) {
        for (std::size_t i = 0; i < events.size(); ++i) fds[i] = pollfd{events[i]->Descriptor(), POLLIN, 0};
        int wait = timeoutMs < 0 ? -1 : static_cast<int>(std::max<std::int64_t>(0, deadline - SteadyMs()));
        int ready = ::poll(fds.data(), fds.size(), wait);
        if (ready < 0 && errno != EINTR) return WAIT_FAILED_RESULT;
        if (ready > 0) {
            for (std::size_t i = 0; i < events.size(); ++i) {
                // Another waiter may take an auto-reset signal first; then look further and wait again.
                if ((fds[i].revents & POLLIN) && events[i]->TryConsume()) return static_cast<int>(i);
            }
        }
        if (timeoutMs >= 0 && SteadyMs() >= deadline) return WAIT_TIMEOUT_RESULT;
    }
}

}  // namespace platform
