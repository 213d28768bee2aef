// The client socket: connects and their failures, receives with time-outs that also end on the
// shutdown event, and sends that go out whole or fail.

#include "channel/client_socket.h"
#include "channel/sspi_provider.h"
#include "tests/channel/channel_support.h"

#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <future>

namespace {

using namespace std::chrono_literals;

// Runs the client socket against real loopback peers and the security provider against the
// platform's table and replaced ones. Socket tests inherit the shortened time-outs and the cleared
// shutdown event, both global state, from the shared fixture. A peer serves on its own thread, and
// where a test must decide when the connection ends, the peer's function blocks on a promise that
// the test fulfils. Outcomes are read from the return value, the socket's own code and text, and
// the system's errno. Elapsed time shows whether a wait was cut short or ran its course.
class ClientSocketTest : public ChannelTest {};

TEST_F(ClientSocketTest, ANewSocketHasNoErrorAndNoConnection) {
    CClientSocket socket;
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_NO_ERROR);
    EXPECT_TRUE(socket.GetLastErrorText().empty());
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_FALSE(socket.IsConnected());
    char buffer[8];
    // Without a connection the wait gives 0, as a time-out does, and not the -1 of a failed
    // receive.
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 100), 0);
    EXPECT_TRUE(socket.Close());
}

