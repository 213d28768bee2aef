#include "platform/event.h"
#include "platform/socket.h"
#include "platform/steady_clock.h"
#include "platform/unique_fd.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::WaitResult;

// A wait that cannot end on what it waits for fails at once instead of running to its time-out (or
// for ever): a socket that is no descriptor.
struct NoSocketCase {
    const char* name;
    bool writable;
    bool withWake;
};

class SocketWaitWithoutSocket : public ::testing::TestWithParam<NoSocketCase> {};

TEST_P(SocketWaitWithoutSocket, FailsAtOnceRatherThanTimingOut) {
    const NoSocketCase& c = GetParam();
    platform::Event wake(platform::Event::ResetMode::Manual);
    ASSERT_TRUE(wake.IsValid());
    const std::int64_t before = platform::SteadyMs();
    const WaitResult result =
        c.writable ? platform::WaitWritable(-1, 3000) : platform::WaitReadable(-1, 3000, c.withWake ? &wake : nullptr);
    EXPECT_EQ(result, WaitResult::Failed);
    EXPECT_LT(platform::SteadyMs() - before, 2000);
}

INSTANTIATE_TEST_SUITE_P(Cases, SocketWaitWithoutSocket,
                         ::testing::Values(NoSocketCase{"Readable", false, false},
                                           NoSocketCase{"ReadableWithWake", false, true},
                                           NoSocketCase{"Writable", true, false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A wake event without its descriptor (the process ran out of them) could never wake a wait: a socket
// wait and an accept that rely on it fail at once. The child process is stopped by an alarm should a
// wait hang, so the test fails instead of hanging.
TEST(SocketWait, AWakeEventWithoutDescriptorFailsTheWaitAndTheAccept) {
    EXPECT_EXIT(
        {
            ::alarm(20);
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::_Exit(2);
            const platform::UniqueFd quiet(pair[0]);
            const platform::UniqueFd peer(pair[1]);
            const platform::UniqueFd listener = platform::OpenTcpSocket();
            if (!listener || !platform::BindIPv4(listener.get(), INADDR_LOOPBACK, 0) ||
                !platform::ListenOn(listener.get(), 1)) {
                std::_Exit(3);
            }
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            std::vector<platform::UniqueFd> filler;
            filler.reserve(64);
            for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) filler.emplace_back(fd);
            platform::Event invalid(platform::Event::ResetMode::Manual);
            if (invalid.IsValid()) std::_Exit(4);
            // Descriptors back for everything else (the sanitizers' own checks need some); the event
            // stays without one.
            filler.clear();
            const std::int64_t before = platform::SteadyMs();
            const WaitResult wait = platform::WaitReadable(quiet.get(), 3000, &invalid);
            platform::UniqueFd client;
            sockaddr_in from{};
            int error = 0;
            const platform::AcceptResult accept =
                platform::AcceptConnection(listener.get(), &invalid, client, from, error);
            const bool ok = wait == WaitResult::Failed && accept == platform::AcceptResult::Failed && error != 0 &&
                            platform::SteadyMs() - before < 2000;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
