// The channel's steps driven by a scripted security function table over a plain TCP peer: every
// status a context call can answer, and every failure code, also those a real server cannot provoke.

#include "processor/host_tls_channel.h"
#include "tests/processor/processor_support.h"

#include <future>
#include <regex>

namespace {

using namespace platform;

// The peer's side of the scripted handshake: takes the first token and sends one byte for the loop.
void Handshaken(int fd) {
    // The token is read before the answer goes out, so the byte reaches the loop's read for the
    // second step. Its value does not matter, as the script decides each step's status.
    TcpPeer::ReadSome(fd);
    TcpPeer::SendText(fd, "x");
}

// Runs the channel's real socket and step logic against the fake function table, and captures what
// the handshake hands on at its end.
class RecordingChannel : public CHostTlsChannel {
public:
    RecordingChannel() : CHostTlsChannel(FakeTable(), nullptr, {}) {}
    std::string kept;

protected:
    // Copies the bytes, so a test can still look at them after Connect returns. A second call
    // would replace the first text, not add to it.
    void KeepHandshakeExtra(const char* data, std::size_t size) override { kept.assign(data, size); }
};

// Each test gets a fresh fixture and so an empty script. A test fills the script, connects a
// channel to a local peer thread, then checks the channel's error state and the inputs the fake
// recorded.
class ChannelStepsTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        // The scripted handshake involves no real certificate, so verification is switched off
        // before a channel connects.
        SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "N");
        // The fake functions find their script through this global, so it must be set before a
        // channel makes its first call.
        g_fake = &m_script;
    }
    void TearDown() override {
        // Runs after the test body has returned, when its local channel is already destroyed, so
        // tokens handed out during that clean-up are counted too.
        EXPECT_EQ(m_script.outstandingTokens, 0) << "every output token is freed";
        ProcessorTest::TearDown();
    }
    // The two steps of a handshake that succeeds.
    void ScriptHandshake() {
        // Steps are consumed in order: the first answers the opening call with a token to send,
        // the second ends the loop after the peer's byte. Steps pushed later serve a renegotiation
        // or the close message.
        m_script.steps.push_back({SEC_I_CONTINUE_NEEDED, "HELLO"});
        m_script.steps.push_back({SEC_E_OK, {}});
    }
    // The whole text must match the pattern, not just a part of it. It serves messages whose error
    // number may be either 104 (ECONNRESET) or 32 (EPIPE) on Linux, depending on how the reset is
    // noticed.
    static bool Matches(const std::string& text, const char* pattern) {
        return std::regex_match(text, std::regex(pattern));
    }

    FakeScript m_script;
};

TEST_F(ChannelStepsTest, TheFirstStepMustAskToContinue) {
    TcpPeer peer([](int fd) { TcpPeer::ReadSome(fd); });
    // A failure status without a token: the channel has nothing to send and must give up at once.
    m_script.steps.push_back({SEC_E_INTERNAL_ERROR, {}});
    RecordingChannel channel;
    EXPECT_FALSE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_CONTEXT_CALL);
    // The status is printed as a signed decimal: 0x80090304 read as a 32-bit signed number is
    // -2146893052.
    EXPECT_EQ(channel.GetLastErrorText(), "InitializeSecurityContext Failed (A) - Status = -2146893052");
    // The delete is expected even though the very first step failed, and by the time Connect
    // returns.
    EXPECT_EQ(m_script.deletes, 1);
    EXPECT_FALSE(channel.IsOpen());
}

TEST_F(ChannelStepsTest, AFirstTokenThatCannotBeSentFailsWithTheSystemError) {
    // The reset comes once the connect has been seen through (a reset at once can fail the connect
    // itself) and well before the first step, which takes 300 ms, hands over its token.
    TcpPeer peer([](int fd) {
        // With the first step taking 300 ms, the reset at 50 ms leaves about 250 ms to arrive
        // before the token is sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TcpPeer::Reset(fd);
    });
    m_script.steps.push_back({SEC_I_CONTINUE_NEEDED, "HELLO", 0, 0, 300});
    RecordingChannel channel;
    EXPECT_FALSE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_HANDSHAKE_SOCKET);
    EXPECT_TRUE(Matches(channel.GetLastErrorText(), "Socket Error (104|32) sending to server \\(A\\)"))
        << channel.GetLastErrorText();
    EXPECT_EQ(m_script.deletes, 1) << "the context made by the first step is deleted";
}

