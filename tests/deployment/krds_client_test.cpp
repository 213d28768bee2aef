// The parameter download over real TLS on loopback, against the deployment-service simulator.

#include "core/crypto_service.h"
#include "tests/deployment/krds_support.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>

using deploysim::EchoMode;
using deploysim::ExchangePlan;
using deploysim::Record;
using krds_test::KrdsTest;
using krds_test::RefusedPort;

namespace {

// The control character 0x1C ends each field of a request. As a std::string it can be joined with
// + to literals, as the checks on the raw request text do.
const std::string FS = "\x1c";

// The value part (field 5) of a record.
std::string RecordValue(const std::string& record) { return record.substr(record.rfind('|') + 1); }

// Takes the list by value, so the caller's list stays intact and one base set can serve many
// cases. A name that isn't in the list gives back the list unchanged.
std::vector<Record> WithRecord(std::vector<Record> records, const std::string& name, const std::string& value) {
    for (auto& record : records) {
        if (record.name == name) record.value = value;
    }
    return records;
}

// Works on its own copy too. Taking one name out of the built-in set leaves 12 records, which is
// what the count checks rely on.
std::vector<Record> Without(std::vector<Record> records, const std::string& name) {
    std::erase_if(records, [&](const Record& r) { return r.name == name; });
    return records;
}

// The stored set is the simulator's set, value by value.
void ExpectStoredSet(const std::vector<Record>& records) {
    // Works on one copy of the set, so the count and all the values come from the same moment.
    const CParamMap stored = g_SettingsStore.GetParams().CopyParams();
    // A failed ASSERT leaves only this helper. The calling test runs on, so nothing after the call
    // may depend on it having passed.
    ASSERT_EQ(stored.GetCount(), 13u);
    for (const Record& record : records) {
        // The value is what follows the last '|', so "DOMAIN|AN1|1|26|DemoDomain1" gives
        // "DemoDomain1". A value that held a '|' itself would be cut short here.
        std::string expected = RecordValue(record.value);
        // A ';' in a record's value is expected as ',' in the store, so the expectation is
        // converted before the comparison.
        std::replace(expected.begin(), expected.end(), ';', ',');
        // Record names are decimal parameter numbers. std::stoul throws on a name that doesn't
        // start with a number, which would fail the test.
        EXPECT_EQ(stored.GetValue(static_cast<std::uint32_t>(std::stoul(record.name))), expected) << record.name;
    }
}

// The baseline is the default set that SetUp loads before each test. The check means something
// only as long as the test itself has had no successful download.
void ExpectDefaultSet() {
    EXPECT_TRUE(IsSameParamSet(g_SettingsStore.GetParams().CopyParams(), DefaultParams().CopyParams()))
        << "the stored set must stay as it was";
}

}  // namespace

// ---- The whole download --------------------------------------------------------------------------

