// The host channel over real TLS on loopback, against the processor-host simulator.

#include "processor/host_tls_channel.h"
#include "core/request.h"
#include "tests/processor/processor_support.h"

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>

namespace {

using hostsim::CloseMode;
using hostsim::ConnectionPlan;

std::string SimpleBody() {
    return "<request\r\nrequestId=\"R1\">\r\n<balanceInquiry\r\nsvaRef=\"1\"/>\r\n</request>\r\n";
}

// Just the body is filled in, so these tests need neither a tran code nor merchant parameters.
CRequest RequestWithBody(const std::string& body) {
    CRequest request;
    request.m_strHostRequest = body;
    return request;
}

class HostChannelTest : public ProcessorTest {
protected:
    // Every channel uses the function table and the credential of the global provider, and takes
    // its CA file from the link under test.
    std::unique_ptr<CHostTlsChannel> NewChannel() {
        return std::make_unique<CHostTlsChannel>(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(),
                                                 m_link.m_strCaFile);
    }
    // Connects, posts a small request and reads the reply.
    bool Exchange(CHostTlsChannel& channel) {
        // A failed connection returns before anything is built. The reason stays in the channel,
        // which is why callers print GetLastErrorText when this returns false.
        if (!channel.Connect("localhost", m_link.m_nPort)) return false;
        EXPECT_TRUE(channel.BuildRequest(RequestWithBody(SimpleBody())));
        return channel.SendRequest();
    }
};

TEST_F(HostChannelTest, ExchangesOneRequestOverTls13) {
    StartSim();
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort)) << channel->GetLastErrorText();
    EXPECT_TRUE(channel->IsHandshakeDone());
    // 16384 bytes is the most plain text that one TLS record may carry.
    EXPECT_EQ(channel->GetStreamSizes().cbMaximumMessage, 16384u);
    EXPECT_EQ(channel->GetLastErrorCode(), SOCKET_NO_ERROR);
    ASSERT_TRUE(channel->BuildRequest(RequestWithBody(SimpleBody())));
    ASSERT_TRUE(channel->SendRequest()) << channel->GetLastErrorText();
    EXPECT_NE(channel->GetReply().m_strBody.find("<response"), std::string::npos);
    EXPECT_EQ(channel->GetReply().m_nStatus, 200);
    // The simulator notes requests on its own side, so the test waits for the first one before it
    // reads the list.
    ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
    // The decrypted bytes at the host must equal the text the channel says it built, headers
    // included.
    EXPECT_EQ(m_sim->Requests()[0].raw, channel->GetRequestText());
}

TEST_F(HostChannelTest, ExchangesOneRequestOverTls12) {
    StartSim();
    ConnectionPlan plan;
    // This caps what the simulator offers, so the channel has to settle for the older version.
    plan.maxTlsVersion = TLS1_2_VERSION;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    EXPECT_TRUE(Exchange(*channel)) << channel->GetLastErrorText();
}

TEST_F(HostChannelTest, HandshakeAndReplyWrittenOneByteAtATime) {
    StartSim();
    // A version of 0 sets no cap, which gives TLS 1.3 here. Each turn queues its own plan for the
    // connection that follows.
    for (const int version : {0, TLS1_2_VERSION}) {
        ConnectionPlan plan;
        plan.maxTlsVersion = version;
        // Records arrive in pieces, so the channel has to keep an incomplete record and read on,
        // both in the handshake and in the reply. The small gap makes it likelier that a read
        // really ends in the middle of one.
        plan.oneByteWrites = true;
        plan.oneByteGapMicroseconds = 20;
        m_sim->QueuePlan(plan);
        auto channel = NewChannel();
        EXPECT_TRUE(Exchange(*channel)) << version << ": " << channel->GetLastErrorText();
    }
}

TEST_F(HostChannelTest, BytesSentWithTheEndOfTheHandshakeAreDropped) {
    StartSim();
    ConnectionPlan plan;
    plan.maxTlsVersion = TLS1_2_VERSION;
    plan.extraAfterHandshake = "JUNK BEFORE THE REPLY";
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    ASSERT_TRUE(Exchange(*channel)) << channel->GetLastErrorText();
    // Searching backwards from position 0 is a test for how the text starts. Had the extra bytes
    // been kept, the reply would start with JUNK.
    EXPECT_EQ(channel->GetReplyText().rfind("HTTP/1.1 200", 0), 0u) << channel->GetReplyText();
}

