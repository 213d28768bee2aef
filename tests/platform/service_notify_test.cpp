/*
 * Sends service states through NotifyServiceManager to a datagram socket that the test itself
 * binds, with NOTIFY_SOCKET naming that socket's path. Sending and receiving happen one after the
 * other in the same thread, which works because the kernel queues each datagram until it is read.
 * The other cases cover a variable that is not set, which counts as success, and a path without a
 * socket, which counts as failure.
 */
#include "platform/service_notify.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_folder.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

using platform::NotifyServiceManager;
using platform::ServiceState;

namespace {

// The manager's side: a datagram socket bound to a path in a fresh folder.
class FakeManager {
public:
    FakeManager() : m_path(m_folder / "notify") {
        m_socket.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
        // A constructor cannot use the ASSERT macros, so failure is kept in m_bound and each test
        // asserts Bound() before it sends anything.
        m_bound = m_socket && ::bind(m_socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    bool Bound() const { return m_bound; }
    const std::string& Path() const { return m_path; }
    // The next message, or nothing when none comes within the wait.
    std::optional<std::string> Receive(int waitMs) {
        // The socket is blocking, so recv alone would hang when no message comes; poll puts the
        // limit on the wait. A time-out and a poll error both end as nullopt.
        pollfd entry{m_socket.get(), POLLIN, 0};
        if (::poll(&entry, 1, waitMs) != 1) return std::nullopt;
        char buffer[256];
        // One recv takes one whole datagram, so two messages are never joined. The buffer bounds
        // the length: bytes past 256 would be dropped.
        const ssize_t n = ::recv(m_socket.get(), buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    // Member order matters: the folder must exist before the path is built from it, and
    // destruction in reverse closes the socket before the folder object goes.
    TempFolder m_folder;
    std::string m_path;
    platform::UniqueFd m_socket;
    bool m_bound = false;
};

struct NotifyCase {
    ServiceState state;
    const char* message;
};

class ServiceNotifyTest : public ::testing::TestWithParam<NotifyCase> {};

TEST_P(ServiceNotifyTest, SendsTheStateToTheManagersSocket) {
    FakeManager manager;
    ASSERT_TRUE(manager.Bound());
    CScopedEnv scope("NOTIFY_SOCKET", manager.Path());
    EXPECT_TRUE(NotifyServiceManager(GetParam().state));
    // 5000 ms is only an upper limit, as poll returns as soon as the message is there.
    EXPECT_EQ(manager.Receive(5000), std::optional<std::string>(GetParam().message));
    // The socket's name stays for the next state.
    ASSERT_NE(std::getenv("NOTIFY_SOCKET"), nullptr);
    EXPECT_EQ(std::string(std::getenv("NOTIFY_SOCKET")), manager.Path());
}

INSTANTIATE_TEST_SUITE_P(States, ServiceNotifyTest,
                         ::testing::Values(NotifyCase{ServiceState::Ready, "READY=1"},
                                           NotifyCase{ServiceState::Stopping, "STOPPING=1"}));

TEST(ServiceNotify, ReadyThenStoppingReachTheSameManagerInOrder) {
    FakeManager manager;
    ASSERT_TRUE(manager.Bound());
    CScopedEnv scope("NOTIFY_SOCKET", manager.Path());
    EXPECT_TRUE(NotifyServiceManager(ServiceState::Ready));
    EXPECT_TRUE(NotifyServiceManager(ServiceState::Stopping));
    // Both messages are already queued at this point, so the reads show the order in which they
    // were sent.
    EXPECT_EQ(manager.Receive(5000), std::optional<std::string>("READY=1"));
    EXPECT_EQ(manager.Receive(5000), std::optional<std::string>("STOPPING=1"));
}

TEST(ServiceNotify, WithoutAManagerNothingIsSentAndNothingFails) {
    FakeManager manager;
    ASSERT_TRUE(manager.Bound());
    CScopedEnv scope("NOTIFY_SOCKET", std::nullopt);
    EXPECT_TRUE(NotifyServiceManager(ServiceState::Ready));
    EXPECT_TRUE(NotifyServiceManager(ServiceState::Stopping));
    // A passing run waits the full time here, which is why it is short.
    EXPECT_EQ(manager.Receive(100), std::nullopt);
}

TEST(ServiceNotify, AManagerSocketThatIsGoneIsAFailedNotice) {
    TempFolder folder;
    CScopedEnv scope("NOTIFY_SOCKET", folder / "no-such-socket");
    EXPECT_FALSE(NotifyServiceManager(ServiceState::Ready));
}

}  // namespace
