// The client socket: connects and their failures, receives with time-outs that also end on the
// shutdown event, and sends that go out whole or fail.

#include "processor/client_socket.h"
#include "processor/sspi_provider.h"
#include "platform/notice_sink.h"
#include "tests/processor/processor_support.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Adds nothing to ProcessorTest; it only gives these tests a suite name. Some of them share the
// global g_ShutdownEvent, whose state decides how a connect or a receive ends.
class ClientSocketTest : public ProcessorTest {};

TEST_F(ClientSocketTest, ANewSocketHasNoErrorAndNoConnection) {
    CClientSocket socket;
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_NO_ERROR);
    EXPECT_TRUE(socket.GetLastErrorText().empty());
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.IsConnected());
    char buffer[8];
    // A receive without a connection returns 0, the same value as a time-out, so callers need
    // IsConnected to tell the two apart.
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 100), 0);
    // Closing a socket that was never opened counts as success, so clean-up code may call Close
    // without asking first.
    EXPECT_TRUE(socket.Close());
}

TEST_F(ClientSocketTest, AClosedPortIsRefusedWithCode3006) {
    RefusedPort refused;
    CClientSocket socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", refused.Port(), 1000));
    // The socket keeps two codes: its own, which says which step failed, and the system's errno,
    // which says why. The number in the text is the socket's own.
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_ERR_CONNECT);
    EXPECT_EQ(socket.GetLastErrorText(), "Socket Error Trying to Connect [3006]");
    EXPECT_EQ(socket.GetSystemError(), ECONNREFUSED);
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(ClientSocketTest, AConnectEndsAtOnceWhenTheServerShutsDown) {
    // An address that does not answer: the connect would wait for its whole time-out.
    CClientSocket socket;
    // Set before the connect starts, so the event is already signalled when Connect begins to
    // wait.
    g_ShutdownEvent.Set();
    const auto start = std::chrono::steady_clock::now();
    // The limit of 2000 ms lies far below the 10000 ms time-out, so a connect that ignored the
    // event could not pass.
    EXPECT_FALSE(socket.Connect("192.0.2.1", 443, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(ClientSocketTest, AnUnknownNameIsADnsFailure) {
    CClientSocket socket;
    // The top-level domain "invalid" is reserved and does not resolve, so the failure comes from
    // the lookup and no connect is tried.
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", 443, 1000));
    // The resolver's error number differs between systems. The expected text is therefore built
    // from the socket's own code, which checks that text and code agree and not a fixed value.
    EXPECT_EQ(socket.GetLastErrorText(),
              "DNS Lookup of 'no-such-host.invalid' Failed with Error " + std::to_string(socket.GetLastErrorCode()) + ".");
}

TEST_F(ClientSocketTest, ReceiveWaitEndsOnTimeOutCloseAndShutdown) {
    // Holds the peer's handler, and with it the connection, open until the test wants the close.
    // Declared before the peer because the handler refers to the future.
    std::promise<void> closeNow;
    auto closing = closeNow.get_future();
    TcpPeer peer([&](int fd) {
        TcpPeer::SendText(fd, "hello");
        closing.wait();
    });
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    char buffer[64];
    // The receive returns as soon as something has arrived: 5 bytes here, without waiting for the
    // other 59 that the buffer could take.
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 1000), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // A time-out of 0 with nothing waiting returns at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    // Nothing within the time-out.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 100), 0);
    // The lower bound is 90 ms and not 100 to leave room for coarse clocks. It proves that the
    // receive really waited.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    // The shutdown event ends a long wait at once.
    std::thread setter([] {
        // The pause gives the main thread time to enter its receive, so the event has to wake a
        // wait in progress.
        std::this_thread::sleep_for(50ms);
        g_ShutdownEvent.Set();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    // Join before the reset: a Set that came after Reset would leave the event signalled, and the
    // last wait below would end for the wrong reason.
    setter.join();
    g_ShutdownEvent.Reset();
    // Shutdown ends the wait but leaves the connection alone. The return value 0 is shared by
    // time-out, shutdown and close; of the three, only the close makes IsConnected false.
    EXPECT_TRUE(socket.IsConnected());
    // The peer's close ends the wait before its time-out.
    closeNow.set_value();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(ClientSocketTest, SendsGoOutWholeOrFail) {
    std::promise<std::string> received;
    TcpPeer peer([&](int fd) {
        std::string all;
        // An empty part marks the end of the stream, so the promise is fulfilled only after the
        // sender has closed.
        for (std::string part = TcpPeer::ReadSome(fd); !part.empty(); part = TcpPeer::ReadSome(fd)) all += part;
        received.set_value(all);
    });
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    EXPECT_EQ(socket.Send("", 0), 0);
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_NO_ERROR) << "an empty send changes nothing";
    // 4 MiB is far more than one write to a socket usually takes, so Send has to carry on after
    // partial writes to return the full count.
    const std::string big(4 * 1024 * 1024, 'z');
    EXPECT_EQ(socket.Send(big.data(), big.size()), static_cast<long>(big.size()));
    // The close is what ends the peer's read loop. Without it the get() below would wait for ever.
    socket.Close();
    EXPECT_EQ(received.get_future().get().size(), big.size());

    CClientSocket unconnected;
    // A failed send returns -1, which keeps it apart from the 0 of an empty send.
    EXPECT_EQ(unconnected.Send("x", 1), -1);
    EXPECT_EQ(unconnected.GetLastErrorCode(), SOCKET_ERR_SEND);
    EXPECT_EQ(unconnected.GetLastErrorText(), "Socket Error Sending 3003");
}

TEST_F(ClientSocketTest, ASendToAPeerThatTakesNothingFailsAfterTheSendTimeOut) {
    std::promise<void> done;
    auto finished = done.get_future();
    // The peer accepts but does not read, so the data piles up in the socket buffers until the
    // sender can write no more.
    TcpPeer peer([&](int) { finished.wait(); });
    STimings timings = ShortTimings();
    // Shortens the send time-out to 200 ms so that the stall is reported quickly.
    timings.m_nHostSendMs = 200;
    SetTimings(timings);
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    // 64 MiB is meant to exceed what the buffers of both ends hold together; a smaller block might
    // be taken whole although nobody reads it.
    const std::string huge(64 * 1024 * 1024, 'z');
    const auto start = std::chrono::steady_clock::now();
    // Part of the data has gone into the buffers by now, yet the result is -1 and not a partial
    // count.
    EXPECT_EQ(socket.Send(huge.data(), huge.size()), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_ERR_SEND);
    // ETIMEDOUT tells a stalled peer from a broken connection; the socket's own code is
    // SOCKET_ERR_SEND for both this case and the unconnected one.
    EXPECT_EQ(socket.GetSystemError(), ETIMEDOUT);
    // Releases the handler, which would otherwise stay blocked in its wait.
    done.set_value();
}

// ---- The provider and the notice sink ------------------------------------------------------------

const platform::SecurityFunctionTable* NoTable() { return nullptr; }

// Copies the real table and replaces one entry, so everything but acquiring a credential behaves
// as usual. The copy is static because the caller keeps using the pointer after the return.
const platform::SecurityFunctionTable* RefusingTable() {
    static platform::SecurityFunctionTable table = *platform::InitSecurityInterface();
    table.AcquireCredentialsHandle = [](const platform::TlsCredentialParams*, platform::CredHandle*) {
        return platform::SEC_E_ALGORITHM_MISMATCH;
    };
    return &table;
}

// Init has two steps that can fail: getting the function table and acquiring the credential. Both
// failures must leave the provider as if it had not been started.
TEST(SspiProvider, StartsReleasesAndFailsCleanly) {
    CSspiProvider provider;
    EXPECT_TRUE(provider.Release()) << "harmless before Init";
    ASSERT_TRUE(provider.Init());
    EXPECT_TRUE(provider.IsAcquired());
    EXPECT_NE(provider.GetFunctionTable(), nullptr);
    EXPECT_NE(provider.GetCredential()->pLower, nullptr);
    EXPECT_TRUE(provider.Release());
    EXPECT_TRUE(provider.Release()) << "harmless twice";
    EXPECT_FALSE(provider.IsAcquired());
    EXPECT_EQ(provider.GetFunctionTable(), nullptr);

    // The constructor takes the function that supplies the table, which lets a test stand in for a
    // missing library.
    CSspiProvider withoutLibrary(NoTable);
    EXPECT_FALSE(withoutLibrary.Init());
    CSspiProvider refusing(RefusingTable);
    EXPECT_FALSE(refusing.Init()) << "a package that refuses every protocol fails the start";
    EXPECT_FALSE(refusing.IsAcquired());
    // The table had been obtained before the credential was refused, so the failed Init has to
    // drop it again.
    EXPECT_EQ(refusing.GetFunctionTable(), nullptr);
}

TEST(SspiProvider, TheCredentialOffersOnlyTls12AndLater) {
    const platform::SecurityFunctionTable* table = platform::InitSecurityInterface();
    platform::CredHandle handle;
    platform::TlsCredentialParams params;
    params.grbitEnabledProtocols = platform::SP_PROT_TLS1_0_CLIENT | platform::SP_PROT_TLS1_1_CLIENT;
    EXPECT_EQ(table->AcquireCredentialsHandle(&params, &handle), platform::SEC_E_ALGORITHM_MISMATCH);
    // Starts again from the defaults so that one setting is tested at a time; the old protocol
    // bits would otherwise stay in the request.
    params = platform::TlsCredentialParams{};
    // An assignment, not an added bit: the default flags are gone for this call.
    params.dwFlags = platform::SCH_CRED_NO_DEFAULT_CREDS;
    EXPECT_EQ(table->AcquireCredentialsHandle(&params, &handle), platform::SEC_E_UNSUPPORTED_FUNCTION)
        << "the layer never validates the server by itself";
    params = platform::TlsCredentialParams{};
    ASSERT_EQ(table->AcquireCredentialsHandle(&params, &handle), platform::SEC_E_OK);
    EXPECT_EQ(table->FreeCredentialsHandle(&handle), platform::SEC_E_OK);
    // Unlike the provider's Release, a second free of the same handle is reported as an error.
    EXPECT_EQ(table->FreeCredentialsHandle(&handle), platform::SEC_E_INVALID_HANDLE);
}

// Posts come from worker threads, so the sink keeps what it saw under a lock.
class CountingSink : public platform::INoticeSink {
public:
    // Kind, text and count change under one lock. The getters lock separately, so two calls in a
    // row may describe different posts while others are still posting.
    void Post(int kind, const std::string& text) override {
        std::lock_guard lock(m_lock);
        m_last = kind;
        m_lastText = text;
        ++m_count;
    }
    int Last() const {
        std::lock_guard lock(m_lock);
        return m_last;
    }
    std::string LastText() const {
        std::lock_guard lock(m_lock);
        return m_lastText;
    }
    int Count() const {
        std::lock_guard lock(m_lock);
        return m_count;
    }

private:
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_lock;
    int m_last = 0;
    std::string m_lastText;
    int m_count = 0;
};

TEST(NoticeSink, PostsReachTheInstalledSinkAndAreDroppedWithoutOne) {
    // The sink is global to the process; one left by an earlier test would make the first post
    // succeed.
    platform::ClearNoticeSink();
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
    auto sink = std::make_shared<CountingSink>();
    platform::InstallNoticeSink(sink);
    EXPECT_TRUE(platform::PostNotice(platform::WM_AUTH_RESPONSE_RECEIVED, "t"));
    EXPECT_EQ(sink->Last(), platform::WM_APP + 5);
    EXPECT_EQ(sink->LastText(), "t");
    platform::ClearNoticeSink();
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
    // The test still holds the sink, but clearing has cut it off from posts, so the count stays at
    // 1.
    EXPECT_EQ(sink->Count(), 1);
    EXPECT_EQ(platform::WM_AUTH_REQUEST_SENT, platform::WM_APP + 4);
}

TEST(NoticeSink, PostsFromManyThreadsWhileTheSinkChanges) {
    // Every post that says it was delivered reached one of the sinks, and none was counted twice.
    std::vector<std::shared_ptr<CountingSink>> sinks;
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::vector<std::thread> posters;
    for (int i = 0; i < 4; ++i) {
        posters.emplace_back([&] {
            while (!stop) {
                if (platform::PostNotice(platform::WM_AUTH_REQUEST_SENT)) ++delivered;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The vector keeps each sink alive after it is cleared, so its count can be read at the
        // end. Only this thread touches the vector.
        sinks.push_back(std::make_shared<CountingSink>());
        platform::InstallNoticeSink(sinks.back());
        // Gives the posters a chance to run while a sink is installed; otherwise the install and
        // the clear could pass unnoticed.
        std::this_thread::yield();
        platform::ClearNoticeSink();
    }
    stop = true;
    // All posters must have ended before the sum: a sink counts a post before the poster raises
    // delivered, so an earlier comparison could differ by the posts under way.
    for (auto& t : posters) t.join();
    int counted = 0;
    for (const auto& sink : sinks) counted += sink->Count();
    // A post reported as delivered but lost would make delivered the larger number; one that
    // arrived but was reported as dropped would make counted the larger.
    EXPECT_EQ(counted, delivered.load());
    EXPECT_FALSE(platform::PostNotice(platform::WM_AUTH_REQUEST_SENT));
}

TEST(RequestQueueAdded, EveryAddSetsTheEvent) {
    CRequestQueue queue;
    EXPECT_FALSE(queue.AddedEvent().IsSet());
    CRequest request;
    queue.Add(request);
    // Wait(0) only polls, and a successful wait also resets the event, as the next check shows.
    EXPECT_TRUE(queue.AddedEvent().Wait(0));
    EXPECT_FALSE(queue.AddedEvent().IsSet()) << "one wake per add, reset by the waiter";
}

}  // namespace
