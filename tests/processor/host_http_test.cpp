// The HTTP exchange: the request text, the header tests, the completeness rule, the reply parser, and
// a table of replies written by the simulator over TLS with the outcome the transaction thread gets.

#include "processor/host_http.h"
#include "core/request.h"
#include "platform/settings_file.h"
#include "processor/host_request.h"
#include "processor/host_tls_channel.h"
#include "tests/processor/processor_support.h"

#include <openssl/ssl.h>

#include <chrono>

namespace {

using hostsim::CloseMode;
using hostsim::ConnectionPlan;

// A reply is complete only when the header block has ended and the body is exactly as long as
// announced. With a length of 3, "ab" is too short and "abcd" too long, and neither counts as
// complete.
TEST(HttpReplyComplete, TheRuleOfTheContentLength) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nab", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcd", false},
        {"HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\n\r\nabc", false},  // without a length never complete
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
        {"HTTP/1.1 200 OK\r\ncontent-length: 1\r\nContent-Length: 2\r\n\r\nab", true},  // the last one counts
    };
    for (const auto& [text, complete] : cases) EXPECT_EQ(IsHttpReplyComplete(text), complete) << text;
    // Asks the opposite question: is more still to come? 9 bytes are announced and 3 are there, so
    // yes.
    EXPECT_TRUE(AnnouncesLongerBody("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"));
    // The answer is already yes before the blank line that ends the headers has arrived.
    EXPECT_TRUE(AnnouncesLongerBody("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n"));
    // Without a length nothing is announced. Such a reply is neither complete nor known to be cut
    // short.
    EXPECT_FALSE(AnnouncesLongerBody("HTTP/1.1 200 OK\r\n\r\nabc"));
    EXPECT_FALSE(AnnouncesLongerBody("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc"));
}

TEST(HttpReplyParse, StatusLineHeadersAndBody) {
    std::vector<std::string> lines;
    std::string body;
    // Returns the number of lines before the first blank line. What follows goes to the body
    // unchanged, line breaks included.
    EXPECT_EQ(CHostHttpReply::SplitLines("A\r\nB\r\n\r\nbody\r\nmore", lines, body), 2);
    EXPECT_EQ(lines, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(body, "body\r\nmore");
    // Without a blank line the unterminated rest counts as a line too, and the body of the
    // previous call is cleared.
    EXPECT_EQ(CHostHttpReply::SplitLines("A\r\nlast", lines, body), 2);
    EXPECT_EQ(lines.back(), "last");
    EXPECT_TRUE(body.empty());

    struct Case {
        std::string raw;
        bool parsed;
        int status;
        std::string body, code, reason;
    };
    // Header names are matched with their case and from the start of the line. The value begins
    // two characters after the name, past a colon and a blank: "Error-Code: 17" gives "17", while
    // "Error-Code:17" gives "7". A status line cut short still yields the digits it has, so
    // "HTTP/1.1 20" gives 20.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, 200, "abc", "", ""},
        {"HTTP/1.1 412 Precondition Failed\r\nError-Code: 17\r\nError-Reason: Bad\r\n\r\n", true, 412, "", "17", "Bad"},
        {"HTTP/1.1 412 X\r\nerror-code: 17\r\nError-Reason: Bad\r\n\r\n", true, 412, "", "", "Bad"},
        {"HTTP/1.1 412 X\r\nError-Code:17\r\n\r\n", true, 412, "", "7", ""},
        {"HTTP/1.1 412 X\r\n X-Error-Code: 1\r\n\r\n", true, 412, "", "", ""},
        {"HTTP/1.1 404 Not Found\r\nServer: x\r\n\r\n", false, 404, "", "", ""},
        {"HTTP/1.1 404 Not Found\r\n\r\n", true, 404, "", "", ""},
        {"HTTP/1.1 20", true, 20, "", "", ""},
        {"HTTP/1.1 2", true, 2, "", "", ""},
        {"HTTP/1.1", true, 0, "", "", ""},
        {"HTXP/1.1 200 OK\r\n\r\nabc", false, 0, "", "", ""},
        {"\r\nbody", false, 0, "", "", ""},
    };
    for (const Case& c : cases) {
        // A fresh object for each row: Reset keeps the error texts, so a shared reply could carry
        // them from one row into the next.
        CHostHttpReply reply;
        EXPECT_EQ(reply.Parse(c.raw), c.parsed) << c.raw;
        // The status is checked for refused replies too: Parse can return false and still have
        // stored it, as in the 404 row with a Server header.
        EXPECT_EQ(reply.m_nStatus, c.status) << c.raw;
        EXPECT_EQ(reply.m_strBody, c.body) << c.raw;
        EXPECT_EQ(reply.m_strErrorCode, c.code) << c.raw;
        EXPECT_EQ(reply.m_strErrorReason, c.reason) << c.raw;
    }
    CHostHttpReply reply;
    ASSERT_TRUE(reply.Parse("HTTP/1.1 412 X\r\nError-Code: 5\r\n\r\n"));
    reply.m_bTimedOut = true;
    // Reset clears the status and the time-out flag but not the error code, so that code is only
    // meaningful after a Parse that set it.
    reply.Reset();
    EXPECT_EQ(reply.m_nStatus, 0);
    EXPECT_FALSE(reply.m_bTimedOut);
    EXPECT_EQ(reply.m_strErrorCode, "5") << "the header texts stay";
}