TEST_F(KrdsTest, DownloadStoresAndAdoptsTheNewSetAndClosesWithOk) {
    // StartSim writes the simulator's port into m_link, and NewClient builds the client from
    // m_link. In the reverse order the client would not know the port.
    StartSim();
    auto client = NewClient();
    ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
    EXPECT_FALSE(client->IsOpen()) << "no connection is left open";
    ExpectStoredSet(deploysim::BuiltInRecords());
    // One value is spelled out here, so that a mistake in RecordValue, which the helper above uses
    // for all of its expectations, can't go unnoticed.
    EXPECT_EQ(g_SettingsStore.GetParams().CopyParams().GetValue(3), "DemoPass3");

    // The simulator records the exchange on its own side, so it may not be there yet when
    // DownloadParameters returns. OnlyExchange waits up to five seconds for it.
    const deploysim::Exchange exchange = OnlyExchange();
    ASSERT_TRUE(exchange.requestSeen);
    EXPECT_TRUE(exchange.answerValid) << "the client's answer to the service's challenge";
    // Exactly two messages come from the client, the request and then the closing "OK". The count
    // must hold before either one is read by index.
    ASSERT_EQ(exchange.messages.size(), 2u);
    EXPECT_EQ(exchange.messages[1], "OK");
    EXPECT_EQ(exchange.Closing(), "OK");

    // The request: twelve fields in order, each followed by FS.
    const std::string& request = exchange.messages[0];
    EXPECT_EQ(request.back(), '\x1c');
    EXPECT_EQ(exchange.requestNames,
              (std::vector<std::string>{"REQ", "AVER", "ABUILD", "RUN_AS_SERVICE", "CC", "CR", "DEVID", "PART_NO",
                                        "MACHINE_ID", "PVER", "PHVER", "SDT"}));
    // at() throws on a missing field, so a lost field fails the test instead of comparing as an
    // empty text.
    auto field = [&](const std::string& name) { return exchange.request.at(name); };
    EXPECT_EQ(field("REQ"), "OVIX_PARAMETERS");
    EXPECT_EQ(field("AVER"), "5.05");
    EXPECT_EQ(field("ABUILD"), "0001");
    EXPECT_EQ(field("RUN_AS_SERVICE"), "N");
    EXPECT_EQ(field("DEVID"), "DEVICE-7");
    EXPECT_EQ(field("PART_NO"), "PART-42");
    EXPECT_EQ(field("MACHINE_ID"), "MACHINE-9");
    EXPECT_EQ(field("PVER"), "1");
    EXPECT_EQ(field("PHVER"), "1");
    const std::string cc = field("CC");
    // Thirty-two upper-case hex digits stand for 16 bytes. Upper case matters, since the client
    // itself reads lower-case digits in a challenge as zero.
    ASSERT_EQ(cc.size(), 32u);
    EXPECT_EQ(cc.find_first_not_of("0123456789ABCDEF"), std::string::npos) << cc;
    EXPECT_EQ(field("CR").size(), 32u);
    EXPECT_EQ(field("CR"), exchange.expectedAnswer);
    // SDT: fourteen digits of the UTC time now.
    const std::string sdt = field("SDT");
    // The length is settled first, so that taking the four digits of the year below is valid.
    ASSERT_EQ(sdt.size(), 14u);
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // tm_year counts from 1900, so 2025 is held as 125. Only the year is compared, because the
    // clock has moved on since the client wrote the field.
    EXPECT_EQ(sdt.substr(0, 4), std::to_string(utc.tm_year + 1900));
}

TEST_F(KrdsTest, ServiceModeAndTheLaunchersDeviceIdGoIntoTheRequest) {
    StartSim();
    // With both flags set the launcher's id wins over the configured "DEVICE-7". The mode must be
    // in place before the download, which puts it into the request.
    SetAppMode(SAppMode{true, true, "LAUNCHER-ID", "DEVICE-7"});
    EXPECT_EQ(GetDeviceId(), "LAUNCHER-ID");
    auto client = NewClient();
    EXPECT_EQ(client->GetRunAsService(), "Y");
    ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
    const deploysim::Exchange exchange = OnlyExchange();
    EXPECT_EQ(exchange.request.at("RUN_AS_SERVICE"), "Y");
    EXPECT_EQ(exchange.request.at("DEVID"), "LAUNCHER-ID");

    // The client made earlier is kept on purpose: its answer turns from "Y" to "N", so the mode is
    // looked up at each call and not fixed at construction.
    SetAppMode(SAppMode{false, false, "LAUNCHER-ID", "DEVICE-7"});
    EXPECT_EQ(GetDeviceId(), "DEVICE-7") << "outside supervised mode the configured identity";
    EXPECT_FALSE(IsStartedByVelmar());
    EXPECT_EQ(client->GetRunAsService(), "N");
}

TEST_F(KrdsTest, AFirstHostThatCannotBeReachedLeadsToTheSecond) {
    StartSim();
    m_link.m_strFirstHost = "127.0.0.2";  // nothing listens there on the simulator's port
    auto client = NewClient();
    ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
    // The failed attempt at the first host never reaches the simulator, so only the connection
    // through the second host is counted.
    EXPECT_EQ(m_sim->ConnectionCount(), 1);
    EXPECT_EQ(OnlyExchange().Closing(), "OK");
    ExpectStoredSet(deploysim::BuiltInRecords());
    EXPECT_EQ(client->GetConnectedHost(), "") << "only Connect records the host reached";

    auto other = NewClient();
    ASSERT_TRUE(other->ConnectAny()) << other->GetLastErrorText();
    EXPECT_EQ(other->GetConnectedHost(), "localhost");
    other->Disconnect();
    // The flag picks the host: false goes to the second one, where the simulator listens, and true
    // to the first, which can't be reached. That is why these two calls have opposite results.
    ASSERT_TRUE(other->Connect(false));
    EXPECT_FALSE(other->Connect(true));
    other->Disconnect();
}

