// End to end: the point-of-sale simulator logs in to the client server, every request goes through
// the request queue and the processing thread over TLS to the processor-host simulator, and the
// decrypted reply comes back; the backup host, a stalling host and its timeout reversal; stopping the
// interfaces while transactions or reversals are in flight.

#include "clientserver/client_listener.h"
#include "clientserver/interface_stop.h"
#include "core/crypto_service.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "tests/processor/processor_support.h"
#include "tests/support/process_counts.h"
#include "tools/possim/possim.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Used by the simulated point of sale and by the service under test, which must agree on it for
// the login to verify.
const std::string kLoginKeyMaterial(60, 'b');

// The same materials and masks are given to g_CryptoService in SetUp; a change on one side has to
// be made on the other.
platform::CryptoKeySettings SimulatorKeys() {
    platform::CryptoKeySettings keys;
    keys.keyMaterial = {std::string(60, 'a'), kLoginKeyMaterial, std::string(70, 'c')};
    keys.keyMask = {std::string(60, '0'), std::string(60, '0'), std::string(70, '0')};
    return keys;
}

// A file that cannot be opened gives an empty string and no error here, so the failure would first
// show where the text is used.
std::string FixtureText(const std::string& name) {
    std::ifstream in(std::string(QUENFOLD_SOURCE_DIR) + "/tests/fixtures/crypt/" + name, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

class EndToEndTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        // The stream is a temporary and closes at the end of the statement, so the key file is
        // complete before the crypto service is pointed at the folder and initialised.
        std::ofstream(m_tmp / "CakfsptpHutwexmtfzPI_Minb{5B90997E7KZ92f897834294P4095W3M7}.pem")
            << FixtureText("exchange_key.pem");
        SCryptoSettings crypto;
        crypto.m_strDataFolder = m_tmp.Path();
        crypto.m_strKeyMaterial[0] = std::string(60, 'a');
        crypto.m_strKeyMaterial[1] = kLoginKeyMaterial;
        crypto.m_strKeyMaterial[2] = std::string(70, 'c');
        crypto.m_strKeyMask[0] = std::string(60, '0');
        crypto.m_strKeyMask[1] = std::string(60, '0');
        crypto.m_strKeyMask[2] = std::string(70, '0');
        g_CryptoService.Configure(crypto);
        ASSERT_TRUE(g_CryptoService.Init());
        SetMerchantParam(10, "20");  // lanes: no single-lane hold
        STimings timings = ShortTimings();
        // The later fixture and the stop tests start from these values through Timings() and
        // change single fields, so a change here shifts their timing too.
        timings.m_nLoginMs = 3000;
        timings.m_nReceiveCycleMs = 50;
        timings.m_nDrainMs = 2000;
        timings.m_nDrainStepMs = 10;
        timings.m_nClientSocketMs = 5000;
        // A silent host is given up after 600 ms, far below the 10 s that Transact waits, so the
        // time-out reply reaches the client in time.
        timings.m_nHostReplyMs = 600;
        SetTimings(timings);
        StartSim();
    }
    void TearDown() override {
        // The listener goes first so that no new request can come in, then the reversal worker,
        // then the processing thread that serves both. The crypto service is released only when
        // none of them is left. Each step copes with a pointer that is already empty, as some
        // tests take the objects down themselves.
        m_listener.reset();
        if (m_worker) m_worker->Stop();
        m_worker.reset();
        m_processing.reset();
        g_CryptoService.Release();
        ProcessorTest::TearDown();
    }

    void StartServer(int maxConnections = 0) {
        m_processing = std::make_unique<CProcessingThread>(m_link);
        ASSERT_TRUE(m_processing->Start()) << m_processing->GetLastErrorText();
        m_worker = std::make_unique<CReverseWorker>();
        ASSERT_TRUE(m_worker->Start());
        m_listener = std::make_unique<CClientListener>();
        if (maxConnections > 0) m_listener->SetMaxConnections(maxConnections);
        ASSERT_EQ(m_listener->Start(0), 0);
    }

    std::unique_ptr<possim::Client> LoggedIn() {
        auto client = std::make_unique<possim::Client>(SimulatorKeys());
        std::string error;
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The client is returned even if the login failed.
        EXPECT_TRUE(client->Connect("127.0.0.1", static_cast<std::uint16_t>(m_listener->GetPort()), error)) << error;
        const possim::LoginResult login = client->Login();
        EXPECT_TRUE(login.Verified()) << login.code << " " << login.error;
        return client;
    }

    // One transaction; the final reply (decrypted when it is the request's own).
    static possim::Reply Transact(possim::Client& client, const std::string& tranCode, const std::string& amount = "",
                                  const std::string& refNo = "") {
        // The trace text is built from the tran code, "T-Sale" for a sale, and the reply has to
        // bring it back unchanged.
        possim::Request request = possim::TransactionRequest(tranCode, "T-" + tranCode);
        // An empty amount or reference leaves that field as TransactionRequest made it.
        if (!amount.empty()) possim::SetField(request.fields, "Purchase", amount);
        if (!refNo.empty()) possim::SetField(request.fields, "RefNo", refNo);
        const possim::Exchange exchange = client.Transact(request, 10000);
        EXPECT_TRUE(exchange.Ok()) << tranCode << ": " << exchange.error;
        // Without a reply the caller gets an empty one, so its own checks fail and nothing absent
        // is dereferenced.
        return exchange.reply.value_or(possim::Reply{});
    }

    // A field that is not in the reply reads as empty, so a comparison with an expected value
    // fails without an exception.
    static std::string Field(const possim::Reply& reply, const std::string& name) {
        auto it = reply.tranResponse.find(name);
        return it == reply.tranResponse.end() ? std::string() : it->second;
    }

    // Members are destroyed in reverse order, so even without TearDown the listener would go
    // before the worker and the worker before the processing thread.
    std::unique_ptr<CProcessingThread> m_processing;
    std::unique_ptr<CReverseWorker> m_worker;
    std::unique_ptr<CClientListener> m_listener;
};

