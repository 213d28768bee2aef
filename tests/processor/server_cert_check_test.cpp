// The host's certificate checked after the handshake, for every outcome the test CA can produce.

#include "processor/host_tls_channel.h"
#include "processor/server_cert_check.h"
#include "tests/processor/processor_support.h"

#include <openssl/x509_vfy.h>

namespace {

using hostsim::CertKind;

// Connects real channels to a simulator that presents a chosen kind of certificate, and checks
// what the connection makes of it. A test sets the verification parameter or the CA file first,
// starts the simulator, then creates a channel and connects; the result shows up as the return
// value, the last error text and the open state. The test before the last two swaps the simulator
// for a scripted security table, to reach failures that no real handshake gives. The last two need
// no connection: they pin the mapping from OpenSSL errors to policy errors, and from those to
// text.
class CertCheckTest : public ProcessorTest {
protected:
    std::unique_ptr<CHostTlsChannel> NewChannel() {
        return std::make_unique<CHostTlsChannel>(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential());
    }
};

struct CertCase {
    CertKind kind;
    // Also the name the certificate is matched against, which is why the valid one is tried by
    // name and by address.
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
        StartSim(c.kind);
        auto channel = NewChannel();
        const bool connected = channel->Connect(c.host, g_ProcessorPort);
        // An expectation, not an assertion, so one failing case does not hide the rest; the kind
        // and host printed here identify it.
        EXPECT_EQ(connected, c.connects) << static_cast<int>(c.kind) << " " << c.host;
        if (!c.connects) {
            // The number in the text is the 32-bit policy error read as signed decimal: 0x800B0101
            // for an expired certificate becomes -2146762495.
            EXPECT_EQ(channel->GetLastErrorText(), c.text);
            // The code stays what it was: no failure of the socket.
            EXPECT_EQ(channel->GetLastErrorCode(), SOCKET_NO_ERROR);
            EXPECT_FALSE(channel->IsOpen());
        }
        // After a successful case the connection is still open, so the channel must go before the
        // wait for an idle simulator.
        channel.reset();
        // The channel sent its close message before it closed: the simulator saw an orderly end.
        EXPECT_TRUE(m_sim->WaitForIdle(2000));
    }
}

// Takes the four kinds refused above, so the parameter alone accounts for the different result.
TEST_F(CertCheckTest, WithVerificationOffEveryCertificateIsAccepted) {
    SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "N");
    for (CertKind kind : {CertKind::Expired, CertKind::WrongName, CertKind::WrongUsage, CertKind::Untrusted}) {
        StartSim(kind);
        auto channel = NewChannel();
        EXPECT_TRUE(channel->Connect("localhost", g_ProcessorPort)) << channel->GetLastErrorText();
    }
}

TEST_F(CertCheckTest, ACaFileThatCannotBeReadFailsTheChain) {
    StartSim();
    g_ProcessorCaFile = m_tmp / "missing.pem";
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", g_ProcessorPort));
    // Stage (D), not (F): with no CA file to read, the check ends before any policy error is
    // worked out, though the simulator's certificate is a valid one.
    EXPECT_EQ(channel->GetLastErrorText(), "CertGetCertificateChain Failed (D) Errod 9999");
}

TEST_F(CertCheckTest, TheOtherCaTrustsOnlyItsOwnCertificate) {
    g_ProcessorCaFile = TestCerts().otherCaFile;
    StartSim(CertKind::Untrusted);
    // The temporary channel is destroyed at the end of this statement, so its connection is gone
    // before the next simulator starts.
    EXPECT_TRUE(NewChannel()->Connect("localhost", g_ProcessorPort));
    StartSim(CertKind::Valid);
    auto channel = NewChannel();
    EXPECT_FALSE(channel->Connect("localhost", g_ProcessorPort));
    EXPECT_NE(channel->GetLastErrorText().find("Untrusted Root"), std::string::npos);
}

TEST_F(CertCheckTest, AReplacedCaFileTakesEffectAtTheNextConnection) {
    // The trust store is loaded once per CA file and kept; replacing the file's contents must not
    // leave the old trust in place, nor losing the file the old store.
    const std::string caFile = m_tmp / "ca.pem";
    const auto copyTo = [&](const std::string& from) {
        // Without overwrite_existing, copy_file throws once the target exists, which it does from
        // the second copy on.
        std::filesystem::copy_file(from, caFile, std::filesystem::copy_options::overwrite_existing);
    };
    g_ProcessorCaFile = caFile;
    StartSim(CertKind::Valid);
    struct Step {
        const char* what;
        std::function<void()> change;
        bool connects;
    };
    // The steps share one file on disk and depend on their order: the second relies on the copy
    // made by the first, and the fourth shows that a refusal does not outlast the file that caused
    // it.
    const Step steps[] = {
        {"the test CA", [&] { copyTo(TestCerts().caFile); }, true},
        {"the same file again", [] {}, true},
        {"replaced by the other CA", [&] { copyTo(TestCerts().otherCaFile); }, false},
        {"the test CA back", [&] { copyTo(TestCerts().caFile); }, true},
        {"removed", [&] { std::filesystem::remove(caFile); }, false},
    };
    for (const Step& step : steps) {
        step.change();
        auto channel = NewChannel();
        EXPECT_EQ(channel->Connect("localhost", g_ProcessorPort), step.connects) << step.what;
        channel.reset();
        EXPECT_TRUE(m_sim->WaitForIdle(2000));
    }
}