class HttpExchangeTest : public ProcessorTest {
protected:
    // The base set-up runs first; the shorter reply budget is put in place afterwards so that it
    // is the one in force.
    void SetUp() override {
        ProcessorTest::SetUp();
        STimings timings = ShortTimings();
        timings.m_nHostReplyMs = kReplyBudgetMs;
        SetTimings(timings);
    }
    // Shared by the set-up and the time-out test, whose limits are derived from it.
    static constexpr int kReplyBudgetMs = 500;

    // Holds copies of what the channel reported, since the channel is gone when Exchange returns.
    struct Outcome {
        bool success = false;
        bool timedOut = false;
        std::string body;
        std::string error;
    };

    // Runs one whole exchange: queue the plan, connect, build, send, then collect the result.
    // SendRequest also waits for the reply and parses it, so its return value is the outcome of
    // the full round trip.
    Outcome Exchange(const ConnectionPlan& plan) {
        // Queued before the connect so that the plan is there when the simulator takes the
        // connection.
        m_sim->QueuePlan(plan);
        CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_link.m_strCaFile);
        Outcome outcome;
        if (!channel.Connect("localhost", m_link.m_nPort)) {
            // The prefix keeps a failed connect from being mistaken for one of the expected reply
            // errors.
            outcome.error = "connect: " + channel.GetLastErrorText();
            return outcome;
        }
        CRequest request;
        request.m_strHostRequest = "<request/>\r\n";
        EXPECT_TRUE(channel.BuildRequest(request));
        outcome.success = channel.SendRequest();
        outcome.timedOut = channel.GetReply().m_bTimedOut;
        outcome.body = channel.GetReply().m_strBody;
        outcome.error = outcome.success ? std::string() : channel.GetLastErrorText();
        return outcome;
    }
};

// One scripted reply and its outcome. A row ends in one of three ways: success with a body, a
// time-out, or a failure whose text is the error code and the reason joined by a hyphen.
struct ReplyScript {
    const char* what;
    std::vector<std::string> records;
    bool writeEachRecord;
    CloseMode close;
    bool success;
    bool timedOut;
    std::string body;   // on success
    std::string error;  // on a failure that is not a time-out
};