TEST_F(KrdsTest, NeitherHostReachableSendsNothingAndKeepsTheSet) {
    RefusedPort refused;
    // Both hosts share the single port in the link, so one refused port closes off both of them.
    // No simulator is started in this test.
    m_link.m_nPort = refused.Port();
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    EXPECT_EQ(client->GetLastErrorText(), "Socket Error Trying to Connect [3006]");
    EXPECT_EQ(client->GetLastErrorCode(), 3006);
    ExpectDefaultSet();
}

TEST_F(KrdsTest, ACertificateTheClientCannotTrustIsRefusedAndNothingIsSent) {
    struct Case {
        testpki::CertKind kind;
        std::string text;
    };
    // The numbers are Windows certificate errors read as signed 32-bit values. For example,
    // -2146762495 is 0x800B0101, the code for an expired certificate.
    const Case cases[] = {
        {testpki::CertKind::WrongName,
         "Service Certificate Refused - Error = -2146762481: SSL Certificate Common Name Does Not Match."},
        {testpki::CertKind::Untrusted,
         "Service Certificate Refused - Error = -2146762487: SSL Certificate - Untrusted Root"},
        {testpki::CertKind::Expired, "Service Certificate Refused - Error = -2146762495: SSL Certificate is Expired."},
        {testpki::CertKind::WrongUsage, "Service Certificate Refused - Error = -2146762480: CERT_E_WRONG_USAGE"},
    };
    for (const Case& c : cases) {
        // Each pass replaces the simulator with a new one on its own port, so the exchanges
        // counted below belong to this certificate alone.
        StartSim(c.kind);
        auto client = NewClient();
        EXPECT_FALSE(client->DownloadParameters());
        EXPECT_EQ(client->GetLastErrorText(), c.text);
        // First and second host are both "localhost", so a single simulator sees both attempts.
        // The wait also makes sure that the loop below doesn't run over an empty list.
        ASSERT_TRUE(m_sim->WaitForExchanges(2, 5000)) << "both hosts were tried";
        for (const auto& exchange : m_sim->Exchanges()) {
            EXPECT_TRUE(exchange.messages.empty()) << "nothing reaches a service the client does not trust";
        }
        ExpectDefaultSet();
    }
}

TEST_F(KrdsTest, AFirstHostWithAWrongCertificateLeadsToTheSecond) {
    StartSim();
    ExchangePlan wrong;
    wrong.certFile = krds_test::TestCerts().Get(testpki::CertKind::WrongName).certFile;
    wrong.keyFile = krds_test::TestCerts().Get(testpki::CertKind::WrongName).keyFile;
    // The queued plan is used up by the first connection. The second one gets the simulator's own
    // valid certificate, so one port plays both a bad first host and a good second one.
    m_sim->QueuePlan(wrong);
    auto client = NewClient();
    ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
    ASSERT_TRUE(m_sim->WaitForExchanges(2, 5000));
    EXPECT_EQ(m_sim->ConnectionCount(), 2);
}

TEST_F(KrdsTest, AServiceWithOtherKeyMaterialFailsTheChallenges) {
    platform::CryptoKeySettings other = krds_test::PeerCrypto();
    // One changed addend is enough to give the simulator another service key. Its certificate
    // stays valid, so the TLS connection succeeds and only the challenge answers can differ.
    other.oddAddend = 1;
    StartSim(testpki::CertKind::Valid, other);
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    EXPECT_EQ(client->GetLastErrorText(), "Parms: Challenge Verification Failed!");
    const deploysim::Exchange exchange = OnlyExchange();
    EXPECT_FALSE(exchange.answerValid) << "the service refuses the client's answer";
    // The connection is still open when the check fails, so the client can send the service the
    // same text it keeps as its last error.
    EXPECT_EQ(exchange.Closing(), "Parms: Challenge Verification Failed!");
    ExpectDefaultSet();
}