TEST_F(HostChannelTest, AServerAskingForAClientCertificateGetsNoneAndTheHandshakeGoesOn) {
    StartSim();
    for (const int version : {0, TLS1_2_VERSION}) {
        ConnectionPlan plan;
        plan.maxTlsVersion = version;
        // The channel has no certificate to offer, and the exchange must succeed all the same
        // under both versions.
        plan.requestClientCertificate = true;
        m_sim->QueuePlan(plan);
        auto channel = NewChannel();
        EXPECT_TRUE(Exchange(*channel)) << version << ": " << channel->GetLastErrorText();
    }
}

TEST_F(HostChannelTest, ARenegotiationAskedByTheHostIsRunAndTheReplyStillArrives) {
    StartSim();
    // TLS 1.2: a new handshake; TLS 1.3: a key update.
    for (const int version : {TLS1_2_VERSION, 0}) {
        ConnectionPlan plan;
        plan.maxTlsVersion = version;
        // The request for new keys comes in the middle of the exchange, so the channel has to go
        // back to handshake work and then return to reading the reply without losing it.
        plan.renegotiate = true;
        m_sim->QueuePlan(plan);
        auto channel = NewChannel();
        EXPECT_TRUE(Exchange(*channel)) << version << ": " << channel->GetLastErrorText();
        EXPECT_EQ(channel->GetReply().m_nStatus, 200);
    }
}

TEST_F(HostChannelTest, ACloseMessageInTheSameReadAsTheLastDataStillDeliversTheData) {
    StartSim();
    ConnectionPlan plan;
    plan.maxTlsVersion = TLS1_2_VERSION;  // no session tickets after the handshake
    plan.records = {"HTTP/1.1 200 OK\r\n\r\n<reply/>"};
    // The data record and the close message leave in one write, so one read can hand both to the
    // channel.
    plan.close = CloseMode::SameWrite;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort));
    const std::string text = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
    // Sending and receiving are called directly instead of through SendRequest, because the test
    // wants the result code of a single receive. The two body bytes match the Content-Length, so
    // the host sees a complete request.
    ASSERT_TRUE(channel->EncryptSend(text.data(), text.size()));
    int count = 0;
    // The result reports the end of the session although data arrived, so a caller has to look at
    // the count before it gives up. The 27 bytes are 15 for the status line, 4 for two line ends
    // and 8 for the reply element.
    EXPECT_EQ(channel->ReceiveAndDecrypt(count, 2000), TLS_RECEIVE_END_OF_SESSION);
    EXPECT_EQ(count, 27);
    EXPECT_EQ(channel->GetReplyText(), "HTTP/1.1 200 OK\r\n\r\n<reply/>");
    EXPECT_EQ(channel->GetLastErrorText(), "Host Signaled End of Session. (ReceiveAndDecrypt)");
}

TEST_F(HostChannelTest, NothingWithinTheTimeOutIsResultThree) {
    StartSim();
    ConnectionPlan plan;
    // Under TLS 1.3 a session ticket could arrive first and end this receive without a time-out.
    plan.maxTlsVersion = TLS1_2_VERSION;
    plan.silent = true;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort));
    const std::string text = "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
    ASSERT_TRUE(channel->EncryptSend(text.data(), text.size()));
    int count = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(channel->ReceiveAndDecrypt(count, 200), TLS_RECEIVE_TIMEOUT);
    // The limit lies far above the 200 ms asked for, so a busy machine does not fail the test,
    // while a receive that ignored its time-out would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(channel->GetLastErrorCode(), TLS_ERR_RECEIVE_TIMEOUT);
    EXPECT_EQ(channel->GetLastErrorText(), "Timeout Waiting for Verifiable Packet from Host (ReceiveAndDecrypt)");
}