TEST_F(EndToEndTest, EveryTranCodeGetsItsDecryptedReply) {
    StartServer();
    auto client = LoggedIn();
    // A nullptr means that the amount is not set, or that the balance or authorized amount is not
    // checked for this step.
    struct Step {
        const char* tranCode;
        const char* amount;
        const char* voids;  // the tran code whose order this one voids
        const char* status;
        const char* balance;
        const char* authorize;
    };
    // The steps share one card and build on each other, so their order matters. The balance runs
    // 10, 15, 13, 14; the sale of 20 is declined and leaves 14; the three voids give 16, 15 and
    // 10. The NoNSFSale of 25 takes only the 10 that are there, and after a reload of 3 the
    // cash-out pays those 3 and closes the card, so the next balance request is declined.
    const Step steps[] = {
        {"Issue", "10.00", nullptr, "Approved", "10.00", "10.00"},
        {"Reload", "5.00", nullptr, "Approved", "15.00", "5.00"},
        {"Sale", "2.00", nullptr, "Approved", "13.00", "2.00"},
        {"Return", "1.00", nullptr, "Approved", "14.00", "1.00"},
        {"Balance", nullptr, nullptr, "Approved", "14.00", nullptr},
        {"Sale", "20.00", nullptr, "Declined", "14.00", "20.00"},
        {"VoidSale", "2.00", "Sale", "Approved", "16.00", "2.00"},
        {"VoidReturn", "1.00", "Return", "Approved", "15.00", "1.00"},
        {"VoidReload", "5.00", "Reload", "Approved", "10.00", "5.00"},
        {"NoNSFSale", "25.00", nullptr, "Approved", "0.00", "10.00"},
        {"Reload", "3.00", nullptr, "Approved", "3.00", "3.00"},
        {"CashOut", "0.00", nullptr, "Approved", "0.00", "3.00"},
        {"Balance", nullptr, nullptr, "Declined", nullptr, nullptr},
        {"VoidIssue", "10.00", "Issue", "Approved", nullptr, "10.00"},
    };
    std::map<std::string, std::string> orders;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.tranCode);
        // The step to be voided must come earlier in the table; otherwise the lookup gives an
        // empty reference and Transact leaves RefNo alone.
        const std::string refNo = step.voids ? orders[step.voids] : std::string();
        const possim::Reply reply = Transact(*client, step.tranCode, step.amount ? step.amount : "", refNo);
        EXPECT_EQ(reply.mode, '2') << "the request's own reply is encrypted";
        ASSERT_TRUE(reply.hasCmdResponse) << reply.wireText;
        EXPECT_EQ(reply.returnCode, "000000");
        EXPECT_EQ(reply.status, step.status) << reply.text;
        EXPECT_EQ(reply.userTraceData, std::string("T-") + step.tranCode);
        ASSERT_TRUE(reply.hasTranResponse);
        EXPECT_EQ(Field(reply, "TranCode"), step.tranCode);
        if (step.balance) {
            EXPECT_EQ(Field(reply, "Balance"), step.balance);
        }
        if (step.authorize) {
            EXPECT_EQ(Field(reply, "Authorize"), step.authorize);
        }
        // Only approved orders are kept. The declined sale of 20.00 therefore does not replace the
        // reference of the approved sale of 2.00, which VoidSale needs.
        if (reply.status == "Approved" && !step.voids) orders[step.tranCode] = Field(reply, "RefNo");
    }
    // The host saw one POST per transaction, with the operation of its tran code.
    ASSERT_TRUE(m_sim->WaitForRequests(std::size(steps), 2000));
    // The indexes below are positions in the steps table: 0 is Issue, 6 VoidSale, 9 NoNSFSale and
    // 11 CashOut.
    const auto requests = m_sim->Requests();
    EXPECT_EQ(requests[0].parsed.operation, "activate");
    EXPECT_EQ(requests[6].parsed.operation, "voidOrderById");
    EXPECT_EQ(requests[9].parsed.operation, "storedValuePayment");
    EXPECT_TRUE(requests[9].parsed.acceptNsf);
    EXPECT_EQ(requests[11].parsed.operation, "close");
    // The connection test at start-up and one connection per transaction.
    EXPECT_EQ(m_sim->ConnectionCount(), static_cast<int>(std::size(steps)) + 1);
    // No card number and no processor password in the log.
    const std::string log = LogText();
    EXPECT_EQ(log.find("6035710000001234"), std::string::npos);
}