// ---- Every failure of the exchange, as the client keeps it and as the service hears it -----------

TEST_F(KrdsTest, EveryFailureOfTheExchangeIsReportedAndSentAsTheClosingMessage) {
    const std::vector<Record> records = deploysim::BuiltInRecords();
    struct Case {
        const char* what;
        ExchangePlan plan;
        std::string text;
    };
    std::vector<Case> cases;
    // Each case starts from a default plan and changes only what it needs. The parameter is auto
    // because every lambda has a type of its own. Where plan.records isn't set, the simulator
    // sends its built-in set.
    auto add = [&](const char* what, std::string text, auto change) {
        ExchangePlan plan;
        change(plan);
        cases.push_back({what, plan, std::move(text)});
    };
    // An empty line right at the start counts as a complete message, so the text reaches the
    // parser without a time-out and is refused there for want of a header line. The error quotes
    // it URL-encoded, with CR LF as %0d%0a.
    add("first message without a header line", "Unable to Parse 1 - %0d%0aABCD",
        [](ExchangePlan& p) { p.firstRaw = "\r\nABCD"; });
    // A length of 0 with nothing after the empty line is complete, yet the parser refuses an empty
    // body. In the quoted text '-' becomes %2d, ':' becomes %3a and the blank '+'.
    add("first message without a body", "Unable to Parse 1 - Content%2dLength%3a+0%0d%0a%0d%0a",
        [](ExchangePlan& p) { p.firstRaw = "Content-Length: 0\r\n\r\n"; });
    // The wait lasts for the reply budget, which the fixture shortens to 400 ms, so this case
    // takes at least about that long.
    add("no reply",
        "Wait Message 2 Failed - Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)9999",
        [](ExchangePlan& p) { p.silentSecond = true; });
    // Password values are masked character by character before the message is quoted: "secret"
    // turns into six %2a and "pw6" into three. Neither the kept error nor the closing message may
    // show them in clear.
    add("second message without a header line",
        "Unable to Parse 2 - %0d%0a500%3dx%1c3%3dBRACKMOORE+PASSWORD%7cAN1%7c1%7c26%7c%2a%2a%2a%2a%2a%2a%1c"
        "6%3dP%7cAN2%7c0%7c12%7c%2a%2a%2a%1c",
        [](ExchangePlan& p) {
            // The literal is broken after each \x1c because a hex escape takes in every hex digit
            // that follows. Written in one piece, "\x1c3" would be read as a single, larger
            // escape.
            p.secondRaw =
                "\r\n500=x\x1c"
                "3=BRACKMOORE PASSWORD|AN1|1|26|secret\x1c"
                "6=P|AN2|0|12|pw6\x1c";
        });
    add("wrong echo", "Parms: Challenge Verification Failed!", [](ExchangePlan& p) { p.echo = EchoMode::Wrong; });
    add("missing echo", "Parms: Challenge Verification Failed!", [](ExchangePlan& p) { p.echo = EchoMode::Missing; });
    add("service error", "Error(KRDS): Service Down For Maintenance",
        [](ExchangePlan& p) { p.serviceError = "Service Down For Maintenance"; });
    // The echo is checked before the error field. Without a valid echo the service's error text is
    // not reported, and the challenge failure is reported in its place.
    add("service error without a valid echo", "Parms: Challenge Verification Failed!", [](ExchangePlan& p) {
        p.serviceError = "Service Down For Maintenance";
        p.echo = EchoMode::Wrong;
    });
    // Only the data type differs from what parameter 1 expects, AN2 in place of AN1. The value
    // itself is the usual one.
    add("bad record",
        "Parameter Parsing Error: Parm#: 1 [DOMAIN] Receive Data Type: [AN2] is incorrect expecting: [AN1].",
        [&](ExchangePlan& p) { p.records = WithRecord(records, "1", "DOMAIN|AN2|1|26|DemoDomain1"); });
    // The rejected value "not valid!" has ten characters and shows up as ten asterisks, so the
    // error gives away its length but not its content.
    add("bad password value",
        "Parameter Parsing Error: Parm#: 3 failed to Validate (1) [BRACKMOORE PASSWORD|AN1|1|26|**********]",
        [&](ExchangePlan& p) { p.records = WithRecord(records, "3", "BRACKMOORE PASSWORD|AN1|1|26|not valid!"); });
    add("missing record", "Parameter Parsing Error: Expected 13 Parms Got 12",
        [&](ExchangePlan& p) { p.records = Without(records, "11"); });
    // Number 13 is also out of bounds, but the wrong count is what gets reported. The count is
    // therefore checked before the single numbers.
    add("extra record", "Parameter Parsing Error: Expected 13 Parms Got 14", [&](ExchangePlan& p) {
        p.records = records;
        p.records->push_back({"13", "EXTRA|AN1|1|26|Extra13"});
    });
    // Leaving out 12 and adding 13 keeps the count at the expected 13, so the check of the number
    // itself is what has to catch this one.
    add("record out of bounds", "Parameter Parsing Error: Parm#: 13 is out of bounds.", [&](ExchangePlan& p) {
        p.records = Without(records, "12");
        p.records->push_back({"13", "EXTRA|AN1|1|26|Extra13"});
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new simulator for each case keeps OnlyExchange valid, as it expects exactly one
        // recorded exchange. The plan goes in before the client connects.
        StartSim();
        m_sim->SetDefaultPlan(c.plan);
        auto client = NewClient();
        EXPECT_FALSE(client->DownloadParameters());
        EXPECT_EQ(client->GetLastErrorText(), c.text);
        EXPECT_FALSE(client->IsOpen());
        EXPECT_EQ(OnlyExchange().Closing(), c.text) << "the service hears the same text";
        ExpectDefaultSet();
    }
}

TEST_F(KrdsTest, AReplyNamingAKeyTwiceIsNeverStored) {
    // "01" reads as key 1: the count is right but key 2 would have no entry.
    ExchangePlan plan;
    // One record goes and one comes, so the total stays at 13 and the count check alone can't
    // notice the duplicate.
    plan.records = Without(deploysim::BuiltInRecords(), "2");
    plan.records->push_back({"01", "DOMAIN|AN1|1|26|OtherDomain"});
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    // The wording is left open here. What counts is that there is an error text and that the
    // service hears the same one.
    EXPECT_FALSE(client->GetLastErrorText().empty());
    EXPECT_EQ(OnlyExchange().Closing(), client->GetLastErrorText());
    ExpectDefaultSet();
}

TEST_F(KrdsTest, AStoreThatRefusesTheSetFailsTheDownload) {
    StartSim();
    auto refusing = std::make_unique<MemoryStore>();
    // The reply itself is good in this test, so the download gets past parsing and fails only when
    // the new set is to be written.
    refusing->failOpen = MemoryStore::Failure{1, "refused"};
    g_SettingsStore.AttachPersistentStore(std::move(refusing));
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    EXPECT_EQ(client->GetLastErrorText(), "Unable to Store Param Settings!");
    EXPECT_EQ(OnlyExchange().Closing(), "Unable to Store Param Settings!");
    // The set in use is still the old one, so a set that couldn't be stored isn't adopted in
    // memory either.
    ExpectDefaultSet();
}

TEST_F(KrdsTest, AFirstMessageTimeOutSendsTheTextTwice) {
    ExchangePlan plan;
    // Without the service's first message the client has no challenge to answer, so it never sends
    // a request.
    plan.silentFirst = true;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    const std::string text =
        "Wait Message 1 Failed - Timeout Waiting for Verifiable Packet from server  (ReceiveAndDecrypt)9999";
    EXPECT_EQ(client->GetLastErrorText(), text);
    const deploysim::Exchange exchange = OnlyExchange();
    EXPECT_FALSE(exchange.requestSeen);
    // Both recorded messages are the error text: it goes out twice on this path, where the other
    // failures send it once. With no request before it, the text is also the first message.
    EXPECT_EQ(exchange.messages, (std::vector<std::string>{text, text}));
    ExpectDefaultSet();
}

TEST_F(KrdsTest, AServiceClosingInsteadOfReplyingIsEndOfSession) {
    ExchangePlan plan;
    // A connection closed by the service has its own error text, distinct from a time-out. The
    // closing message isn't checked, since the service has already left.
    plan.closeAfterRequest = true;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    EXPECT_EQ(client->GetLastErrorText(),
              "Wait Message 2 Failed - Server Signaled End of Session. (ReceiveAndDecrypt)9999");
    ExpectDefaultSet();
}

TEST_F(KrdsTest, AResetAfterTheChallengeFailsTheRequestsSend) {
    ExchangePlan plan;
    // In a full TLS 1.2 handshake the server sends the last message, so data can follow directly
    // behind it. In TLS 1.3 the client finishes last.
    plan.maxTlsVersion = TLS1_2_VERSION;
    plan.withHandshake = true;  // the challenge is read with the handshake, so the reset meets the send
    plan.resetAfterFirst = true;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    EXPECT_FALSE(client->DownloadParameters());
    // The reset usually meets the request's send; when the kernel still takes the request before the
    // reset arrives, it meets the wait for the reply instead. Either way the download fails with a
    // socket error and stores nothing.
    const std::string text = client->GetLastErrorText();
    // rfind with position 0 tests for a prefix. The socket error number in the middle of the text
    // can vary, so only the parts around it are compared.
    const bool sendFailed = text.rfind("Send Message 1 Failed - Socket Error ", 0) == 0 &&
                            text.find(" sending to Host3003") != std::string::npos;
    const bool waitFailed = text.rfind("Wait Message 2 Failed - Socket Error ", 0) == 0;
    EXPECT_TRUE(sendFailed || waitFailed) << text;
    ExpectDefaultSet();
}

// ---- What the exchange takes in its stride --------------------------------------------------------

TEST_F(KrdsTest, AnOddLengthChallengeGivesAnEmptyAnswerAndTheExchangeGoesOn) {
    ExchangePlan plan;
    // Seventeen digits don't form whole bytes, so the challenge can't be decoded and the answer
    // comes out empty.
    plan.challenge = "0123456789ABCDEF0";
    // With the answer check left on, the simulator would turn the client away and the rest of the
    // exchange would not be seen.
    plan.requireAnswer = false;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
    const deploysim::Exchange exchange = OnlyExchange();
    ASSERT_EQ(exchange.request.count("CR"), 1u);
    EXPECT_EQ(exchange.request.at("CR"), "");
    // The raw text shows that the empty field keeps its place: "CR=" is followed directly by the
    // separator and then by DEVID.
    EXPECT_NE(exchange.messages[0].find(FS + "CR=" + FS + "DEVID="), std::string::npos);
    EXPECT_EQ(exchange.Closing(), "OK");
}

TEST_F(KrdsTest, LowerCaseChallengeLettersCountAsZeroDigits) {
    ExchangePlan plan;
    // Only the letters a to f in the first half are affected. "0123456789abcdef" is read as
    // 0123456789000000, while the upper-case second half keeps its value.
    plan.challenge = "0123456789abcdef0123456789ABCDEF";
    plan.requireAnswer = false;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
    const deploysim::Exchange exchange = OnlyExchange();
    deploysim::Bytes asRead;
    ASSERT_TRUE(
        deploysim::FromHex("0123456789000000"
                           "0123456789ABCDEF",
                           asRead));
    const auto key = deploysim::ServiceKey(krds_test::PeerCrypto());
    // The expected answer is worked out with the simulator's own RC4 from the bytes as the client
    // reads them. It must differ from expectedAnswer, which follows the true value of the
    // challenge.
    EXPECT_EQ(exchange.request.at("CR"), deploysim::ToHex(*deploysim::Rc4(key, asRead)));
    EXPECT_NE(exchange.request.at("CR"), exchange.expectedAnswer);
}

TEST_F(KrdsTest, TheChallengeSentWithTheEndOfTheHandshakeIsDeliveredByTheFirstReceive) {
    ExchangePlan plan;
    plan.maxTlsVersion = TLS1_2_VERSION;
    plan.withHandshake = true;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    ASSERT_TRUE(client->Connect(true)) << client->GetLastErrorText();
    // These bytes have already left the socket together with the handshake. If WaitReply didn't
    // start with them, it would wait for data that never comes again.
    EXPECT_GT(client->GetLeftoverSize(), 0u) << "the challenge came with the last handshake message";
    ASSERT_GT(client->WaitReply(), 0) << client->GetLastErrorText();
    EXPECT_EQ(client->GetLeftoverSize(), 0u);
    CKrdsReply reply;
    ASSERT_TRUE(reply.Parse(client->GetIncomingBuffer()));
    // The 32 characters are the challenge in hex, 16 bytes, so the first message has arrived
    // whole.
    EXPECT_EQ(reply.m_strBody.size(), 32u);
    client->Disconnect();

    // The default plan holds for every connection, so the full download meets the same early
    // challenge.
    auto download = NewClient();
    EXPECT_TRUE(download->DownloadParameters()) << download->GetLastErrorText();
}

TEST_F(KrdsTest, MessagesSplitOverRecordsOrWithoutContentLengthArrive) {
    struct Case {
        const char* what;
        ExchangePlan plan;
    };
    std::vector<Case> cases(4);
    cases[0].what = "reply split over four records";
    // Three cut positions give four records: bytes 0 to 4, 5 to 29, 30 to 199 and the rest.
    cases[0].plan.splitAt = {5, 30, 200};
    cases[1].what = "reply without Content-Length in one record";
    // Without a length the first empty line completes the reply, whatever follows it. The body
    // must therefore come in the same record, or it would be missed.
    cases[1].plan.noContentLength = true;
    cases[2].what = "TLS 1.2";
    cases[2].plan.maxTlsVersion = TLS1_2_VERSION;
    cases[3].what = "reply in tiny records, TLS 1.2";
    cases[3].plan.maxTlsVersion = TLS1_2_VERSION;
    cases[3].plan.splitAt = {1, 2, 3, 17, 18};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The set of the previous pass would satisfy the final check by itself. Going back to the
        // defaults makes each pass prove that it stored something.
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        StartSim();
        m_sim->SetDefaultPlan(c.plan);
        auto client = NewClient();
        ASSERT_TRUE(client->DownloadParameters()) << client->GetLastErrorText();
        EXPECT_EQ(OnlyExchange().Closing(), "OK");
        ExpectStoredSet(deploysim::BuiltInRecords());
    }
}