TEST_F(HostChannelTest, TheShutdownEventEndsAReceiveAtOnce) {
    StartSim();
    ConnectionPlan plan;
    plan.maxTlsVersion = TLS1_2_VERSION;
    plan.silent = true;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort));
    // The delay lets the receive below begin its wait before the event is set.
    std::thread setter([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        g_ShutdownEvent.Set();
    });
    int count = 0;
    const auto start = std::chrono::steady_clock::now();
    // An interrupted receive gives the same result as a time-out. Just the time taken, far below
    // the 30 seconds allowed, shows that the event ended it.
    EXPECT_EQ(channel->ReceiveAndDecrypt(count, 30000), TLS_RECEIVE_TIMEOUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    // Destroying a thread that was not joined would end the program. For that reason the checks
    // after its start are EXPECT, which do not leave the test early.
    setter.join();
}

TEST_F(HostChannelTest, SessionTicketsAfterATls13HandshakeAreTakenWithoutData) {
    StartSim();
    ConnectionPlan plan;
    plan.silent = true;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort));
    int count = 0;
    int result = TLS_RECEIVED;
    // A ticket is taken as a successful receive with a count of 0, so the loop reads on until
    // nothing more comes. A server using OpenSSL sends two tickets by default, so four receives
    // leave room for the time-out that follows.
    for (int i = 0; i < 4 && result == TLS_RECEIVED; ++i) result = channel->ReceiveAndDecrypt(count, 300);
    EXPECT_EQ(result, TLS_RECEIVE_TIMEOUT);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(channel->GetReplyText().empty());
}

TEST_F(HostChannelTest, AHostClosingWithoutAReplyIsEndOfSessionWithoutData) {
    StartSim();
    ConnectionPlan plan;
    plan.closeWithoutReply = true;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort));
    ASSERT_TRUE(channel->BuildRequest(RequestWithBody(SimpleBody())));
    EXPECT_FALSE(channel->SendRequest());
    // A session closed without a reply is marked as timed out too; the error text is what tells
    // the two apart.
    EXPECT_TRUE(channel->GetReply().m_bTimedOut);
    EXPECT_EQ(channel->GetLastErrorText(), "Host Signaled End of Session. (ReceiveAndDecrypt)");
}

TEST_F(HostChannelTest, AServerClosingDuringTheHandshakeIsADisconnect) {
    StartSim();
    ConnectionPlan plan;
    plan.closeDuringHandshake = true;
    m_sim->SetDefaultPlan(plan);
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", m_link.m_nPort));
    EXPECT_EQ(channel->GetLastErrorCode(), TLS_ERR_HANDSHAKE_SOCKET);
    EXPECT_EQ(channel->GetLastErrorText(), "Server disconnected unexpectedly.");
    // A failed Connect leaves the channel closed, so the caller has nothing to disconnect.
    EXPECT_FALSE(channel->IsOpen());
}

TEST_F(HostChannelTest, AResetDuringTheHandshakeIsAReceiveErrorWithTheSystemCode) {
    // A plain socket takes the place of the simulator. It reads first, so the reset meets a client
    // that is already waiting for the server's answer.
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        TcpPeer::Reset(fd);
    });
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("127.0.0.1", peer.Port()));
    // The error code is the one of the system, not one of the channel's own. ECONNRESET is 104 on
    // Linux, which is the number in the text.
    EXPECT_EQ(channel->GetLastErrorCode(), ECONNRESET);
    EXPECT_EQ(channel->GetLastErrorText(), "Socket Error 104 receiving from server");
}

TEST_F(HostChannelTest, APeerThatDoesNotSpeakTlsFailsTheHandshakeStep) {
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        TcpPeer::SendText(fd, "HTTP/1.1 400 Bad Request\r\n\r\n");
        // The second read keeps the connection open until the client leaves, so the failure comes
        // from the bytes received and not from a disconnect.
        TcpPeer::ReadSome(fd);
    });
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel->GetLastErrorCode(), TLS_ERR_CONTEXT_CALL);
    // The number is 0x80090326, SEC_E_ILLEGAL_MESSAGE, printed as a signed 32-bit value.
    EXPECT_EQ(channel->GetLastErrorText(), "InitializeSecurityContext Failed(B) - Status = -2146893018");
}