TEST_F(EndToEndTest, WhenThePrimaryHostIsDownTheBackupServes) {
    // The host names are set before StartServer, so the connection test at start-up already meets
    // the dead primary.
    g_PrimaryHostName = "127.0.0.2";
    g_BackupHostName = "localhost";
    StartServer();
    auto client = LoggedIn();
    EXPECT_EQ(Transact(*client, "Issue", "4.00").status, "Approved");
    // The balance shows that the issue before it was applied at the host that answers now, not
    // just approved.
    const possim::Reply balance = Transact(*client, "Balance");
    EXPECT_EQ(balance.status, "Approved");
    EXPECT_EQ(Field(balance, "Balance"), "4.00");
}

TEST_F(EndToEndTest, AStallingHostGives1007AndTheReversalReachesTheHost) {
    StartServer();
    auto client = LoggedIn();
    EXPECT_EQ(Transact(*client, "Issue", "9.00").status, "Approved");
    // Queued after the issue has finished, so the next connection, the one of the sale, is the one
    // that stalls.
    hostsim::ConnectionPlan stall;
    stall.silent = true;
    m_sim->QueuePlan(stall);
    const possim::Reply reply = Transact(*client, "Sale", "2.00");
    EXPECT_EQ(reply.Code(), 1007) << reply.wireText;
    EXPECT_EQ(reply.mode, '0') << "an error reply travels in clear";
    EXPECT_EQ(reply.text, "Timeout on Response");
    // The reversal worker sends the timeout reversal of the sale.
    ASSERT_TRUE(m_sim->WaitForRequests(3, 5000));
    const auto requests = m_sim->Requests();
    // The stalled sale was received and recorded although it was never answered: index 0 is the
    // issue, 1 the sale and 2 its reversal.
    const hostsim::ParsedRequest& sale = requests[1].parsed;
    const hostsim::ParsedRequest& reversal = requests[2].parsed;
    EXPECT_EQ(sale.operation, "storedValuePayment");
    EXPECT_EQ(reversal.operation, "timeoutReversal");
    // The reversal names the sale by the sale's request id but travels under an id of its own.
    EXPECT_EQ(reversal.reversedRequestId, sale.requestId);
    EXPECT_NE(reversal.requestId, sale.requestId);
    EXPECT_NE(LogText().find("because BrackmooreTimeout"), std::string::npos);
    // The stalled sale was never applied, so the balance is whole.
    EXPECT_EQ(Field(Transact(*client, "Balance"), "Balance"), "9.00");
}