TEST_F(KrdsTest, AReplyLongerThanAnnouncedIsTakenAsItStandsWhenTheBudgetRunsOut) {
    ExchangePlan plan;
    // The body is longer than the 3 characters announced, so the reply never counts as complete
    // and the client keeps waiting for its whole budget.
    plan.secondRaw = "Content-Length: 3\r\n\r\n500=x|x|x|x|NOT-THE-ECHO" + FS;
    StartSim();
    m_sim->SetDefaultPlan(plan);
    auto client = NewClient();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->DownloadParameters());
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The budget is 400 ms and 20 ms are allowed for timer differences, so at least 380 ms must
    // pass. There is no upper limit, since the time includes connecting.
    EXPECT_GE(waited.count(), Timings().m_nServiceReplyMs - 20) << "the whole reply budget was spent";
    // A time-out would read "Wait Message 2 Failed". The challenge error shows that the overlong
    // text was parsed and then failed on its echo.
    EXPECT_EQ(client->GetLastErrorText(), "Parms: Challenge Verification Failed!") << "parsed as received";
    ExpectDefaultSet();
}

TEST_F(KrdsTest, TheServiceKeyIsTheSameOnBothSides) {
    // A known answer: the service key and RC4 of the bytes 00 to 0F under it.
    EXPECT_EQ(deploysim::ToHex(deploysim::ServiceKey(krds_test::PeerCrypto())), krds_test::kServiceKeyHex);
    unsigned char bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
    std::uint32_t length = 16;
    // The bytes are encrypted in place. RC4 is a stream cipher, so 16 bytes stay 16 and the result
    // has 32 hex digits.
    ASSERT_TRUE(g_CryptoService.EncryptForService(bytes, length, 16));
    EXPECT_EQ(BytesToHex(bytes, length), krds_test::kRc4OfCountingBytes);
}
