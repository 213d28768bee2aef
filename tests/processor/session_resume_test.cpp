// The credential's TLS session cache over real TLS on loopback, against the processor-host simulator:
// a second connection resumes, a host that refuses resumption still serves, a resumed session's
// certificate is checked again, and every host has sessions of its own.

#include "core/request.h"
#include "processor/host_tls_channel.h"
#include "tests/processor/processor_support.h"

#include <openssl/ssl.h>

#include <filesystem>

namespace {

using hostsim::CertKind;
using hostsim::ConnectionPlan;

const char* const kUntrustedText =
    "VerifyCertificateChain Failed (F) - Error = -2146762487 more: SSL Certificate - Untrusted Root";

class SessionResumeTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        // A credential of the test's own, so no session of another test is offered.
        ASSERT_EQ(Table()->AcquireCredentialsHandle(&m_params, &m_credential), platform::SEC_E_OK);
    }
    void TearDown() override {
        if (m_credential.pLower) Table()->FreeCredentialsHandle(&m_credential);
        ProcessorTest::TearDown();
    }
    static const platform::SecurityFunctionTable* Table() { return platform::InitSecurityInterface(); }

    hostsim::HostSim& StartSimWith(bool resume, std::unique_ptr<hostsim::HostSim>& sim) {
        hostsim::HostSim::Options options;
        options.cert = TestCerts().Get(CertKind::Valid);
        options.resumeSessions = resume;
        sim = std::make_unique<hostsim::HostSim>(options);
        std::string error;
        EXPECT_TRUE(sim->Start(error)) << error;
        return *sim;
    }

    std::unique_ptr<CHostTlsChannel> NewChannel() {
        return std::make_unique<CHostTlsChannel>(Table(), &m_credential, m_link.m_strCaFile);
    }

    // Connects, posts one request and reads the whole reply (the TLS 1.3 tickets come with it); the
    // channel stays connected, resumed tells how its handshake went.
    bool Exchange(CHostTlsChannel& channel, int port, bool& resumed) {
        resumed = false;
        if (!channel.Connect("localhost", port)) return false;
        resumed = channel.IsSessionResumed();
        CRequest request;
        request.m_strHostRequest = "<request\r\nrequestId=\"R1\">\r\n<balanceInquiry\r\nsvaRef=\"1\"/>\r\n</request>\r\n";
        return channel.BuildRequest(request) && channel.SendRequest();
    }
    // One whole exchange on a new channel; whether it resumed.
    bool ExchangeResumed(int port) {
        auto channel = NewChannel();
        bool resumed = false;
        EXPECT_TRUE(Exchange(*channel, port, resumed)) << channel->GetLastErrorText();
        return resumed;
    }

    platform::TlsCredentialParams m_params;
    platform::CredHandle m_credential;
};

TEST_F(SessionResumeTest, TheSecondConnectionResumesUnlessTheCredentialDisablesReconnects) {
    struct Case {
        const char* what;
        int version;
        bool disableReconnects;
        bool resumes;
    };
    const Case cases[] = {
        {"TLS 1.3 ticket", 0, false, true},
        {"TLS 1.2 session", TLS1_2_VERSION, false, true},
        {"TLS 1.3, reconnects disabled", 0, true, false},
        {"TLS 1.2, reconnects disabled", TLS1_2_VERSION, true, false},
    };
    for (const Case& c : cases) {
        Table()->FreeCredentialsHandle(&m_credential);
        m_params.dwFlags = platform::SCH_CRED_NO_DEFAULT_CREDS | platform::SCH_CRED_MANUAL_CRED_VALIDATION |
                           (c.disableReconnects ? platform::SCH_CRED_DISABLE_RECONNECTS : 0);
        ASSERT_EQ(Table()->AcquireCredentialsHandle(&m_params, &m_credential), platform::SEC_E_OK);
        hostsim::HostSim& sim = StartSim();
        ConnectionPlan plan;
        plan.maxTlsVersion = c.version;
        sim.SetDefaultPlan(plan);
        EXPECT_FALSE(ExchangeResumed(sim.Port())) << c.what << ": the first connection has nothing to resume";
        // A TLS 1.2 session is offered again and again; each TLS 1.3 ticket once, with new ones coming.
        EXPECT_EQ(ExchangeResumed(sim.Port()), c.resumes) << c.what;
        EXPECT_EQ(ExchangeResumed(sim.Port()), c.resumes) << c.what;
        EXPECT_EQ(sim.Requests().size(), 3u) << c.what;
    }
}

TEST_F(SessionResumeTest, AsManyConnectionsAtOnceResumeAsHadTicketsBefore) {
    // TLS 1.3: each full handshake brings two tickets and each resumed one brings one, so after a
    // burst of connections at once the next burst of as many finds a ticket for each of its own.
    constexpr int kAtOnce = 40;
    hostsim::HostSim& sim = StartSim();
    const auto burst = [&](const char* what) {
        std::vector<std::unique_ptr<CHostTlsChannel>> channels;
        int resumed = 0;
        // Every connection takes its ticket (or none) before any of them has read the new ones.
        for (int i = 0; i < kAtOnce; ++i) {
            channels.push_back(NewChannel());
            EXPECT_TRUE(channels.back()->Connect("localhost", sim.Port())) << what << " #" << i;
            if (channels.back()->IsSessionResumed()) ++resumed;
        }
        for (auto& channel : channels) {
            CRequest request;
            request.m_strHostRequest =
                "<request\r\nrequestId=\"R1\">\r\n<balanceInquiry\r\nsvaRef=\"1\"/>\r\n</request>\r\n";
            EXPECT_TRUE(channel->BuildRequest(request) && channel->SendRequest()) << what << channel->GetLastErrorText();
        }
        return resumed;
    };
    EXPECT_EQ(burst("first burst"), 0);
    EXPECT_EQ(burst("second burst"), kAtOnce);
    EXPECT_EQ(burst("third burst"), kAtOnce);
    EXPECT_EQ(sim.ResumedCount(), 2 * kAtOnce);
}

