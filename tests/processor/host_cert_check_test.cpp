// The host's certificate checked after the handshake, for every outcome the test CA can produce.

#include "processor/host_tls_channel.h"
#include "tests/processor/processor_support.h"

namespace {

using hostsim::CertKind;

// Builds channels from the global provider's table and credential, so the provider must have been
// started before a test asks for one.
class CertCheckTest : public ProcessorTest {
protected:
    // The CA file is read from m_link at the time of the call. Tests that change it must do so
    // before they ask for a channel.
    std::unique_ptr<CHostTlsChannel> NewChannel() {
        return std::make_unique<CHostTlsChannel>(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(),
                                                 m_link.m_strCaFile);
    }
};

// One row of the outcome table. The numbers in the texts are Windows certificate errors printed as
// signed 32-bit values: 0x800B0101, an expired certificate, reads -2146762495.
struct CertCase {
    CertKind kind;
    const char* host;
    bool connects;
    const char* text;  // the last error text when it does not
};

TEST_F(CertCheckTest, EveryOutcomeWithVerificationOn) {
    const CertCase cases[] = {
        {CertKind::Valid, "localhost", true, ""},
        {CertKind::Valid, "127.0.0.1", true, ""},
        {CertKind::Expired, "localhost", false,
         "VerifyCertificateChain Failed (F) - Error = -2146762495 more: SSL Certificate is Expired."},
        {CertKind::WrongName, "localhost", false,
         "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common Name Does Not Match."},
        {CertKind::WrongUsage, "localhost", false,
         "VerifyCertificateChain Failed (F) - Error = -2146762480 more: CERT_E_WRONG_USAGE"},
        {CertKind::Untrusted, "localhost", false,
         "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - Untrusted Root"},
    };
    for (const CertCase& c : cases) {
        // Starts the simulator with the certificate of this row; it has to be up before the
        // channel connects.
        StartSim(c.kind);
        auto channel = NewChannel();
        const bool connected = channel->Connect(c.host, m_link.m_nPort);
        EXPECT_EQ(connected, c.connects) << static_cast<int>(c.kind) << " " << c.host;
        if (!c.connects) {
            EXPECT_EQ(channel->GetLastErrorText(), c.text);
            // The code stays what it was: no failure of the socket.
            EXPECT_EQ(channel->GetLastErrorCode(), SOCKET_NO_ERROR);
            // The TCP connection and the handshake had succeeded, so the channel has to close the
            // connection itself when the check fails.
            EXPECT_FALSE(channel->IsOpen());
        }
        // Destroys the channel before the wait. In the rows that connect it still holds the
        // session open, and the simulator would not become idle.
        channel.reset();
        // The channel sent its close message before it closed: the simulator saw an orderly end.
        EXPECT_TRUE(m_sim->WaitForIdle(2000));
    }
}

TEST_F(CertCheckTest, WithVerificationOffEveryCertificateIsAccepted) {
    SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "N");
    // Valid is left out because it would pass with the check on as well and prove nothing here.
    for (CertKind kind : {CertKind::Expired, CertKind::WrongName, CertKind::WrongUsage, CertKind::Untrusted}) {
        StartSim(kind);
        auto channel = NewChannel();
        EXPECT_TRUE(channel->Connect("localhost", m_link.m_nPort)) << channel->GetLastErrorText();
    }
}

TEST_F(CertCheckTest, ACaFileThatCannotBeReadFailsTheChain) {
    StartSim();
    m_link.m_strCaFile = m_tmp / "missing.pem";
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", m_link.m_nPort));
    // An unreadable CA file fails while the chain is being built, step (D), and is not reported as
    // an untrusted root, step (F).
    EXPECT_EQ(channel->GetLastErrorText(), "CertGetCertificateChain Failed (D) Errod 9999");
}

// Runs both directions: the other CA must accept its own certificate and refuse the one that the
// default CA accepts. Changing only the CA file thus swaps the two outcomes.
TEST_F(CertCheckTest, TheOtherCaTrustsOnlyItsOwnCertificate) {
    m_link.m_strCaFile = TestCerts().otherCaFile;
    StartSim(CertKind::Untrusted);
    EXPECT_TRUE(NewChannel()->Connect("localhost", m_link.m_nPort));
    StartSim(CertKind::Valid);
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", m_link.m_nPort));
    EXPECT_NE(channel->GetLastErrorText().find("Untrusted Root"), std::string::npos);
}

TEST_F(CertCheckTest, AReplacedCaFileTakesEffectAtTheNextConnection) {
    // The trust store is loaded once per CA file and kept; replacing the file's contents must not
    // leave the old trust in place, nor losing the file the old store.
    const std::string caFile = m_tmp / "ca.pem";
    const auto copyTo = [&](const std::string& from) {
        // Without overwrite_existing, copy_file throws when the target exists, which it does from
        // the second copy on.
        std::filesystem::copy_file(from, caFile, std::filesystem::copy_options::overwrite_existing);
    };
    m_link.m_strCaFile = caFile;
    StartSim(CertKind::Valid);
    // The steps build on each other and must run in order. The simulator keeps the same valid
    // certificate throughout, so a changed outcome can only come from the CA file.
    struct Step {
        const char* what;
        std::function<void()> change;
        bool connects;
    };
    const Step steps[] = {
        {"the test CA", [&] { copyTo(TestCerts().caFile); }, true},
        {"the same file again", [] {}, true},
        {"replaced by the other CA", [&] { copyTo(TestCerts().otherCaFile); }, false},
        {"the test CA back", [&] { copyTo(TestCerts().caFile); }, true},
        {"removed", [&] { std::filesystem::remove(caFile); }, false},
    };
    for (const Step& step : steps) {
        // The change comes before the new channel, since the file's state counts at the next
        // connection. The step without a change covers the reuse of a store already loaded.
        step.change();
        auto channel = NewChannel();
        EXPECT_EQ(channel->Connect("localhost", m_link.m_nPort), step.connects) << step.what;
        channel.reset();
        EXPECT_TRUE(m_sim->WaitForIdle(2000));
    }
}

TEST_F(CertCheckTest, NoCertificateFromTheContextAndNoTargetName) {
    // With the check off, Connect succeeds although no certificate can be had. The direct calls to
    // VerifyServerCertificate below still run the whole check.
    SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "N");
    // Plays the server's side of the scripted handshake: takes the client's "HELLO", answers with
    // one byte so that the second step has input, then reads until something comes or the channel
    // closes.
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        TcpPeer::SendText(fd, "x");
        TcpPeer::ReadSome(fd);
    });
    FakeScript script;
    // The fake table's functions work from this pointer, so it is set before the channel uses
    // them.
    g_fake = &script;
    // The code is 0x8009030E, which as a signed 32-bit number is the -2146893042 expected in the
    // last text.
    script.certificate = platform::SEC_E_NO_CREDENTIALS;
    script.steps = {{platform::SEC_I_CONTINUE_NEEDED, "HELLO"}, {platform::SEC_E_OK, {}}};
    CHostTlsChannel channel(FakeTable(), nullptr, {});
    // No name was connected to yet.
    EXPECT_FALSE(channel.VerifyServerCertificate());
    EXPECT_EQ(channel.GetLastErrorText(),
              "VerifyServerCertificate Failed (A) - The target principal name is incorrect.");

    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port())) << channel.GetLastErrorText();
    // The name is known now, so the check gets as far as fetching the certificate and fails at
    // step (C).
    EXPECT_FALSE(channel.VerifyServerCertificate());
    EXPECT_EQ(channel.GetLastErrorText(), "VerifyServerCertificate Failed (C) - Status = -2146893042");
}

}  // namespace