TEST_F(CertCheckTest, NoCertificateFromTheContextAndNoTargetName) {
    // Lets Connect succeed without a readable certificate. The direct calls to
    // VerifyServerCertificate below still fail, so the parameter does not switch off that method
    // itself.
    SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "N");
    TcpPeer peer([](int fd) {
        TcpPeer::ReadSome(fd);
        TcpPeer::SendText(fd, "x");
        TcpPeer::ReadSome(fd);
    });
    FakeScript script;
    // The script is declared before the channel and so is destroyed after it, which keeps this
    // pointer good while the channel closes.
    g_fake = &script;
    script.certificate = platform::SEC_E_NO_CREDENTIALS;
    script.steps = {{platform::SEC_I_CONTINUE_NEEDED, "HELLO"}, {platform::SEC_E_OK, {}}};
    CHostTlsChannel channel(FakeTable(), nullptr);
    // No name was connected to yet.
    EXPECT_FALSE(channel.VerifyServerCertificate());
    EXPECT_EQ(channel.GetLastErrorText(), "VerifyServerCertificate Failed (A) - The target principal name is incorrect.");

    ASSERT_TRUE(channel.Connect("127.0.0.1", peer.Port())) << channel.GetLastErrorText();
    EXPECT_FALSE(channel.VerifyServerCertificate());
    // -2146893042 is SEC_E_NO_CREDENTIALS, 0x8009030E, as signed decimal: the status scripted for
    // the certificate query is passed on into the text.
    EXPECT_EQ(channel.GetLastErrorText(), "VerifyServerCertificate Failed (C) - Status = -2146893042");
}

TEST(CertificateErrorText, EveryChainPolicyErrorHasItsText) {
    // Unsigned, because these codes do not fit a signed 32-bit integer without narrowing; the cast
    // in the loop turns them into the signed status. The last two rows cover codes outside the
    // run, which share the text of 0x800B0111.
    const std::pair<std::uint32_t, const char*> rows[] = {
        {0x800B0101, "SSL Certificate is Expired."},
        {0x800B0102, "CERT_E_VALIDITYPERIODNESTING"},
        {0x800B0103, "CERT_E_ROLE"},
        {0x800B0104, "CERT_E_PATHLENCONST"},
        {0x800B0105, "CERT_E_CRITICAL"},
        {0x800B0106, "CERT_E_PURPOSE"},
        {0x800B0107, "CERT_E_ISSUERCHAINING"},
        {0x800B0108, "CERT_E_MALFORMED"},
        {0x800B0109, "SSL Certificate - Untrusted Root"},
        {0x800B010A, "CERT_E_CHAINING"},
        {0x800B010B, "TRUST_E_FAIL"},
        {0x800B010C, "SSL Certificate Has Been Revoked."},
        {0x800B010D, "CERT_E_UNTRUSTEDTESTROOT"},
        {0x800B010E, "CERT_E_REVOCATION_FAILURE"},
        {0x800B010F, "SSL Certificate Common Name Does Not Match."},
        {0x800B0110, "CERT_E_WRONG_USAGE"},
        {0x800B0111, "CERT_E_UNKNOWN"},
        {0x80096004, "CERT_E_UNKNOWN"},
        {0, "CERT_E_UNKNOWN"},
    };
    for (const auto& [code, text] : rows) {
        EXPECT_EQ(CHostTlsChannel::GetCertificateErrorText(platform::SecStatus(code)), text) << std::hex << code;
    }
}

TEST(CertificateErrorText, OpenSslVerificationErrorsMapToChainPolicyErrors) {
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_HAS_EXPIRED), CERT_E_EXPIRED);
    // Both ends of the validity period give one policy error, so a certificate that is not valid
    // yet is also reported as expired.
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_NOT_YET_VALID), CERT_E_EXPIRED);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT), CERT_E_UNTRUSTEDROOT);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_HOSTNAME_MISMATCH), CERT_E_CN_NO_MATCH);
    // OpenSSL reports a mismatched address separately from a mismatched name; both must end in the
    // same error.
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_IP_ADDRESS_MISMATCH), CERT_E_CN_NO_MATCH);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_INVALID_PURPOSE), CERT_E_WRONG_USAGE);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_REVOKED), CERT_E_REVOKED);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_INVALID_CA), CERT_E_ROLE);
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_CERT_SIGNATURE_FAILURE), TRUST_E_CERT_SIGNATURE);
    // A failure that says nothing about the certificate still has to map to an error, never to
    // success.
    EXPECT_EQ(PolicyErrorFromVerifyError(X509_V_ERR_OUT_OF_MEM), TRUST_E_FAIL);
}

}  // namespace
