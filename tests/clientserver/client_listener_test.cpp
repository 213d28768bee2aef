// The client listener under a burst of lanes connecting together, as after a restart of the server:
// every lane is taken from the accept queue and welcomed at once, none waits for a retransmission.

#include "tests/clientserver/cs_support.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace cs_test;

namespace {

class ClientListenerTest : public ServerTest {};

}  // namespace

TEST_F(ClientListenerTest, ABurstOfTwoHundredLanesIsWelcomedInFullWithinASecondEach) {
    constexpr int kLanes = CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS;
    const int port = StartListener();
    ASSERT_EQ(m_listener->GetMaxConnections(), kLanes);

    struct Lane {
        platform::UniqueFd fd;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point welcomed;
        bool hasWelcome = false;
    };
    std::vector<Lane> lanes(kLanes);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Every connect is started before any is waited for: the SYNs arrive together.
    for (Lane& lane : lanes) {
        lane.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ASSERT_TRUE(lane.fd.valid());
        lane.started = std::chrono::steady_clock::now();
        const int rc = ::connect(lane.fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
    }

    // The first bytes of each welcome, waited for at most 3 s in all.
    const auto end = std::chrono::steady_clock::now() + 3s;
    int welcomed = 0;
    while (welcomed < kLanes && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> fds;
        std::vector<Lane*> waiting;
        for (Lane& lane : lanes) {
            if (lane.hasWelcome) continue;
            fds.push_back({lane.fd.get(), POLLIN, 0});
            waiting.push_back(&lane);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long>(1, left.count())));
        ASSERT_GE(ready, 0) << errno;
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            char byte = 0;
            if (::recv(fds[i].fd, &byte, 1, MSG_PEEK) != 1) continue;
            waiting[i]->hasWelcome = true;
            waiting[i]->welcomed = now;
            ++welcomed;
        }
    }
    EXPECT_EQ(welcomed, kLanes);
    std::chrono::milliseconds slowest{0};
    for (int i = 0; i < kLanes; ++i) {
        const Lane& lane = lanes[static_cast<std::size_t>(i)];
        if (!lane.hasWelcome) continue;
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(lane.welcomed - lane.started);
        slowest = std::max(slowest, took);
        EXPECT_LT(took, 1000ms) << "lane " << i;
    }
    std::printf("%d of %d lanes welcomed, the slowest after %lld ms\n", welcomed, kLanes,
                static_cast<long long>(slowest.count()));
    // Each of them was a connection thread of its own.
    EXPECT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == kLanes; }, 3000ms));
}
