// The processor's host failing in each way the host simulator can: one lane's transaction meets the
// fault, and the lane gets exactly one final reply, the reply a failure of that kind earns; a request
// that went out and got no whole reply is reversed at the host, one that never went out is not, and a
// Balance is never reversed; the card's balance at the host ends as if only approved sales happened;
// and the server is left with nothing queued, no connection, and no thread or descriptor more.

#include "clientserver/interface_stop.h"
#include "core/error_codes.h"
#include "tests/faults/fault_support.h"

#include <optional>
#include <ostream>

namespace faults_test {
namespace {

// What the lane's final reply must be.
enum class Outcome {
    Approved,
    TimedOut,     // error 1007, "Timeout on Response"
    HostFailed,   // the host-failed error: no exchange with the host was made
    NotApproved,  // whatever the server reads out of a reply it cannot use, as long as it is no approval
};

struct HostFault {
    const char* name;
    const char* tranCode;
    std::function<void(hostsim::HostSim&)> arrange;
    Outcome outcome;
    bool reachesHost;              // the host records the request itself
    std::optional<bool> reversed;  // a timeout reversal of it reaches the host; unset: either way
};

void PrintTo(const HostFault& fault, std::ostream* out) { *out << fault.name; }

hostsim::ConnectionPlan Plan(const std::function<void(hostsim::ConnectionPlan&)>& change) {
    hostsim::ConnectionPlan plan;
    change(plan);
    return plan;
}

// For the next connections: the primary host's (and with two, the backup's); the connections after
// them, the reversal's among them, get the default plan.
std::function<void(hostsim::HostSim&)> Next(int connections,
                                            const std::function<void(hostsim::ConnectionPlan&)>& change) {
    return [connections, change](hostsim::HostSim& sim) {
        for (int i = 0; i < connections; ++i) sim.QueuePlan(Plan(change));
    };
}
std::function<void(hostsim::HostSim&)> Once(const std::function<void(hostsim::ConnectionPlan&)>& change) {
    return Next(1, change);
}

// A whole HTTP reply with status 200 and this body.
std::string Reply200(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

const std::string kNotTls = Reply200("<ok/>");

const HostFault kHostFaults[] = {
    {"BothHostsRefuse", "Sale", [](hostsim::HostSim& sim) { ASSERT_TRUE(sim.SetRefusing(true)); }, Outcome::HostFailed,
     false, false},
    {"PrimaryRefusesAndTheBackupServes", "Sale", [](hostsim::HostSim&) { g_PrimaryHostName = "127.0.0.2"; },
     Outcome::Approved, true, false},
    {"SaleStalls", "Sale", Once([](hostsim::ConnectionPlan& p) { p.silent = true; }), Outcome::TimedOut, true, true},
    {"BalanceStalls", "Balance", Once([](hostsim::ConnectionPlan& p) { p.silent = true; }), Outcome::TimedOut, true,
     false},
    {"ClosesWithoutAReply", "Sale", Once([](hostsim::ConnectionPlan& p) { p.closeWithoutReply = true; }),
     Outcome::TimedOut, true, true},
    {"ResetsBeforeTheReply", "Sale", Once([](hostsim::ConnectionPlan& p) { p.resetAfterBytes = 0; }), Outcome::TimedOut,
     true, true},
    {"ResetsInTheStatusLine", "Sale", Once([](hostsim::ConnectionPlan& p) { p.resetAfterBytes = 12; }),
     Outcome::TimedOut, true, true},
    {"ResetsInTheBody", "Sale", Once([](hostsim::ConnectionPlan& p) { p.resetAfterBytes = 100; }), Outcome::TimedOut,
     true, true},
    {"BalanceResetsInTheBody", "Balance", Once([](hostsim::ConnectionPlan& p) { p.resetAfterBytes = 100; }),
     Outcome::TimedOut, true, false},
    {"AnswersTheRequestWithBytesThatAreNotTls", "Sale",
     Once([](hostsim::ConnectionPlan& p) { p.clearInsteadOfReply = kNotTls; }), Outcome::TimedOut, true, true},
    {"BothHostsAnswerTheHandshakeWithBytesThatAreNotTls", "Sale",
     Next(2, [](hostsim::ConnectionPlan& p) { p.clearInsteadOfHandshake = kNotTls; }), Outcome::HostFailed, false,
     false},
    {"PrimaryAnswersTheHandshakeWithBytesThatAreNotTlsAndTheBackupServes", "Sale",
     Once([](hostsim::ConnectionPlan& p) { p.clearInsteadOfHandshake = kNotTls; }), Outcome::Approved, true, false},
    {"RepliesInTlsWithTextThatIsNotHttp", "Sale", Once([](hostsim::ConnectionPlan& p) {
         p.records = {"SSH-2.0-OpenSSH_9.6\r\nProtocol mismatch.\r\n"};
         p.close = hostsim::CloseMode::SameWrite;
     }),
     Outcome::NotApproved, true, std::nullopt},
    {"RepliesWithStatus200AndABodyThatIsNotXml", "Sale",
     Once([](hostsim::ConnectionPlan& p) { p.records = {Reply200("status=okay orderId=1 <<>>& \x01\xff")}; }),
     Outcome::NotApproved, true, std::nullopt},
    {"RepliesWithStatus200AndAnotherOperationsXml", "Sale", Once([](hostsim::ConnectionPlan& p) {
         p.records = {
             Reply200("<balanceInquiry status=\"okay\"><valueStoreBalance amount=\"9999.00\"/></balanceInquiry>")};
     }),
     Outcome::NotApproved, true, std::nullopt},
};

class HostFaultTest : public FaultTest, public ::testing::WithParamInterface<HostFault> {};

TEST_P(HostFaultTest, TheLaneGetsOneAnswerAndWhatWentOutUnansweredIsReversed) {
    const HostFault& fault = GetParam();
    const std::size_t before = m_sim->Requests().size();
    auto lane = Lane();
    ASSERT_TRUE(lane);
    fault.arrange(*m_sim);
    const possim::Reply reply = Transact(*lane, fault.tranCode);
    ASSERT_TRUE(reply.hasCmdResponse) << reply.wireText;
    EXPECT_EQ(reply.userTraceData, std::string("T-") + fault.tranCode);
    switch (fault.outcome) {
        case Outcome::Approved: EXPECT_EQ(reply.status, "Approved") << reply.wireText; break;
        case Outcome::TimedOut:
            EXPECT_EQ(reply.Code(), ERR_HOST_TIMEOUT) << reply.wireText;
            EXPECT_EQ(reply.text, "Timeout on Response");
            break;
        case Outcome::HostFailed: EXPECT_EQ(reply.Code(), ERR_HOST_FAILED) << reply.wireText; break;
        case Outcome::NotApproved: EXPECT_NE(reply.status, "Approved") << reply.wireText; break;
    }
    // A refusal ends here; the host answers whatever comes after the fault.
    ASSERT_TRUE(m_sim->SetRefusing(false));

    ASSERT_TRUE(Quiet(1));
    EXPECT_FALSE(lane->ReadReply(50).has_value()) << "one final reply and nothing after it";
    lane.reset();
    ExpectSettled();

    const std::vector<hostsim::RecordedRequest> all = m_sim->Requests();
    const std::vector<hostsim::RecordedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    const auto originals =
        Operations(requests, fault.tranCode == std::string("Balance") ? "balanceInquiry" : "storedValuePayment");
    ASSERT_EQ(originals.size(), fault.reachesHost ? 1u : 0u);
    const int reversals = static_cast<int>(Operations(requests, "timeoutReversal").size());
    if (fault.reversed.has_value()) {
        EXPECT_EQ(reversals, *fault.reversed ? 1 : 0);
        if (*fault.reversed) {
            EXPECT_EQ(ReversalsAtHost(requests, originals.front().requestId), 1);
        }
    } else if (reversals > 0) {
        EXPECT_EQ(ReversalsAtHost(requests, originals.front().requestId), reversals) << "a reversal names its sale";
    }
    // Only an approved sale leaves its mark on the card; a sale the host acted on while its reply was
    // lost was undone by its reversal.
    const bool approvedSale = fault.outcome == Outcome::Approved && fault.tranCode == std::string("Sale");
    EXPECT_EQ(Balance(), m_startBalance - (approvedSale ? kSaleCents : 0));
}

std::string FaultName(const ::testing::TestParamInfo<HostFault>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, HostFaultTest, ::testing::ValuesIn(kHostFaults), FaultName);

std::size_t CountOf(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The host stalls every exchange; four lanes' sales time out and their reversals go out and stall
// too; then the interfaces stop, sooner than a reversal's own exchange could time out. Each reversal
// is still owed, and each leaves one line in the log for the merchant, with the card's last four
// digits and the amount.
class QuickStopFaultTest : public FaultTest {
protected:
    void AdjustTimings(STimings& timings) override {
        timings.m_nProcessingStopMs = 300;
        timings.m_nConnectionsQuietMs = 100;
    }
};

TEST_F(QuickStopFaultTest, ReversalsAtAStallingHostWhenTheInterfacesStopAreLogged) {
    hostsim::ConnectionPlan stall;
    stall.silent = true;
    m_sim->SetDefaultPlan(stall);
    const std::size_t before = m_sim->Requests().size();
    constexpr int kLanes = 4;
    std::vector<std::unique_ptr<possim::Client>> lanes;
    for (int i = 0; i < kLanes; ++i) {
        lanes.push_back(Lane());
        ASSERT_TRUE(lanes.back());
        ASSERT_GE(lanes.back()->Send(possim::TransactionRequest("Sale", "T-" + std::to_string(i))), 0);
    }
    const auto reversalsSent = [&] {
        const auto all = m_sim->Requests();
        return Operations({all.begin() + static_cast<std::ptrdiff_t>(before), all.end()}, "timeoutReversal").size();
    };
    ASSERT_TRUE(WaitUntil([&] { return reversalsSent() >= kLanes; }, 10000ms));

    StopInterfacesInOrder(m_server->listener, *m_server->worker, *m_server->processing, {});
    const std::string log = LogText();
    // Each is waiting, in flight, or due again (its exchange timed out, or was cut short by the
    // processing thread's stop): one line each, whichever it is. A machine slow enough for all three
    // attempts to time out before the stop gives the line of a reversal given up instead.
    const std::string card = "for this Transaction Acct:XXX...1234 PurchAmt:100";
    EXPECT_EQ(CountOf(log, "before the interfaces stopped " + card) + CountOf(log, "NOT approved, given up " + card),
              static_cast<std::size_t>(kLanes))
        << log;
    EXPECT_EQ(log.find(kCard), std::string::npos) << "only the last four digits are logged";
    lanes.clear();
    EXPECT_TRUE(m_server->processing->WaitForTransactionThreads(5000));
}

// A sale stalls at the host and its reversal ends without the host's approval.
struct UnapprovedReversal {
    const char* name;
    std::function<void(hostsim::HostSim&)> arrange;  // for the reversal's connections
    int attempts;
    const char* line;
};

void PrintTo(const UnapprovedReversal& c, std::ostream* out) { *out << c.name; }

const UnapprovedReversal kUnapprovedReversals[] = {
    {"GivenUpAfterThreeAttempts", Next(3, [](hostsim::ConnectionPlan& p) { p.silent = true; }), 3,
     "Reversal (Attempt# 3) NOT approved, given up for this Transaction Acct:XXX...1234 PurchAmt:100 -- answer: "
     "001007 Timeout on Response"},
    {"Declined", Once([](hostsim::ConnectionPlan& p) {
         p.records = {
             Reply200("<?xml version=\"1.0\"?>\r\n<response><timeoutReversal status=\"declined\" "
                      "reason=\"Order not found\"/></response>")};
     }),
     1,
     "Reversal (Attempt# 1) NOT approved, declined for this Transaction Acct:XXX...1234 PurchAmt:100 -- answer: "
     "declined Order not found"},
};

class UnapprovedReversalTest : public FaultTest, public ::testing::WithParamInterface<UnapprovedReversal> {};

TEST_P(UnapprovedReversalTest, OneLineNamesTheCardTheAmountAndTheAnswer) {
    const UnapprovedReversal& c = GetParam();
    const std::size_t before = m_sim->Requests().size();
    auto lane = Lane();
    ASSERT_TRUE(lane);
    m_sim->QueuePlan(Plan([](hostsim::ConnectionPlan& p) { p.silent = true; }));
    c.arrange(*m_sim);
    EXPECT_EQ(Transact(*lane, "Sale").Code(), ERR_HOST_TIMEOUT);
    ASSERT_TRUE(Quiet(1));
    lane.reset();
    ExpectSettled();
    const auto all = m_sim->Requests();
    const std::vector<hostsim::RecordedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_EQ(static_cast<int>(Operations(requests, "timeoutReversal").size()), c.attempts);
    const std::string log = LogText();
    EXPECT_EQ(CountOf(log, "NOT approved"), 1u) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(kCard), std::string::npos) << "only the last four digits are logged";
}

INSTANTIATE_TEST_SUITE_P(Faults, UnapprovedReversalTest, ::testing::ValuesIn(kUnapprovedReversals),
                         [](const ::testing::TestParamInfo<UnapprovedReversal>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace
}  // namespace faults_test