TEST_F(HostChannelTest, APeerTricklingItsHandshakeIsGivenUpAfterTheWholeHandshakeTime) {
    using namespace std::chrono_literals;
    STimings timings = Timings();
    // One byte every 100 ms stays well inside the 300 ms allowed for a read, so just the 600 ms
    // limit for the whole handshake can end it.
    timings.m_nHostHandshakeReadMs = 300;
    timings.m_nHandshakeTotalMs = 600;
    SetTimings(timings);
    std::atomic<bool> done{false};
    TcpPeer peer([&done](int fd) {
        TcpPeer::ReadSome(fd);
        // The header of a 16 KB handshake record, then one byte of it every 100 ms: each read gets
        // something within its time-out, the record never ends.
        TcpPeer::SendText(fd, std::string("\x16\x03\x03\x40\x00", 5));
        while (!done) {
            // The length is given because a literal holding just a zero byte would make an empty
            // string. The record header above ends in a zero byte and needs its length for the
            // same reason.
            TcpPeer::SendText(fd, std::string(1, '\0'));
            std::this_thread::sleep_for(100ms);
        }
    });
    auto channel = NewChannel();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel->Connect("127.0.0.1", peer.Port()));
    const auto took = std::chrono::steady_clock::now() - start;
    // This ends the loop of the peer. The check before it is EXPECT, so the line is reached even
    // when the connection unexpectedly succeeds.
    done = true;
    EXPECT_EQ(channel->GetLastErrorText(), "Server disconnected unexpectedly.");
    // The lower limit proves that the handshake went on past a single read time-out of 300 ms; it
    // lies a little below 600 to allow for timer differences.
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 3000ms);
}

TEST_F(HostChannelTest, ARefusedConnectionIsCode3006) {
    RefusedPort refused;
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", refused.Port()));
    EXPECT_EQ(channel->GetLastErrorCode(), SOCKET_ERR_CONNECT);
    EXPECT_EQ(channel->GetLastErrorText(), "Socket Error Trying to Connect [3006]");
}

TEST_F(HostChannelTest, AnUnknownHostNameIsADnsFailure) {
    auto channel = NewChannel();
    // The ending .invalid is reserved and does not resolve. Just the start of the error text is
    // compared, since the number after it comes from the resolver.
    EXPECT_FALSE(channel->Connect("no-such-host.invalid", 443));
    EXPECT_EQ(channel->GetLastErrorText().rfind("DNS Lookup of 'no-such-host.invalid' Failed with Error ", 0), 0u)
        << channel->GetLastErrorText();
}

TEST_F(HostChannelTest, AMessageAboveTheMaximumIsRefusedNotSplit) {
    StartSim();
    auto channel = NewChannel();
    ASSERT_TRUE(channel->Connect("localhost", m_link.m_nPort));
    // This is one byte above the limit of a single message.
    const std::string big(16385, 'x');
    EXPECT_FALSE(channel->EncryptSend(big.data(), big.size()));
    EXPECT_EQ(channel->GetLastErrorCode(), TLS_ERR_MESSAGE_TOO_LARGE);
    EXPECT_EQ(channel->GetLastErrorText(), "Message too large to Send!.");
    const std::string largest(16384, 'x');
    // The refused message did not harm the session: the largest allowed size still goes out over
    // the same connection.
    EXPECT_TRUE(channel->EncryptSend(largest.data(), largest.size()));
}

TEST_F(HostChannelTest, TheSameChannelConnectsAgainAfterAFailure) {
    StartSim();
    RefusedPort refused;
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", refused.Port()));
    // The second connection uses the same object, so state left by the failed one must not get in
    // its way.
    EXPECT_TRUE(Exchange(*channel)) << channel->GetLastErrorText();
}

TEST_F(HostChannelTest, DisconnectSendsTheCloseMessage) {
    StartSim();
    auto channel = NewChannel();
    ASSERT_TRUE(Exchange(*channel));
    channel->Disconnect();
    // After a disconnect, both the socket and the handshake state are back to closed.
    EXPECT_FALSE(channel->IsOpen());
    EXPECT_FALSE(channel->IsHandshakeDone());
    // The simulator waits for the client's close message before it closes its side.
    EXPECT_TRUE(m_sim->WaitForIdle(2000));
}

}  // namespace