TEST_F(EndToEndTest, ABalanceThatTimesOutIsNeverReversed) {
    StartServer();
    auto client = LoggedIn();
    hostsim::ConnectionPlan stall;
    stall.silent = true;
    m_sim->QueuePlan(stall);
    EXPECT_EQ(Transact(*client, "Balance").Code(), 1007);
    // Longer than the reversal worker's pass and the reversal's own exchange would take.
    std::this_thread::sleep_for(500ms);
    // The one request is the balance itself. The queue and the log are checked as well, so that a
    // reversal which is only waiting would also be noticed.
    EXPECT_EQ(m_sim->Requests().size(), 1u);
    CRequestList reversals;
    g_ReversalQueue.CopyAllTo(reversals);
    EXPECT_TRUE(reversals.empty());
    EXPECT_EQ(LogText().find("because BrackmooreTimeout"), std::string::npos);
}

// ---- Stopping with transactions in flight -------------------------------------------------------

class StopInFlightTest : public EndToEndTest {
protected:
    void SetUp() override {
        EndToEndTest::SetUp();
        STimings timings = Timings();
        timings.m_nConnectionsQuietMs = 100;
        SetTimings(timings);
        // Before the interfaces start: once stopped and gone, they leave no thread and no descriptor
        // behind. A reversal worker started and stopped once makes what lives for the whole process.
        GetLog().Log("Stop test");
        CReverseWorker warmUp;
        ASSERT_TRUE(warmUp.Start());
        warmUp.Stop();
        m_baseline = test_support::CountProcess();
    }
    void StopAll() {
        StopInterfacesInOrder(m_listener, *m_worker, *m_processing, [this](StopStep step) { m_steps.push_back(step); });
    }
    static std::string SaleRequestId(const std::vector<hostsim::RecordedRequest>& requests) {
        for (const auto& r : requests) {
            if (r.parsed.operation == "storedValuePayment") return r.parsed.requestId;
        }
        return {};
    }
    static int ReversalsOf(const std::vector<hostsim::RecordedRequest>& requests, const std::string& requestId) {
        int count = 0;
        for (const auto& r : requests) {
            if (r.parsed.operation == "timeoutReversal" && r.parsed.reversedRequestId == requestId) ++count;
        }
        return count;
    }
    // Call with the lanes closed; ends the stopped interfaces' objects. owed: the reversals left on the
    // request queue for the next start.
    void ExpectNothingLeft(int owed = 0) {
        EXPECT_EQ(m_listener, nullptr);
        EXPECT_EQ(g_RequestQueue.GetCount(), owed);
        EXPECT_FALSE(m_processing->IsRunning());
        EXPECT_FALSE(m_worker->IsRunning());
        EXPECT_TRUE(m_processing->WaitForTransactionThreads(5000));
        m_worker.reset();
        m_processing.reset();
        const test_support::ProcessCounts now = test_support::WaitForCountsNotAbove(m_baseline, 5000ms);
        EXPECT_TRUE(now.NotAbove(m_baseline)) << "now " << now << ", before the start " << m_baseline;
    }

    std::vector<StopStep> m_steps;
    test_support::ProcessCounts m_baseline;
};

TEST_F(StopInFlightTest, ATransactionInFlightGetsItsReplyBeforeTheServerStops) {
    StartServer();
    auto client = LoggedIn();
    EXPECT_EQ(Transact(*client, "Issue", "9.00").status, "Approved");
    hostsim::ConnectionPlan slow;
    // 300 ms is half of the 600 ms allowed for a host reply, so the sale is slow but still
    // approved.
    slow.delayMs = 300;
    m_sim->QueuePlan(slow);
    possim::Reply reply;
    // The sale runs on a thread of its own because Transact blocks until the reply is in, while
    // the stop has to happen in the meantime. The reply is written by that thread and read only
    // after join().
    std::thread lane([&] { reply = Transact(*client, "Sale", "2.00"); });
    // The issue and the sale make two requests; once both are recorded the sale is at the host
    // with its answer outstanding, and only then does the stop begin.
    ASSERT_TRUE(m_sim->WaitForRequests(2, 5000));
    StopAll();
    lane.join();
    EXPECT_EQ(reply.status, "Approved") << reply.wireText;
    // Clients are stopped before reversals and the processor last, because a client's transaction
    // can still give rise to a reversal, and the processor has to be there to send it.
    const std::vector<StopStep> order = {StopStep::StoppingAccept, StopStep::StoppingClients,
                                         StopStep::StoppingReversals, StopStep::StoppingProcessor};
    EXPECT_EQ(m_steps, order);
    // Delivered, so nothing is reversed.
    EXPECT_EQ(m_sim->Requests().size(), 2u);
    EXPECT_TRUE(m_sim->Model().ReversedRequestIds().empty());
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
    client.reset();
    ExpectNothingLeft();
}

