// The parameter download failing in each way the deployment-service simulator can fail it, run the
// way the server runs it at start-up: DownloadParametersThreadProc on a thread of its own, then
// Disconnect. The download reports its failure, the stored parameter set stays the one it was, the
// connection is closed, and no thread or descriptor is left behind. (The failure texts themselves are
// checked in tests/deployment.)

#include "deployment/download_thread.h"
#include "tests/faults/fault_support.h"

#include <openssl/ssl.h>

#include <optional>
#include <ostream>

namespace faults_test {
namespace {

using deploysim::ExchangePlan;
using deploysim::Record;

struct ServiceFault {
    const char* name;
    std::function<void(ExchangePlan&)> change;
    bool refused = false;  // no host accepts the connection at all
};

void PrintTo(const ServiceFault& fault, std::ostream* out) { *out << fault.name; }

ExchangePlan WithCertificate(testpki::CertKind kind) {
    ExchangePlan plan;
    plan.certFile = krds_test::TestCerts().Get(kind).certFile;
    plan.keyFile = krds_test::TestCerts().Get(kind).keyFile;
    return plan;
}

// The simulator's records with the one of that name replaced (left out when `with` is unset).
std::vector<Record> Replaced(const std::string& name, const std::optional<Record>& with) {
    std::vector<Record> records;
    for (const Record& record : deploysim::BuiltInRecords()) {
        if (record.name != name) {
            records.push_back(record);
        } else if (with) {
            records.push_back(*with);
        }
    }
    return records;
}

const ServiceFault kServiceFaults[] = {
    {"BothHostsRefuse", [](ExchangePlan&) {}, true},
    {"CertificateForAnotherName", [](ExchangePlan& p) { p = WithCertificate(testpki::CertKind::WrongName); }},
    {"CertificateOfAnUntrustedIssuer", [](ExchangePlan& p) { p = WithCertificate(testpki::CertKind::Untrusted); }},
    {"ExpiredCertificate", [](ExchangePlan& p) { p = WithCertificate(testpki::CertKind::Expired); }},
    {"CertificateForAnotherUse", [](ExchangePlan& p) { p = WithCertificate(testpki::CertKind::WrongUsage); }},
    {"SilentInsteadOfTheChallenge", [](ExchangePlan& p) { p.silentFirst = true; }},
    {"ResetAfterTheChallenge",
     [](ExchangePlan& p) {
         p.maxTlsVersion = TLS1_2_VERSION;
         p.withHandshake = true;
         p.resetAfterFirst = true;
     }},
    {"ChallengeThatIsNoMessage", [](ExchangePlan& p) { p.firstRaw = "\r\nno header line\r\n"; }},
    {"SilentInsteadOfTheReply", [](ExchangePlan& p) { p.silentSecond = true; }},
    {"CloseInsteadOfTheReply", [](ExchangePlan& p) { p.closeAfterRequest = true; }},
    {"ReplyThatIsNoMessage", [](ExchangePlan& p) { p.secondRaw = "\r\n500=x\x1c"; }},
    {"WrongEcho", [](ExchangePlan& p) { p.echo = deploysim::EchoMode::Wrong; }},
    {"MissingEcho", [](ExchangePlan& p) { p.echo = deploysim::EchoMode::Missing; }},
    {"ServiceError", [](ExchangePlan& p) { p.serviceError = "Service Down For Maintenance"; }},
    {"AnswerToTheChallengeRefused",
     [](ExchangePlan& p) {
         // A challenge that is no hexadecimal cannot be answered right.
         p.challenge = "NOT-HEXADECIMAL!";
     }},
    {"RecordOfTheWrongType",
     [](ExchangePlan& p) {
         p.records = Replaced("1", Record{"1", "DOMAIN|AN2|1|26|DemoDomain1"});
     }},
    {"MissingRecord", [](ExchangePlan& p) { p.records = Replaced("11", std::nullopt); }},
    {"ExtraRecord",
     [](ExchangePlan& p) {
         p.records = deploysim::BuiltInRecords();
         p.records->push_back({"13", "EXTRA|AN1|1|26|Extra13"});
     }},
    // "01" reads as key 1: the count is right, key 1 comes twice and key 2 not at all.
    {"KeyNamedTwice",
     [](ExchangePlan& p) {
         p.records = Replaced("2", Record{"01", "DOMAIN|AN1|1|26|OtherDomain"});
     }},
};

class DeploymentFaultTest : public krds_test::KrdsTest, public ::testing::WithParamInterface<ServiceFault> {
protected:
    void SetUp() override {
        KrdsTest::SetUp();
        StartSim();
        // A download that succeeds replaces the stored set with the simulator's: proof that a replaced
        // set would be seen. It also leaves in place what the first download creates.
        ASSERT_TRUE(Download()) << m_error;
        ASSERT_FALSE(IsSameParamSet(g_SettingsStore.GetParams().CopyParams(), DefaultParams().CopyParams()));
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        ASSERT_TRUE(Settled());
        m_baseline = Baseline();
    }

    // One download as the server runs it; true when its success flag is set.
    bool Download() {
        CKrdsClient client(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_link);
        platform::Thread worker;
        EXPECT_TRUE(worker.Create([&client] { DownloadParametersThreadProc(&client); }, true));
        worker.Resume();
        EXPECT_TRUE(worker.Join(20000)) << "the download ends by itself";
        client.Disconnect();
        EXPECT_FALSE(client.IsOpen());
        m_error = client.GetLastErrorText();
        return client.m_Success.IsSet();
    }

    // Every connection the simulator accepted has ended.
    bool Settled() {
        return WaitUntil([&] { return static_cast<int>(m_sim->Exchanges().size()) == m_sim->ConnectionCount(); });
    }

    std::string m_error;
    test_support::ProcessCounts m_baseline;
};

TEST_P(DeploymentFaultTest, TheDownloadFailsKeepsTheStoredSetAndLeavesNothingBehind) {
    const ServiceFault& fault = GetParam();
    ExchangePlan plan;
    fault.change(plan);
    m_sim->SetDefaultPlan(plan);
    const int connections = m_sim->ConnectionCount();
    {
        std::unique_ptr<krds_test::RefusedPort> refused;
        if (fault.refused) {
            refused = std::make_unique<krds_test::RefusedPort>();
            m_link.m_nPort = refused->Port();
        }
        EXPECT_FALSE(Download()) << "the download reports success";
        EXPECT_FALSE(m_error.empty()) << "a failed download says why";
    }
    EXPECT_TRUE(IsSameParamSet(g_SettingsStore.GetParams().CopyParams(), DefaultParams().CopyParams()))
        << "the stored set was replaced";
    if (fault.refused) {
        EXPECT_EQ(m_sim->ConnectionCount(), connections);
    } else {
        EXPECT_GT(m_sim->ConnectionCount(), connections) << "the fault was met at the simulator";
    }
    EXPECT_TRUE(Settled());
    ExpectNothingMoreThan(m_baseline);
}

std::string FaultName(const ::testing::TestParamInfo<ServiceFault>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, DeploymentFaultTest, ::testing::ValuesIn(kServiceFaults), FaultName);

}  // namespace
}  // namespace faults_test
