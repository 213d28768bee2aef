// Lanes that vanish: one that resets its connection part way through a request frame, and one that
// leaves after its sale went to the host and before the approval came back. The server keeps serving
// the other lanes, queues nothing for a request it never read whole, reverses at the host the approval
// it could not deliver, and is left with nothing queued, no connection, and no thread or descriptor
// more.

#include "core/vocabulary.h"
#include "tests/faults/fault_support.h"

namespace faults_test {
namespace {

class ClientFaultTest : public FaultTest {};

TEST_F(ClientFaultTest, ALaneResettingPartWayThroughARequestLeavesNothingBehind) {
    auto other = Lane();
    ASSERT_TRUE(other);
    const std::size_t before = m_sim->Requests().size();
    const possim::Request sale = possim::TransactionRequest("Sale", "T-cut");
    for (const std::size_t cut : {std::size_t{1}, std::size_t{40}, std::size_t{0}}) {
        auto lane = Lane();
        ASSERT_TRUE(lane);
        const std::optional<possim::SealedRequest> sealed = possim::SealRequest(*lane->GetServerKey(), sale);
        ASSERT_TRUE(sealed);
        // 0 stands for everything but the ETX that would end the frame.
        const std::string part = sealed->frame.substr(0, cut == 0 ? sealed->frame.size() - 1 : cut);
        SCOPED_TRACE("the first " + std::to_string(part.size()) + " bytes of the frame");
        ASSERT_TRUE(lane->SendRaw(part));
        lane->GetConnection().Reset();
        EXPECT_TRUE(WaitUntil([&] { return m_server->listener->GetConnectionCount() == 1; }))
            << "the reset lane's session ends";
    }
    EXPECT_EQ(Transact(*other, "Sale").status, "Approved") << "the other lane is served";
    EXPECT_EQ(m_sim->Requests().size(), before + 1) << "nothing of a frame cut short reaches the host";
    other.reset();
    ExpectSettled();
    EXPECT_EQ(Balance(), m_startBalance - kSaleCents);
}

const Leaving kLeavings[] = {
    {"Reset", [](possim::Client& lane) { lane.GetConnection().Reset(); }},
    // An orderly close after the acknowledgement: a send of the approval to the closed socket would
    // still succeed (the peer's kernel only answers it with a reset).
    {"CloseAfterTheAcknowledgement",
     [](possim::Client& lane) {
         const std::optional<possim::Reply> ack = lane.ReadReply(5000);
         EXPECT_TRUE(ack && ack->IsQueued());
         lane.GetConnection().Close();
     }},
};

TEST_P(LaneGoneTest, AnApprovalThatFindsItsLaneGoneIsReversedAtTheHost) {
    auto other = Lane();
    auto lane = Lane();
    ASSERT_TRUE(other && lane);
    // The host answers the sale 300 ms late; by then its lane is gone.
    hostsim::ConnectionPlan late;
    late.delayMs = 300;
    m_sim->QueuePlan(late);
    const std::size_t before = m_sim->Requests().size();
    ASSERT_GE(lane->Send(possim::TransactionRequest("Sale", "T-gone")), 0);
    ASSERT_TRUE(m_sim->WaitForRequests(before + 1, 5000));
    const hostsim::ParsedRequest sale = m_sim->Requests().at(before).parsed;
    ASSERT_EQ(sale.operation, "storedValuePayment");
    GetParam().leave(*lane);

    // While the sale waits at the host, the other lane is served.
    EXPECT_EQ(Transact(*other, "Sale").status, "Approved");
    EXPECT_TRUE(WaitUntil([&] { return ReversalsAtHost(m_sim->Requests(), sale.requestId) > 0; }))
        << "the undelivered approval is reversed";
    other.reset();
    lane.reset();
    ExpectSettled();
    EXPECT_EQ(ReversalsAtHost(m_sim->Requests(), sale.requestId), 1);
    EXPECT_EQ(m_sim->Model().ReversedRequestIds(), std::vector<std::string>{sale.requestId});
    EXPECT_EQ(Balance(), m_startBalance - kSaleCents) << "only the other lane's sale stands";
    EXPECT_NE(LogText().find("because " + std::string(REVERSAL_REASON_UNDELIVERABLE)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, LaneGoneTest, ::testing::ValuesIn(kLeavings), LeavingName);

}  // namespace
}  // namespace faults_test