TEST_F(HttpExchangeTest, RepliesAndTheirOutcomes) {
    StartSim();
    // Ends without the blank line, so each row can add a length or close the header block itself.
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    // The close decides the rows without a length: in the same read as the data it completes the
    // reply, in a later read the exchange ends as a time-out. The error "17-Bad" is code and
    // reason; with neither header only the "-" remains. A time-out is also the outcome when 50
    // bytes are announced and 5 arrive, whether the session ends or the budget runs out.
    const ReplyScript scripts[] = {
        {"exact length",
         {ok + "Content-Length: 5\r\n\r\nhello"},
         false,
         CloseMode::AfterClient,
         true,
         false,
         "hello",
         ""},
        {"exact length over three records",
         {ok + "Content-Length: 5\r\n", "\r\nhe", "llo"},
         true,
         CloseMode::AfterClient,
         true,
         false,
         "hello",
         ""},
        {"no length, closed in the same read",
         {ok + "\r\nhello"},
         false,
         CloseMode::SameWrite,
         true,
         false,
         "hello",
         ""},
        {"no length, closed in a later read", {ok + "\r\nhello"}, false, CloseMode::Later, false, true, "", ""},
        {"no length and never closed", {ok + "\r\nhello"}, false, CloseMode::AfterClient, false, true, "", ""},
        {"length 0: complete, but no body",
         {ok + "Content-Length: 0\r\n\r\n"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "-"},
        {"412 with both error headers",
         {"HTTP/1.1 412 Precondition Failed\r\nError-Code: 17\r\nError-Reason: Bad\r\nContent-Length: 0\r\n\r\n"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "17-Bad"},
        {"412 with the headers in another case",
         {"HTTP/1.1 412 Precondition Failed\r\nerror-code: 17\r\nError-Reason: Bad\r\nContent-Length: 0\r\n\r\n"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "-Bad"},
        {"412 value without a blank",
         {"HTTP/1.1 412 Precondition Failed\r\nError-Code:17\r\nContent-Length: 0\r\n\r\n"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "7-"},
        {"500 with a header",
         {"HTTP/1.1 500 Oops\r\nServer: x\r\nContent-Length: 0\r\n\r\n"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "-"},
        {"a status line shorter than ten characters",
         {"HTTP/1.1\r\nContent-Length: 0\r\n\r\n"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "-"},
        {"not HTTP",
         {"HTXP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"},
         false,
         CloseMode::AfterClient,
         false,
         false,
         "",
         "-"},
        {"a body cut short by the end of the session",
         {ok + "Content-Length: 50\r\n\r\nhello"},
         false,
         CloseMode::SameWrite,
         false,
         true,
         "",
         ""},
        {"a body cut short by the budget",
         {ok + "Content-Length: 50\r\n\r\nhello"},
         false,
         CloseMode::AfterClient,
         false,
         true,
         "",
         ""},
        {"the end of the session without a reply", {}, false, CloseMode::AfterClient, false, true, "", ""},
    };
    for (const ReplyScript& script : scripts) {
        SCOPED_TRACE(script.what);
        ConnectionPlan plan;
        plan.records = script.records;
        plan.writeEachRecord = script.writeEachRecord;
        plan.close = script.close;
        // 100 ms is well inside the budget of 500 ms, so a later close reaches a client that is
        // still waiting.
        plan.closeDelayMs = 100;
        // An empty list of records does not say what is wanted, so the close without a reply is
        // asked for by its own flag.
        if (script.records.empty()) plan.closeWithoutReply = true;
        const Outcome outcome = Exchange(plan);
        EXPECT_EQ(outcome.success, script.success) << outcome.error;
        EXPECT_EQ(outcome.timedOut, script.timedOut);
        if (script.success) {
            EXPECT_EQ(outcome.body, script.body);
        }
        // The texts of time-outs are not compared; their rows leave the error empty.
        if (!script.success && !script.timedOut) {
            EXPECT_EQ(outcome.error, script.error);
        }
    }
}

TEST_F(HttpExchangeTest, AReplyLaterThanTheBudgetIsATimeOut) {
    StartSim();
    ConnectionPlan plan;
    // Four times the budget of 500 ms, so the reply cannot arrive in time.
    plan.delayMs = 2000;
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = Exchange(plan);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_GE(elapsed, std::chrono::milliseconds(kReplyBudgetMs - 50));
    // The exchange must last from 450 to 1500 ms. The upper limit lies below the reply's delay of
    // 2000 ms, which proves that the client gave up and did not wait for the reply.
    EXPECT_LT(elapsed, std::chrono::milliseconds(kReplyBudgetMs + 1000));
}

TEST_F(HttpExchangeTest, TheRequestIsExactlyThePostOfTheXml) {
    StartSim();
    // The domain and the namespace go into the XML, so both are set before BuildHostRequest writes
    // it. The simulator's parsed copy is checked for them at the end.
    SetMerchantParam(1, "DOM");
    g_ProcessorXmlNamespace = "urn:test";
    CRequest request;
    request.m_nTranCode = TRAN_BALANCE;
    request.m_strAcctNo = "6011000000000012";
    request.m_strRequestId = "20260101120000000001";
    ASSERT_TRUE(request.BuildHostRequest());
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_link.m_strCaFile);
    ASSERT_TRUE(channel.Connect("localhost", m_link.m_nPort));
    ASSERT_TRUE(channel.BuildRequest(request));
    // The length counts only the XML, not the headers or the blank line. The XML follows as it is,
    // with nothing added after it.
    const std::string expected =
        "POST / HTTP/1.1\r\nHost: localhost\r\nUser-Agent: Quenfold\r\nContent-Type: text/xml\r\n"
        "Content-Length: " +
        std::to_string(request.m_strHostRequest.size()) + "\r\n\r\n" + request.m_strHostRequest;
    EXPECT_EQ(channel.GetRequestText(), expected);
    ASSERT_TRUE(channel.SendRequest()) << channel.GetLastErrorText();
    // The recorded list is filled by the simulator on its own time; taking element 0 before the
    // wait has succeeded could read past its end.
    ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
    const hostsim::RecordedRequest recorded = m_sim->Requests()[0];
    // The same text is compared twice: as the channel built it and as it arrived after decryption.
    EXPECT_EQ(recorded.raw, expected);
    EXPECT_EQ(recorded.parsed.xmlNamespace, "urn:test");
    EXPECT_EQ(recorded.parsed.domain, "DOM");
    EXPECT_EQ(recorded.parsed.operation, "balanceInquiry");
    // The namespace is global and would otherwise show up in the requests of later tests.
    g_ProcessorXmlNamespace.clear();
}

// Pins the limit from both sides: one character is refused and leaves no request text, two are
// enough. No connection is needed to build.
TEST_F(HttpExchangeTest, NothingShorterThanTwoCharactersIsBuilt) {
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_link.m_strCaFile);
    CRequest request;
    request.m_strHostRequest = "x";
    EXPECT_FALSE(channel.BuildRequest(request));
    EXPECT_TRUE(channel.GetRequestText().empty());
    request.m_strHostRequest = "xy";
    EXPECT_TRUE(channel.BuildRequest(request));
}

TEST_F(HttpExchangeTest, ARequestThatWasNeverBuiltIsNotSent) {
    StartSim();
    CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential(), m_link.m_strCaFile);
    ASSERT_TRUE(channel.Connect("localhost", m_link.m_nPort));
    // The channel is connected, so the only thing missing is the request text. This counts as a
    // send error and not as a time-out, since the time-out flag is what tells a caller that the
    // host may have acted on the request.
    EXPECT_FALSE(channel.SendRequest());
    EXPECT_FALSE(channel.GetReply().m_bTimedOut) << "nothing went out, so nothing is to be reversed";
    EXPECT_EQ(channel.GetLastErrorCode(), TLS_ERR_SEND);
}

TEST(ProcessorSettings, TheProcessorSectionAndItsDefaults) {
    TempFolder tmp;
    // Put at the start of every file written below, so that the [processor] lines are all that
    // differs between them.
    const std::string crypto = "[crypto]\nkey_material_1 = " + std::string(60, 'a') +
                               "\nkey_material_2 = " + std::string(60, 'b') +
                               "\nkey_material_3 = " + std::string(70, 'c') + "\nkey_mask_1 = " + std::string(60, '0') +
                               "\nkey_mask_2 = " + std::string(60, '0') + "\nkey_mask_3 = " + std::string(70, '0') +
                               "\neven_addend = 1\nodd_addend = 2\nproduct_text = P\n";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(tmp / "a.ini") << crypto;
    platform::Settings settings;
    std::string error;
    ASSERT_TRUE(platform::LoadSettingsFile(tmp / "a.ini", settings, error)) << error;
    // Without a [processor] section both hosts take the default, the port is 443 and no CA file is
    // set.
    EXPECT_EQ(settings.processor.primaryHost, platform::PROCESSOR_DEFAULT_HOST);
    EXPECT_EQ(settings.processor.backupHost, platform::PROCESSOR_DEFAULT_HOST);
    EXPECT_EQ(settings.processor.port, 443);
    EXPECT_TRUE(settings.processor.caFile.empty());

    std::ofstream(tmp / "b.ini") << crypto
                                 << "[processor]\nprimary_host = one.example\nport = 8443\nca_file = /etc/q/ca.pem\n"
                                    "xml_namespace = http://ns.example/x\n";
    ASSERT_TRUE(platform::LoadSettingsFile(tmp / "b.ini", settings, error)) << error;
    EXPECT_EQ(settings.processor.primaryHost, "one.example");
    EXPECT_EQ(settings.processor.backupHost, "one.example") << "the backup is the primary when not given";
    EXPECT_EQ(settings.processor.port, 8443);
    EXPECT_EQ(settings.processor.caFile, "/etc/q/ca.pem");
    // The host names go into globals, while the port and the CA file travel in the link object.
    ApplyProcessorSettings(settings.processor);
    EXPECT_EQ(g_PrimaryHostName, "one.example");
    EXPECT_EQ(g_BackupHostName, "one.example");
    const SProcessorLink link = ProcessorLinkOf(settings.processor);
    EXPECT_EQ(link.m_nPort, 8443);
    EXPECT_EQ(link.m_strCaFile, "/etc/q/ca.pem");
    EXPECT_EQ(g_ProcessorXmlNamespace, "http://ns.example/x");

    // The backup stands before the primary in this file, so its value must not be overwritten when
    // the primary is read later.
    std::ofstream(tmp / "c.ini") << crypto << "[processor]\nbackup_host = two.example\nprimary_host = one.example\n";
    ASSERT_TRUE(platform::LoadSettingsFile(tmp / "c.ini", settings, error)) << error;
    EXPECT_EQ(settings.processor.backupHost, "two.example");

    // Each row breaks one rule. 0 and 65536 lie just outside the allowed ports 1 to 65535. An
    // empty namespace is refused although leaving the key out is fine, and an unknown key is an
    // error, not ignored.
    const std::pair<const char*, const char*> bad[] = {
        {"port = 0", "key [processor] port: bad value \"0\": must be a port number from 1 to 65535"},
        {"port = 65536", "must be a port number"},
        {"primary_host = bad host", "key [processor] primary_host: bad value \"bad host\""},
        {"primary_host = -x.example", "primary_host: bad value"},
        {"ca_file = ca.pem", "key [processor] ca_file: bad value \"ca.pem\": must be an absolute path"},
        {"xml_namespace =", "key [processor] xml_namespace: bad value \"\""},
        {"retries = 3", "unknown key [processor] retries"},
    };
    for (const auto& [line, message] : bad) {
        // Opening the stream empties the file, so only the line of this row is in it.
        std::ofstream(tmp / "d.ini") << crypto << "[processor]\n" << line << "\n";
        EXPECT_FALSE(platform::LoadSettingsFile(tmp / "d.ini", settings, error)) << line;
        // Looks for a part of the error, so a row may give just the words that matter.
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
    // Puts the global host names back to their defaults for the tests that follow.
    ApplyProcessorSettings(platform::ProcessorSettings{});
    g_ProcessorXmlNamespace.clear();
}

}  // namespace