TEST_F(ChannelStepsTest, AnIncompleteMessageReadsMoreAndHandsInEverything) {
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        TcpPeer::SendText(fd, "AB");
        // The pause keeps the two sends from arriving in one read. Without it the second step
        // could already see "ABCD", and the incomplete status would not be tested.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TcpPeer::SendText(fd, "CD");
        TcpPeer::ReadSome(fd);
    });
    m_script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_E_INCOMPLETE_MESSAGE, {}}, {SEC_E_OK, {}}};
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port())) << channel.GetLastErrorText();
    // An assertion, not an expectation, because the lines below index into the recorded inputs.
    ASSERT_EQ(m_script.stepInputs.size(), 3u);
    EXPECT_EQ(m_script.stepInputs[1], "AB");
    // The new bytes are appended to those already held: "AB" was not used up by the incomplete
    // step, so "CD" joins it.
    EXPECT_EQ(m_script.stepInputs[2], "ABCD");
}

TEST_F(ChannelStepsTest, IncompleteCredentialsHandTheSameBytesInAgainWithoutReading) {
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        // These two bytes are all the peer sends. A loop that read again after the incomplete
        // credentials would find nothing more to hand in.
        TcpPeer::SendText(fd, "XY");
        TcpPeer::ReadSome(fd);
    });
    m_script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_I_INCOMPLETE_CREDENTIALS, {}}, {SEC_E_OK, {}}};
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port())) << channel.GetLastErrorText();
    ASSERT_EQ(m_script.stepInputs.size(), 3u);
    EXPECT_EQ(m_script.stepInputs[1], "XY");
    EXPECT_EQ(m_script.stepInputs[2], "XY");
}

TEST_F(ChannelStepsTest, BytesAStepDidNotUseAreHandedInNextWithoutReading) {
    // Carries the bytes from the peer's thread to the test, where the future's get waits until
    // they are complete.
    std::promise<std::string> received;
    TcpPeer peer([&](int fd) {
        std::string got = TcpPeer::ReadSome(fd);
        TcpPeer::SendText(fd, "ABCDE");
        while (got.size() < 7) got += TcpPeer::ReadSome(fd);
        received.set_value(got);
        TcpPeer::ReadSome(fd);
    });
    // The 2 in the second step is the number of input bytes left unused: of "ABCDE" three are
    // taken and "DE" stays for the third step. Its token "T2" must still go out in between, which
    // makes the peer's total 5 + 2 = 7 bytes.
    m_script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_I_CONTINUE_NEEDED, "T2", 2}, {SEC_E_OK, {}}};
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port())) << channel.GetLastErrorText();
    ASSERT_EQ(m_script.stepInputs.size(), 3u);
    EXPECT_EQ(m_script.stepInputs[1], "ABCDE");
    EXPECT_EQ(m_script.stepInputs[2], "DE");
    EXPECT_EQ(received.get_future().get(), "HELLOT2");
}

TEST_F(ChannelStepsTest, BytesAfterTheLastHandshakeMessageGoToTheChannel) {
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        TcpPeer::SendText(fd, "FINISHEDJUNK");
        TcpPeer::ReadSome(fd);
    });
    // The last step leaves 4 of the 12 bytes unused, so "FINISHED" belongs to the handshake and
    // "JUNK" must reach KeepHandshakeExtra.
    m_script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_E_OK, {}, 4}};
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel.kept, "JUNK");
}