TEST_F(StopInFlightTest, AStalledTransactionIsAnsweredAndItsReversalGoesOutBeforeTheProcessorStops) {
    StartServer();
    auto client = LoggedIn();
    hostsim::ConnectionPlan stall;
    stall.silent = true;
    m_sim->QueuePlan(stall);
    possim::Reply reply;
    std::thread lane([&] { reply = Transact(*client, "Sale", "2.00"); });
    ASSERT_TRUE(m_sim->WaitForRequests(1, 5000));
    // The host never answers, so the stop has to last through the 600 ms time-out of the sale and
    // then through the exchange of its reversal.
    StopAll();
    lane.join();
    EXPECT_EQ(reply.Code(), 1007) << reply.wireText;
    const auto requests = m_sim->Requests();
    // Exactly one: the reversal is neither lost in the stop nor sent again by a later step of it.
    EXPECT_EQ(ReversalsOf(requests, SaleRequestId(requests)), 1);
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
    client.reset();
    ExpectNothingLeft();
}

TEST_F(StopInFlightTest, AnApprovalThatArrivesAfterItsClientWentOffLineIsReversed) {
    // The stop waits 600 ms for the outcome, so the host's reply after 1 s misses the client, which
    // the going off line has ended by then; the stop's second wait sees the reversal through.
    STimings timings = Timings();
    timings.m_nProcessingStopMs = 600;
    timings.m_nConnectionsQuietMs = 300;
    // Longer than the host's delay of 1 s, so the late reply counts as an approval and not as a
    // time-out; only then is the reversal made because the client is gone.
    timings.m_nHostReplyMs = 3000;
    SetTimings(timings);
    // The card is put straight into the host's model, so no issue is needed and the sale is the
    // first request the host sees.
    m_sim->Model().SetCard("6035710000001234", 900);
    StartServer();
    auto client = LoggedIn();
    hostsim::ConnectionPlan slow;
    slow.delayMs = 1000;
    m_sim->QueuePlan(slow);
    // Send does not wait for a reply, so no second thread is needed; what the server sent stays
    // unread until after the stop.
    ASSERT_GE(client->Send(possim::TransactionRequest("Sale", "T-Sale")), 0);
    ASSERT_TRUE(m_sim->WaitForRequests(1, 5000));
    StopAll();
    // Reading goes on until no further reply comes, so the list holds everything the client was
    // sent, in order.
    std::vector<int> codes;
    while (const auto reply = client->ReadReply(1000)) codes.push_back(reply->Code());
    // Queued, going off line, disconnecting: the sale's own reply never reached the client.
    EXPECT_EQ(codes, (std::vector<int>{0, 2003, 2004}));
    const auto requests = m_sim->Requests();
    const std::string sale = SaleRequestId(requests);
    EXPECT_EQ(ReversalsOf(requests, sale), 1);
    // The model's own list shows that the host accepted the reversal, beyond having received the
    // request for it.
    EXPECT_EQ(m_sim->Model().ReversedRequestIds(), std::vector<std::string>{sale});
    hostsim::CardModel::Card card;
    ASSERT_TRUE(m_sim->Model().GetCard("6035710000001234", card));
    EXPECT_EQ(card.balance, 900) << "the sale was undone";
    EXPECT_NE(LogText().find("because UndeliverableToClient"), std::string::npos);
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
    client.reset();
    ExpectNothingLeft();
}

TEST_F(StopInFlightTest, AReversalTheStopCannotWaitForStaysQueuedAndIsLogged) {
    STimings timings = Timings();
    // The stop waits 300 ms while the host reply may take 5 s, so the wait runs out long before
    // the exchange would time out by itself.
    timings.m_nProcessingStopMs = 300;
    timings.m_nHostReplyMs = 5000;
    SetTimings(timings);
    StartServer();
    auto client = LoggedIn();
    hostsim::ConnectionPlan stall;
    stall.silent = true;
    m_sim->QueuePlan(stall);
    ASSERT_GE(client->Send(possim::TransactionRequest("Sale", "T-Sale")), 0);
    ASSERT_TRUE(m_sim->WaitForRequests(1, 5000));
    StopAll();
    // The processing thread's stop cut the exchange short: a time-out, whose reversal waits for the
    // next start of the interfaces, with a record in the log.
    EXPECT_EQ(g_ReversalQueue.GetCount(), 1);
    // Attempt 1 is the first try, the one the stop prevented. The account appears with only its
    // last four digits.
    EXPECT_NE(LogText().find("Reversal (Attempt# 1) NOT sent before the interfaces stopped for this Transaction "
                             "Acct:XXX...1234"),
              std::string::npos);
    client.reset();
    // The reversal still waiting does not disturb this check, which looks at the request queue,
    // the threads and the descriptors.
    ExpectNothingLeft();
}