TEST_F(SessionResumeTest, AHostThatRefusesResumptionStillServesEveryTransaction) {
    std::unique_ptr<hostsim::HostSim> sim;
    StartSimWith(false, sim);
    for (const int version : {0, TLS1_2_VERSION}) {
        ConnectionPlan plan;
        plan.maxTlsVersion = version;
        sim->SetDefaultPlan(plan);
        for (int i = 0; i < 3; ++i) EXPECT_FALSE(ExchangeResumed(sim->Port())) << version << " #" << i;
    }
    ASSERT_TRUE(sim->WaitForRequests(6, 2000));
    for (const hostsim::RecordedRequest& request : sim->Requests()) EXPECT_EQ(request.parsed.operation, "balanceInquiry");
}

TEST_F(SessionResumeTest, AResumedSessionIsCheckedAgainstTheCaFileAsItIsNow) {
    const std::string caFile = m_tmp / "ca.pem";
    const auto copyTo = [&](const std::string& from) {
        std::filesystem::copy_file(from, caFile, std::filesystem::copy_options::overwrite_existing);
    };
    copyTo(TestCerts().caFile);
    m_link.m_strCaFile = caFile;
    hostsim::HostSim& sim = StartSim();
    std::unique_ptr<hostsim::HostSim> other;  // a second host, never connected to under the other CA
    StartSimWith(true, other);
    for (const int version : {0, TLS1_2_VERSION}) {
        ConnectionPlan plan;
        plan.maxTlsVersion = version;
        sim.SetDefaultPlan(plan);
        other->SetDefaultPlan(plan);
        copyTo(TestCerts().caFile);
        EXPECT_FALSE(ExchangeResumed(sim.Port())) << version;
        EXPECT_FALSE(ExchangeResumed(other->Port())) << version;

        // The resumed connection hands out the host's certificate, and it is checked as after a full
        // handshake: against the CA file replaced now, the same session fails.
        auto resumed = NewChannel();
        bool wasResumed = false;
        ASSERT_TRUE(Exchange(*resumed, sim.Port(), wasResumed)) << resumed->GetLastErrorText();
        EXPECT_TRUE(wasResumed) << version;
        EXPECT_TRUE(resumed->VerifyServerCertificate()) << resumed->GetLastErrorText();
        copyTo(TestCerts().otherCaFile);
        EXPECT_FALSE(resumed->VerifyServerCertificate()) << version;
        EXPECT_EQ(resumed->GetLastErrorText(), kUntrustedText);
        resumed.reset();

        // A new connection under the replaced file is refused with the certificate failure.
        auto refused = NewChannel();
        EXPECT_FALSE(refused->Connect("localhost", sim.Port())) << version;
        EXPECT_EQ(refused->GetLastErrorText(), kUntrustedText);
        refused.reset();

        // No session checked against an earlier file is offered again once it is back, to any host.
        copyTo(TestCerts().caFile);
        EXPECT_FALSE(ExchangeResumed(other->Port())) << version;
        EXPECT_FALSE(ExchangeResumed(sim.Port())) << version;
        EXPECT_TRUE(ExchangeResumed(sim.Port())) << version;
        ASSERT_TRUE(sim.WaitForIdle(2000));
    }
}

TEST_F(SessionResumeTest, AHostWhoseCertificateFailsTheCheckLosesItsSession) {
    // TLS 1.2: the session is made at the end of the handshake, before the check.
    hostsim::HostSim& sim = StartSim(CertKind::WrongName);
    ConnectionPlan plan;
    plan.maxTlsVersion = TLS1_2_VERSION;
    sim.SetDefaultPlan(plan);
    auto failed = NewChannel();
    EXPECT_FALSE(failed->Connect("localhost", sim.Port()));
    EXPECT_EQ(failed->GetLastErrorText(),
              "VerifyCertificateChain Failed (F) - Error = -2146762481 more: SSL Certificate Common Name Does Not "
              "Match.");
    failed.reset();
    SetMerchantParam(PARAM_KEY_VERIFY_CERTIFICATE, "N");
    EXPECT_FALSE(ExchangeResumed(sim.Port())) << "the failed host's session was dropped";
    EXPECT_TRUE(ExchangeResumed(sim.Port()));
}

TEST_F(SessionResumeTest, ThePrimaryAndTheBackupHostHaveSessionsOfTheirOwn) {
    std::unique_ptr<hostsim::HostSim> primary, backup;
    StartSimWith(true, primary);
    StartSimWith(true, backup);
    for (const int version : {0, TLS1_2_VERSION}) {
        ConnectionPlan plan;
        plan.maxTlsVersion = version;
        primary->SetDefaultPlan(plan);
        backup->SetDefaultPlan(plan);
        // Each host's first connection is a full one; a session of the other host would be refused.
        EXPECT_FALSE(ExchangeResumed(primary->Port())) << version;
        EXPECT_FALSE(ExchangeResumed(backup->Port())) << version;
        EXPECT_TRUE(ExchangeResumed(primary->Port())) << version;
        EXPECT_TRUE(ExchangeResumed(backup->Port())) << version;
        EXPECT_TRUE(ExchangeResumed(primary->Port())) << version;
    }
}

}  // namespace