TEST_F(ChannelStepsTest, AFailedStepStillSendsItsAlert) {
    std::promise<std::string> alert;
    TcpPeer peer([&](int fd) {
        Handshaken(fd);
        alert.set_value(TcpPeer::ReadSome(fd));
    });
    // The step fails but still returns a token, with the extended error flag set. The channel has
    // to send that token before it reports the failure, so the peer learns why the handshake
    // ended.
    m_script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_E_ILLEGAL_MESSAGE, "ALERT", 0, ISC_RET_EXTENDED_ERROR}};
    RecordingChannel channel;
    EXPECT_FALSE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_CONTEXT_CALL);
    // The (B) marks a step inside the loop, where the first step's message has (A). The number is
    // 0x80090326 as a signed decimal.
    EXPECT_EQ(channel.GetLastErrorText(), "InitializeSecurityContext Failed(B) - Status = -2146893018");
    EXPECT_EQ(alert.get_future().get(), "ALERT");
}

TEST_F(ChannelStepsTest, ALoopTokenThatCannotBeSent) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        TcpPeer::Reset(fd);
    });
    // The second step's 300 ms give the reset time to arrive, so that sending "T2" meets a broken
    // connection.
    m_script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_I_CONTINUE_NEEDED, "T2", 0, 0, 300}};
    RecordingChannel channel;
    EXPECT_FALSE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_HANDSHAKE_SOCKET);
    EXPECT_TRUE(Matches(channel.GetLastErrorText(), "Socket Error (104|32) sending to Server\\(B\\)"))
        << channel.GetLastErrorText();
}

TEST_F(ChannelStepsTest, StreamSizesThatCannotBeReadEndWithTheCloseMessage) {
    std::promise<std::string> closing;
    TcpPeer peer([&](int fd) {
        Handshaken(fd);
        closing.set_value(TcpPeer::ReadSome(fd));
    });
    ScriptHandshake();
    // The third step is used by the close message: the handshake itself succeeds, and only the
    // size query after it fails.
    m_script.steps.push_back({SEC_E_OK, "BYE"});
    m_script.query = SEC_E_INTERNAL_ERROR;
    RecordingChannel channel;
    EXPECT_FALSE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_STREAM_SIZES);
    // Sending the close message succeeds here and must not replace the error that caused it.
    EXPECT_EQ(channel.GetLastErrorText(), "QueryContextAttributes return Error - -2146893052(SetContextSizes)");
    EXPECT_EQ(closing.get_future().get(), "BYE");
}

TEST_F(ChannelStepsTest, TheShutdownTokenAndTheCloseStep) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        TcpPeer::ReadSome(fd);
    });
    ScriptHandshake();
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    // The shutdown token is refused before a close step is asked for; no step is scripted at this
    // point.
    m_script.control = SEC_E_UNSUPPORTED_FUNCTION;
    EXPECT_FALSE(channel.SendShutdown());
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_SHUTDOWN_TOKEN);
    m_script.control = SEC_E_OK;
    // Now the token is accepted and the step that builds the close message fails, which gives a
    // different error code. The same channel is used, so the first failure must not keep the
    // second call from getting this far.
    m_script.steps.push_back({SEC_E_INTERNAL_ERROR, {}});
    EXPECT_FALSE(channel.SendShutdown());
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_CONTEXT_CALL);
}

TEST_F(ChannelStepsTest, EncryptionFailures) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        TcpPeer::ReadSome(fd);
    });
    ScriptHandshake();
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    // Set only after Connect, so the failure belongs to the send. Its message shows the status in
    // hexadecimal, unlike the handshake's decimal.
    m_script.encrypt = SEC_E_INTERNAL_ERROR;
    EXPECT_FALSE(channel.EncryptSend("data", 4));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_ENCRYPT);
    EXPECT_EQ(channel.GetLastErrorText(), "Error 0x80090304 Encrypting Message.");
}

TEST_F(ChannelStepsTest, ARecordThatCannotBeSentIsAFailure) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        TcpPeer::Reset(fd);
    });
    ScriptHandshake();
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    // A send right away could still succeed, since TCP accepts data into its buffer until the
    // reset has arrived.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(channel.EncryptSend("data", 4));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_SEND);
    EXPECT_TRUE(Matches(channel.GetLastErrorText(), "Socket Error (104|32) sending to Host"))
        << channel.GetLastErrorText();
}

