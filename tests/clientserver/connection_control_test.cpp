// Running connections controlled from other threads: a cancel that wakes a blocked call, and the
// server's suspension, resumption, cancel and count of every listed connection.

#include "clientserver/socket_server.h"
#include "tests/clientserver/cs_support.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using cs_test::LoopbackPair;
using namespace std::chrono_literals;

namespace {

// Sends back whatever arrives until its peer leaves, it fails, or the server goes off line.
class EchoConnection : public CSocketConnection {
public:
    void OnConnect() override {
        char buffer[64];
        while (!m_pServer->m_bGoingOffline) {
            const long n = ReceiveWait(buffer, sizeof buffer, 50);
            if (n < 0 || (n == 0 && !IsConnected())) return;
            if (n > 0 && Send(buffer, n) != n) return;
        }
    }
};

class EchoServer : public CSocketServer {
public:
    ~EchoServer() override {
        m_bGoingOffline = true;
        Stop();
        WaitForConnections();
    }
    CSocketConnection* CreateConnection() override { return new EchoConnection(); }
    void DestroyConnection(CSocketConnection* pConnection) override { delete pConnection; }
};

// What one client receives within the limit (nothing: empty).
std::string ReceiveWithin(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return {};
    char buffer[64];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class ConnectionControlTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimings(cs_test::ShortTimings()); }
    void TearDown() override { SetTimings(STimings()); }

    // Connects count clients to a new echo server and waits until each is listed.
    void StartWithClients(int count) {
        m_server = std::make_unique<EchoServer>();
        ASSERT_EQ(m_server->Listen(0), 0);
        ASSERT_EQ(m_server->StartAcceptThread(), 0);
        for (int i = 0; i < count; ++i) {
            m_clients.push_back(platform::ConnectTcp("127.0.0.1", m_server->GetPort()));
            ASSERT_TRUE(m_clients.back().valid());
        }
        ASSERT_TRUE(cs_test::WaitFor([&] { return m_server->GetConnectionCount() == count; }));
    }
    // Each client sends the text; true when each has it back within the limit.
    bool EchoEach(const std::string& text, std::chrono::milliseconds limit) {
        bool all = true;
        for (const platform::UniqueFd& client : m_clients) {
            if (platform::SendAll(client.get(), text.data(), text.size()) != static_cast<long>(text.size()))
                return false;
        }
        for (const platform::UniqueFd& client : m_clients) all = ReceiveWithin(client.get(), limit) == text && all;
        return all;
    }

    std::unique_ptr<EchoServer> m_server;
    std::vector<platform::UniqueFd> m_clients;
};

}  // namespace