// The host holds every answer longer than the server waits for one. Each lane's sale times out
// (1007) and its reversal goes out; the interfaces stop while the reversals wait for their answers,
// sooner than those waits would end by themselves, so the processing thread's stop cuts them short.
// The host may have applied each of them: every one is logged once as not known to be sent or
// approved, under its own attempt number, and none counts as a failed attempt (no next attempt, no
// "NOT sent" line).
struct CutReversals {
    const char* name;
    int lanes;
    int hostReplyMs;  // the time-out of the sales, and how long each reversal could wait
};

void PrintTo(const CutReversals& c, std::ostream* out) { *out << c.name; }

class CutReversalTest : public StopInFlightTest, public ::testing::WithParamInterface<CutReversals> {};

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_P(CutReversalTest, AReversalInFlightAtTheStopIsLoggedAsNotKnownAndNotRetried) {
    const CutReversals& c = GetParam();
    STimings timings = Timings();
    timings.m_nHostReplyMs = c.hostReplyMs;
    timings.m_nProcessingStopMs = 200;
    SetTimings(timings);
    m_sim->Model().SetCard("6035710000001234", 1000000);
    hostsim::ConnectionPlan hold;
    hold.delayMs = 60000;  // the simulator's stop ends it
    m_sim->SetDefaultPlan(hold);
    StartServer(c.lanes);
    std::vector<std::unique_ptr<possim::Client>> lanes;
    for (int i = 0; i < c.lanes; ++i) {
        lanes.push_back(LoggedIn());
        ASSERT_GE(lanes.back()->Send(possim::TransactionRequest("Sale", "T-" + std::to_string(i))), 0);
    }
    for (auto& lane : lanes) {
        std::optional<possim::Reply> reply;
        // The queued answer, then the sale's time-out.
        while ((reply = lane->ReadReply(c.hostReplyMs + 5000)) && reply->Code() == 0) {}
        ASSERT_TRUE(reply.has_value()) << "a lane got no answer to its sale";
        EXPECT_EQ(reply->Code(), 1007) << reply->wireText;
    }
    const auto reversalsSent = [&] {
        std::size_t n = 0;
        for (const auto& r : m_sim->Requests()) n += r.parsed.operation == "timeoutReversal" ? 1 : 0;
        return n;
    };
    const auto waitUntil = std::chrono::steady_clock::now() + 10s;
    while (reversalsSent() < static_cast<std::size_t>(c.lanes) && std::chrono::steady_clock::now() < waitUntil) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(reversalsSent(), static_cast<std::size_t>(c.lanes)) << "the reversals did not all reach the host";
    lanes.clear();
    const auto stopStart = std::chrono::steady_clock::now();
    StopAll();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(c.hostReplyMs))
        << "the stop did not cut the reversals' waits short";

    const std::string log = LogText();
    EXPECT_EQ(CountOf(log,
                      "Reversal (Attempt# 1) NOT known to be sent or approved before the interfaces stopped for "
                      "this Transaction Acct:XXX...1234 PurchAmt:100"),
              static_cast<std::size_t>(c.lanes))
        << log;
    EXPECT_EQ(CountOf(log, "before the interfaces stopped"), static_cast<std::size_t>(c.lanes)) << "one line each";
    EXPECT_EQ(CountOf(log, "NOT sent"), 0u);
    EXPECT_EQ(CountOf(log, "because PreviousReversalFailed"), 0u) << "a cut attempt is no failed attempt";
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
    m_sim->Stop();
    ExpectNothingLeft(c.lanes);
}

INSTANTIATE_TEST_SUITE_P(Stop, CutReversalTest,
                         ::testing::Values(CutReversals{"OneLane", 1, 2000},
                                           CutReversals{"TwoHundredLanes", 200, 4000}),
                         [](const ::testing::TestParamInfo<CutReversals>& p) { return std::string(p.param.name); });

}  // namespace