TEST_F(ClientSocketTest, AClosedPortIsRefusedWithCode3006) {
    RefusedPort refused;
    CClientSocket socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", refused.Port(), 1000));
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_ERR_CONNECT);
    EXPECT_EQ(socket.GetLastErrorText(), "Socket Error Trying to Connect [3006]");
    // The system's errno is kept beside the socket's own code 3006, so the cause of the failed
    // connect is not lost.
    EXPECT_EQ(socket.GetSystemError(), ECONNREFUSED);
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(ClientSocketTest, AConnectEndsAtOnceWhenTheServerShutsDown) {
    // An address that does not answer: the connect would wait for its whole time-out.
    CClientSocket socket;
    // The event is already set when Connect begins. The 2000 ms bound lies far below the 10000 ms
    // time-out, so passing it shows that the time-out was not waited out.
    g_ShutdownEvent.Set();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(socket.Connect("192.0.2.1", 443, 10000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(ClientSocketTest, AnUnknownNameIsADnsFailure) {
    CClientSocket socket;
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", 443, 1000));
    // The number depends on the resolver, so the expected text is built from the code the socket
    // reports.
    EXPECT_EQ(socket.GetLastErrorText(), "DNS Lookup of 'no-such-host.invalid' Failed with Error " +
                                             std::to_string(socket.GetLastErrorCode()) + ".");
}

TEST_F(ClientSocketTest, ReceiveWaitEndsOnTimeOutCloseAndShutdown) {
    // TcpPeer closes the connection once its function returns, so this promise lets the test
    // choose the moment of the close. Promise and future are declared before the peer because its
    // destructor joins the thread that uses them.
    std::promise<void> closeNow;
    auto closing = closeNow.get_future();
    TcpPeer peer([&](int fd) {
        TcpPeer::SendText(fd, "hello");
        closing.wait();
    });
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    char buffer[64];
    // Five waiting bytes end the wait; it does not go on to fill all 64.
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 1000), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    // A time-out of 0 with nothing waiting returns at once.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 0), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
    // Nothing within the time-out.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 100), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
    // The shutdown event ends a long wait at once.
    std::thread setter([] {
        // The pause lets the main thread enter its wait first, so the event has to wake a wait
        // already under way.
        std::this_thread::sleep_for(50ms);
        g_ShutdownEvent.Set();
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    setter.join();
    // Left set, the event could also end the next wait, and the peer's close would no longer be
    // what is tested.
    g_ShutdownEvent.Reset();
    // Time-out and shutdown both gave 0 and left the connection up. The peer's close below gives 0
    // too, so IsConnected is what tells them apart.
    EXPECT_TRUE(socket.IsConnected());
    // The peer's close ends the wait before its time-out.
    closeNow.set_value();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.ReceiveWait(buffer, sizeof buffer, 30000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_FALSE(socket.IsConnected());
}

// A wait that fails is a receive failure with the system's error, never taken for a time-out (which
// the channels would report as the host's silence). poll fails with EINVAL once its two descriptors
// (the socket and the shutdown event) are more than the process may have open.
TEST_F(ClientSocketTest, AFailedWaitIsAReceiveErrorNotATimeOut) {
    std::promise<void> done;
    auto finished = done.get_future();
    TcpPeer peer([&](int) { finished.wait(); });
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    // The statement runs in a child process, so the lowered descriptor limit never reaches the
    // other tests. With a limit of 1, polling 2 descriptors fails at once. Leaving through _Exit
    // skips the destructors, and the exit code carries the verdict back.
    EXPECT_EXIT(
        {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 1;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            char buffer[16];
            const long got = socket.ReceiveWait(buffer, sizeof buffer, 5000);
            const int error = socket.GetSystemError();
            std::_Exit(got == -1 && error == EINVAL ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Shutting down the peer's socket cannot wake a function that waits on a future, so the
    // promise must be set before the peer's destructor joins.
    done.set_value();
}

TEST_F(ClientSocketTest, SendsGoOutWholeOrFail) {
    std::promise<std::string> received;
    TcpPeer peer([&](int fd) {
        std::string all;
        // ReadSome gives an empty string at the end of the stream, so the loop collects until the
        // client closes.
        for (std::string part = TcpPeer::ReadSome(fd); !part.empty(); part = TcpPeer::ReadSome(fd)) all += part;
        received.set_value(all);
    });
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    EXPECT_EQ(socket.Send("", 0), 0);
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_NO_ERROR) << "an empty send changes nothing";
    // 4 MiB is meant to exceed what one send call takes, so Send has to carry on after partial
    // writes.
    const std::string big(4 * 1024 * 1024, 'z');
    EXPECT_EQ(socket.Send(big.data(), big.size()), static_cast<long>(big.size()));
    // The close must come before the result is awaited: it ends the peer's loop, and only then is
    // the promise set.
    socket.Close();
    EXPECT_EQ(received.get_future().get().size(), big.size());

    CClientSocket unconnected;
    EXPECT_EQ(unconnected.Send("x", 1), -1);
    EXPECT_EQ(unconnected.GetLastErrorCode(), SOCKET_ERR_SEND);
    EXPECT_EQ(unconnected.GetLastErrorText(), "Socket Error Sending 3003");
}

TEST_F(ClientSocketTest, ASendToAPeerThatTakesNothingFailsAfterTheSendTimeOut) {
    std::promise<void> done;
    auto finished = done.get_future();
    TcpPeer peer([&](int) { finished.wait(); });
    STimings timings = ShortChannelTimings();
    timings.m_nHostSendMs = 200;
    // No undoing is needed here, since TearDown puts the default timings back.
    SetTimings(timings);
    CClientSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), 1000));
    // The peer never reads, so the socket buffers fill up long before 64 MiB and the send stalls
    // until its 200 ms run out.
    const std::string huge(64 * 1024 * 1024, 'z');
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Send(huge.data(), huge.size()), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
    EXPECT_EQ(socket.GetLastErrorCode(), SOCKET_ERR_SEND);
    EXPECT_EQ(socket.GetSystemError(), ETIMEDOUT);
    done.set_value();
}

// ---- The provider --------------------------------------------------------------------------------

const platform::SecurityFunctionTable* NoTable() { return nullptr; }

// Copies the platform's table and replaces one entry, so the other calls stay real. The table is
// static because the provider is handed a pointer to it.
const platform::SecurityFunctionTable* RefusingTable() {
    static platform::SecurityFunctionTable table = *platform::InitSecurityInterface();
    table.AcquireCredentialsHandle = [](const platform::TlsCredentialParams*, platform::CredHandle*) {
        return platform::SEC_E_ALGORITHM_MISMATCH;
    };
    return &table;
}

TEST(SspiProvider, StartsReleasesAndFailsCleanly) {
    CSspiProvider provider;
    EXPECT_TRUE(provider.Release()) << "harmless before Init";
    ASSERT_TRUE(provider.Init());
    EXPECT_TRUE(provider.IsAcquired());
    EXPECT_NE(provider.GetFunctionTable(), nullptr);
    EXPECT_NE(provider.GetCredential()->pLower, nullptr);
    EXPECT_TRUE(provider.Release());
    EXPECT_TRUE(provider.Release()) << "harmless twice";
    // Release drops the function table along with the credential, so a released provider looks
    // like one that was never started.
    EXPECT_FALSE(provider.IsAcquired());
    EXPECT_EQ(provider.GetFunctionTable(), nullptr);

    CSspiProvider withoutLibrary(NoTable);
    EXPECT_FALSE(withoutLibrary.Init());
    CSspiProvider refusing(RefusingTable);
    EXPECT_FALSE(refusing.Init()) << "a package that refuses every protocol fails the start";
    // The table was found before the credential was refused; a failed Init must not leave it
    // behind.
    EXPECT_FALSE(refusing.IsAcquired());
    EXPECT_EQ(refusing.GetFunctionTable(), nullptr);
}

TEST(SspiProvider, TheCredentialOffersOnlyTls12AndLater) {
    const platform::SecurityFunctionTable* table = platform::InitSecurityInterface();
    platform::CredHandle handle;
    platform::TlsCredentialParams params;
    params.grbitEnabledProtocols = platform::SP_PROT_TLS1_0_CLIENT | platform::SP_PROT_TLS1_1_CLIENT;
    EXPECT_EQ(table->AcquireCredentialsHandle(&params, &handle), platform::SEC_E_ALGORITHM_MISMATCH);
    params = platform::TlsCredentialParams{};
    // Assigning replaces the default flags instead of adding to them. The untouched defaults are
    // accepted further down, so this change alone causes the refusal.
    params.dwFlags = platform::SCH_CRED_NO_DEFAULT_CREDS;
    EXPECT_EQ(table->AcquireCredentialsHandle(&params, &handle), platform::SEC_E_UNSUPPORTED_FUNCTION)
        << "the layer never validates the server by itself";
    params = platform::TlsCredentialParams{};
    ASSERT_EQ(table->AcquireCredentialsHandle(&params, &handle), platform::SEC_E_OK);
    EXPECT_EQ(table->FreeCredentialsHandle(&handle), platform::SEC_E_OK);
    // The first free invalidates the handle, so a second one is reported as an error.
    EXPECT_EQ(table->FreeCredentialsHandle(&handle), platform::SEC_E_INVALID_HANDLE);
}

}  // namespace