TEST_F(ChannelStepsTest, AnEmptyRecordIsNotASend) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        TcpPeer::ReadSome(fd);
    });
    ScriptHandshake();
    // Header and trailer sizes of 0 make the record for empty data 0 bytes long. The sizes are set
    // before Connect because it queries them at the end of the handshake.
    m_script.sizes = {0, 0, 16384, 4, 16};
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    EXPECT_FALSE(channel.EncryptSend("", 0));
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_SEND);
}

// One row of the receive table: what the peer does, what the fake answers, and what the channel
// must report. The result of the call and the last error code are separate: a decryption error has
// its own result and text but leaves the code at SOCKET_NO_ERROR.
struct ReceiveCase {
    const char* what;
    std::string sent;  // by the peer after the handshake
    bool close;        // the peer closes after sending
    bool reset;
    // The third value of each entry is the number of bytes the call uses up, whereas in a
    // handshake step it is the number left over. For "R1R2", two entries of 2 consume all four
    // bytes.
    std::deque<FakeDecrypt> decrypts;
    std::deque<FakeStep> handshake;  // steps of a renegotiation
    int result;
    std::string text;
    // The length of the decrypted text, summed over the records of one call: "one" and "two" give
    // 6.
    int count;
    std::string error;
    int code;
};

TEST_F(ChannelStepsTest, ReceiveAndDecryptResults) {
    const ReceiveCase cases[] = {
        {"one record", "R1", false, false, {{SEC_E_OK, "one", 2}}, {}, TLS_RECEIVED, "one", 3, "", SOCKET_NO_ERROR},
        {"records left over are decrypted without reading",
         "R1R2",
         false,
         false,
         {{SEC_E_OK, "one", 2}, {SEC_E_OK, "two", 2}},
         {},
         TLS_RECEIVED,
         "onetwo",
         6,
         "",
         SOCKET_NO_ERROR},
        {"a decryption error",
         "R1",
         false,
         false,
         {{SEC_E_DECRYPT_FAILURE, "", 0}},
         {},
         TLS_RECEIVE_DECRYPT_ERROR,
         "",
         0,
         "Error 0x80090330 returned by DecryptMessage.",
         SOCKET_NO_ERROR},
        {"the end of the session after data",
         "R1E",
         false,
         false,
         {{SEC_E_OK, "last", 2}, {SEC_I_CONTEXT_EXPIRED, "", 1}},
         {},
         TLS_RECEIVE_END_OF_SESSION,
         "last",
         4,
         "Host Signaled End of Session. (ReceiveAndDecrypt)",
         SOCKET_NO_ERROR},
        {"a partial record and a close",
         "PART",
         true,
         false,
         {},
         {},
         TLS_RECEIVE_SOCKET_ERROR,
         "",
         0,
         "Host unexpectedly disconnected.(ReceiveAndDecrypt)",
         TLS_ERR_RECEIVE},
        {"a failed renegotiation",
         "HR",
         false,
         false,
         {{SEC_I_RENEGOTIATE, "", 2}},
         {{SEC_E_INTERNAL_ERROR, {}}},
         TLS_RECEIVE_RENEGOTIATE_FAILED,
         "",
         0,
         "Error occured during Renegotiate attempt requested by Host.",
         TLS_ERR_CONTEXT_CALL},  // the code the failed step of the loop left
    };
    for (const ReceiveCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the peer and the channel, so it outlives both; each case starts with its
        // own counters and steps.
        FakeScript script;
        g_fake = &script;
        script.steps = {{SEC_I_CONTINUE_NEEDED, "HELLO"}, {SEC_E_OK, {}}};
        script.decrypts = c.decrypts;
        for (const FakeStep& step : c.handshake) script.steps.push_back(step);
        TcpPeer peer([&](int fd) {
            Handshaken(fd);
            // Keeps the records apart from the handshake byte; arriving together, they would be
            // handed to the second handshake step as its input.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            TcpPeer::SendText(fd, c.sent);
            if (c.reset) TcpPeer::Reset(fd);
            // Holds the connection open for cases that expect no close. For a closing case the
            // function simply returns, which ends the connection.
            if (!c.close && !c.reset) TcpPeer::ReadSome(fd);
        });
        RecordingChannel channel;
        ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
        int count = 0;
        EXPECT_EQ(channel.ReceiveAndDecrypt(count, 1000), c.result);
        EXPECT_EQ(channel.GetReplyText(), c.text);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(channel.GetLastErrorText(), c.error);
        EXPECT_EQ(channel.GetLastErrorCode(), c.code);
        // Closes explicitly so that tokens used by the close are freed before the count is
        // checked. TearDown looks only at the fixture's script, so each case checks its own.
        channel.Disconnect();
        EXPECT_EQ(script.outstandingTokens, 0);
    }
    // The last case's script no longer exists here, so the global goes back to the fixture's.
    g_fake = &m_script;
}