TEST(ConnectionCancel, ACancelWakesACallBlockedOnTheSocketWithin100Ms) {
    TempFolder folder;
    const std::string big(32 << 20, 'x');
    const struct {
        const char* what;
        std::function<long(CSocketConnection&)> call;
        long result;
    } cases[] = {
        {"Receive",
         [](CSocketConnection& c) {
             char buffer[16];
             return c.Receive(buffer, sizeof buffer);
         },
         -1},
        {"ReceiveWait",
         [](CSocketConnection& c) {
             char buffer[16];
             return c.ReceiveWait(buffer, sizeof buffer, 3000);
         },
         -1},
        // The peer reads nothing, so the send fills both sides' buffers and blocks.
        {"Send", [&](CSocketConnection& c) { return c.Send(big.data(), static_cast<long>(big.size())); }, -1},
        {"ReceiveFile",
         [&](CSocketConnection& c) {
             long total = 0;
             return static_cast<long>(c.ReceiveFile(folder / "received", 1, total));
         },
         4},
    };
    for (const auto& c : cases) {
        LoopbackPair pair;
        CSocketConnection connection;
        connection.m_hSocket = pair.server;
        // Bounds the call should the cancel not wake it (then the time check below fails).
        ASSERT_TRUE(connection.SetReceiveTimeout(3000));
        ASSERT_TRUE(connection.SetSendTimeout(3000));
        ASSERT_TRUE(connection.SetSendBufferSize(16384));
        std::atomic<bool> returned{false};
        long result = 0;
        std::chrono::steady_clock::time_point woke;
        std::thread caller([&] {
            result = c.call(connection);
            woke = std::chrono::steady_clock::now();
            returned = true;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(returned) << c.what << " did not block";
        const auto cancelled = std::chrono::steady_clock::now();
        EXPECT_EQ(connection.CancelBlockingCall(), 0);
        caller.join();
        EXPECT_LT(woke - cancelled, 100ms) << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_TRUE(connection.m_bCancelled) << c.what;
        // Every later call fails at once; the connection counts as gone.
        char buffer[4];
        EXPECT_EQ(connection.Receive(buffer, sizeof buffer), -1) << c.what;
        EXPECT_EQ(connection.SendText("late"), -1) << c.what;
        EXPECT_FALSE(connection.IsConnected()) << c.what;
    }
}

TEST_F(ConnectionControlTest, SuspendResumeCancelAndCountThreeLiveConnections) {
    StartWithClients(3);
    EXPECT_EQ(m_server->CountConnections(), 3);
    ASSERT_TRUE(EchoEach("a", 2000ms));

    // Suspended: each stops before its next socket operation, so nothing comes back.
    EXPECT_EQ(m_server->SuspendAllConnections(), 3);
    for (const platform::UniqueFd& client : m_clients) ASSERT_EQ(platform::SendAll(client.get(), "b", 1), 1);
    for (const platform::UniqueFd& client : m_clients) EXPECT_EQ(ReceiveWithin(client.get(), 200ms), "");
    EXPECT_EQ(m_server->CountConnections(), 3);
    // Resumed: each goes on where it stopped and answers what waited.
    EXPECT_EQ(m_server->ResumeAllConnections(), 3);
    for (const platform::UniqueFd& client : m_clients) EXPECT_EQ(ReceiveWithin(client.get(), 2000ms), "b");
    ASSERT_TRUE(EchoEach("c", 2000ms));

    // Cancelled while suspended: the list is emptied at once, and each connection ends.
    EXPECT_EQ(m_server->SuspendAllConnections(), 3);
    EXPECT_EQ(m_server->CancelAllConnections(), 3);
    EXPECT_EQ(m_server->CountConnections(), 0);
    EXPECT_EQ(m_server->GetConnectionCount(), 0);
    EXPECT_EQ(m_server->CancelAllConnections(), 0);
    for (const platform::UniqueFd& client : m_clients) {
        pollfd p{client.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 1000), 1);
        char byte = 0;
        EXPECT_EQ(::recv(client.get(), &byte, 1, 0), 0) << "the server closed the connection";
    }

    // The server goes on: a new client is listed and served.
    m_clients.clear();
    m_clients.push_back(platform::ConnectTcp("127.0.0.1", m_server->GetPort()));
    ASSERT_TRUE(cs_test::WaitFor([&] { return m_server->CountConnections() == 1; }));
    EXPECT_EQ(m_server->GetConnectionCount(), 1);
    EXPECT_TRUE(EchoEach("d", 2000ms));
}

TEST_F(ConnectionControlTest, SuspendedConnectionsDoNotHoldUpTheServersEnd) {
    StartWithClients(2);
    ASSERT_TRUE(EchoEach("a", 2000ms));
    ASSERT_EQ(m_server->SuspendAllConnections(), 2);
    // Each connection reaches its next receive within one cycle (50 ms) and stops there.
    std::this_thread::sleep_for(200ms);
    EchoServer* const server = m_server.get();
    auto ended = std::async(std::launch::async, [&] { m_server.reset(); });
    if (ended.wait_for(5s) != std::future_status::ready) {
        ADD_FAILURE() << "the server's end waits for its suspended connections";
        // Lets the destructor finish so that the test can end.
        server->ResumeAllConnections();
    }
    ended.get();
}