TEST_F(ChannelStepsTest, AResetWhileReceivingIsASocketError) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        // Lets Connect finish first, so the reset hits the receive and not the handshake.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        TcpPeer::Reset(fd);
    });
    ScriptHandshake();
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    int count = 0;
    EXPECT_EQ(channel.ReceiveAndDecrypt(count, 2000), TLS_RECEIVE_SOCKET_ERROR);
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_RECEIVE);
    // Only 104 is possible here, as a broken pipe is an error of writing.
    EXPECT_EQ(channel.GetLastErrorText(), "Socket Error 104 reading data from Host");
}

TEST_F(ChannelStepsTest, ARenegotiationRunsTheLoopWithoutReadingFirstAndKeepsWhatFollows) {
    std::promise<std::string> token;
    TcpPeer peer([&](int fd) {
        Handshaken(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        TcpPeer::SendText(fd, "HR");
        // The peer waits for "T3" before it sends more, so a loop that read before its first step
        // would wait while the peer waits too.
        token.set_value(TcpPeer::ReadSome(fd));
        TcpPeer::SendText(fd, "HSDATA");
        TcpPeer::ReadSome(fd);
    });
    ScriptHandshake();
    // "HR" is used up whole and asks for the renegotiation. Its last step leaves 4 bytes of
    // "HSDATA", and this second entry decrypts those as "DATA" without another read.
    m_script.decrypts = {{SEC_I_RENEGOTIATE, "", 2}, {SEC_E_OK, "reply", 4}};
    m_script.steps.push_back({SEC_I_CONTINUE_NEEDED, "T3"});
    m_script.steps.push_back({SEC_E_OK, {}, 4});
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    int count = 0;
    EXPECT_EQ(channel.ReceiveAndDecrypt(count, 2000), TLS_RECEIVED);
    EXPECT_EQ(channel.GetReplyText(), "reply");
    EXPECT_EQ(count, 5);
    EXPECT_EQ(token.get_future().get(), "T3");
    ASSERT_EQ(m_script.stepInputs.size(), 4u);
    EXPECT_EQ(m_script.stepInputs[2], "") << "no read before the first step of a renegotiation";
    EXPECT_EQ(m_script.stepInputs[3], "HSDATA");
    ASSERT_EQ(m_script.decryptInputs.size(), 2u);
    EXPECT_EQ(m_script.decryptInputs[1], "DATA");
}

TEST_F(ChannelStepsTest, DisconnectKeepsTheReasonTheChannelClosed) {
    TcpPeer peer([](int fd) {
        Handshaken(fd);
        TcpPeer::ReadSome(fd);
    });
    ScriptHandshake();
    RecordingChannel channel;
    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port()));
    m_script.encrypt = SEC_E_INTERNAL_ERROR;
    EXPECT_FALSE(channel.EncryptSend("x", 1));
    m_script.control = SEC_E_UNSUPPORTED_FUNCTION;  // the close message fails too
    channel.Disconnect();
    // The failed close would leave TLS_ERR_SHUTDOWN_TOKEN if Disconnect let it overwrite the
    // earlier error.
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_ENCRYPT);
    EXPECT_EQ(channel.GetLastErrorText(), "Error 0x80090304 Encrypting Message.");
    // The context is deleted once even though the close message could not be made.
    EXPECT_EQ(m_script.deletes, 1);
}

}  // namespace
