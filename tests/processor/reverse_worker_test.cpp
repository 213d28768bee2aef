#include "processor/reverse_worker.h"
#include "core/log_writer.h"
#include "processor/host_request.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Stands in for the processing thread: every new reversal on g_RequestQueue gets the outcome that
// the test's answer function gives it.
class FakeProcessor {
public:
    using Answer = std::function<void(CRequest&)>;
    // The thread starts inside the initialiser list and uses the other members at once, so
    // m_thread has to stay the last member declared: members are initialised in declaration order,
    // whatever order is written here.
    explicit FakeProcessor(Answer answer) : m_answer(std::move(answer)), m_thread([this] { Loop(); }) {}
    // Loop sees the flag after its 2 ms sleep at the latest, so the join is short. It also
    // guarantees that no answer function runs once the object is gone, which matters because some
    // answers capture locals of the test.
    ~FakeProcessor() {
        m_stop = true;
        m_thread.join();
    }
    // Returns a copy under the lock, since Loop may append while the test reads.
    std::vector<CRequest> Sent() {
        std::lock_guard lock(m_lock);
        return m_sent;
    }

private:
    // Works on a snapshot of the queue, so the answer function runs on a copy and the outcome has
    // to be written back by sequence number. A request whose host XML cannot be built stays
    // REQ_NEW and is looked at again on the next pass.
    void Loop() {
        while (!m_stop) {
            CRequestList all;
            g_RequestQueue.CopyAllTo(all);
            for (CRequest& r : all) {
                if (r.m_nStatus != REQ_NEW || r.m_nTranCode != TRAN_REVERSAL) continue;
                if (!r.BuildHostRequest()) continue;
                {
                    std::lock_guard lock(m_lock);
                    // Recorded before the answer, so a sent copy still has the status REQ_NEW
                    // together with its request id and XML. It also means that Sent() can reach
                    // its final size before the last outcome is in the queue, which is why the
                    // tests wait for an empty g_RequestQueue as well.
                    m_sent.push_back(r);
                }
                m_answer(r);
                // This puts the outcome where the worker can see it. If the answer left the status
                // at REQ_NEW, the next pass would send the same request again.
                g_RequestQueue.UpdateBySequence(r.m_nSequence, r);
            }
            std::this_thread::sleep_for(2ms);
        }
    }
    Answer m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<CRequest> m_sent;
    std::thread m_thread;
};

// A worker that stops when the test leaves it, also after a failed assertion: the worker's own
// destruction waits without limit for a thread that nobody told to stop.
class StoppingWorker : public CReverseWorker {
public:
    ~StoppingWorker() override { Stop(); }
};

// Gives each test its own working folder, default parameters and empty queues. The log folder is
// named by a relative path, so the working folder decides which log files a test reads.
class ReverseWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_previous = std::filesystem::current_path();
        std::filesystem::current_path(m_tmp.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        ASSERT_TRUE(UseParamsInGlobalStore(DefaultParams()));
        // Both queues outlive a single test, and a leftover reversal would be submitted by the
        // next test's worker and upset its counts.
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
    }
    void TearDown() override {
        g_RequestQueue.RemoveAll();
        g_ReversalQueue.RemoveAll();
        // TearDown runs before the members are destroyed, so the process has left the temporary
        // folder by the time m_tmp goes.
        std::filesystem::current_path(m_previous);
    }

    // A sale that already has its approval, host reply and reply text, so that a test can see
    // QueueReversal clear them. The request id is fixed: it is the one that the reversal must name
    // as the transaction to reverse.
    static CRequest ApprovedSale() {
        CRequest r;
        r.m_nTranCode = TRAN_SALE;
        r.m_strTranCodeName = "Sale";
        r.m_nEnvelope = ENVELOPE_OK;
        r.m_strTStream = "Transaction";
        r.m_strAcctNo = "6000123456781234";
        r.m_strPurchase = "1000";
        r.m_strAuthorize = "1000";
        r.m_strRequestId = "20261219031500000042";
        r.m_bApproved = true;
        r.m_strHostReply = "<newOrder status=\"okay\"/>";
        r.m_strReplyText = "APPROVED";
        return r;
    }

    static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        // One last check after the deadline, so a condition that became true during the final
        // sleep still counts.
        return done();
    }

    // Flushes first, so that lines still on their way to the files are included. The files are
    // joined in directory order, which is unspecified, so the tests search for text and do not
    // rely on the order across files.
    std::string Log() {
        GetLog().Flush(5000);
        std::string all;
        for (const auto& f : std::filesystem::directory_iterator("KORVANE_LOGS")) {
            std::ifstream in(f.path(), std::ios::binary);
            all += std::string(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        // Moves on by one character after a match, so overlapping matches count too: "aa" occurs
        // twice in "aaa".
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    TempFolder m_tmp;
    std::filesystem::path m_previous;
};

}  // namespace

// No worker runs here, so the reversal stays on g_ReversalQueue, where the test can pop and
// inspect it.
TEST_F(ReverseWorkerTest, QueueReversalMakesAFreshReversalOfTheTransaction) {
    CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
    CRequest r;
    ASSERT_TRUE(g_ReversalQueue.PopFront(r));
    EXPECT_EQ(r.m_nTranCode, TRAN_REVERSAL);
    EXPECT_EQ(r.m_strTranCodeName, "Reversal");
    EXPECT_EQ(r.m_nStatus, REQ_NEW);
    EXPECT_EQ(r.m_nEnvelope, ENVELOPE_OK);
    EXPECT_EQ(r.m_nReversalAttempt, 1);
    EXPECT_EQ(r.m_strReverseRequestId, "20261219031500000042");
    EXPECT_FALSE(r.m_bApproved);
    EXPECT_TRUE(r.m_strHostReply.empty());
    EXPECT_TRUE(r.m_strReplyText.empty());
    EXPECT_EQ(r.m_strAcctNo, "6000123456781234");
    EXPECT_NE(Log().find("Adding Reversal (Attempt# 1) for this Transaction Acct:XXX...1234 PurchAmt:1000 -- because "
                         "BrackmooreTimeout"),
              std::string::npos);
}

TEST_F(ReverseWorkerTest, ThreeTimedOutAttemptsThenItGivesUp) {
    FakeProcessor processor([](CRequest& r) { r.m_nStatus = REQ_HOST_TIMEOUT; });
    // Declared after the processor and so destroyed before it: if an assertion leaves the test
    // early, the worker is stopped while the processor still answers.
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
    ASSERT_TRUE(WaitFor([&] { return processor.Sent().size() >= 3 && g_RequestQueue.GetCount() == 0; }))
        << "attempts sent within 5 s: " << processor.Sent().size() << " of 3";
    std::this_thread::sleep_for(400ms);  // more than two passes: nothing further may be sent
    worker.Stop();
    const auto sent = processor.Sent();
    ASSERT_EQ(sent.size(), 3u);
    // The attempts are numbered from 1, and all three name the same sale in their XML, while each
    // goes out under a request id of its own.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].m_nReversalAttempt, i + 1);
        EXPECT_NE(sent[i].m_strHostRequest.find("<timeoutReversal\r\nrequestId=\"20261219031500000042\"/>"),
                  std::string::npos);
    }
    EXPECT_NE(sent[0].m_strRequestId, sent[1].m_strRequestId);
    EXPECT_NE(sent[1].m_strRequestId, sent[2].m_strRequestId);
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
    const std::string log = Log();
    // Attempt 1 is queued with the reason the test gave; only attempts 2 and 3 are queued because
    // the one before failed. That makes two such lines, but three error replies.
    EXPECT_EQ(Count(log, "-- because PreviousReversalFailed"), 2u);
    EXPECT_EQ(Count(log, "<VRMXReturnCode>001007</VRMXReturnCode>"), 3u) << "each failed attempt logs its error reply";
}

TEST_F(ReverseWorkerTest, FailedAndUnstartedAttemptsAreRetriedTooAndAnAnswerStopsTheRetries) {
    // Must outlive the processor, whose thread increments it through the captured reference.
    std::atomic<int> n{0};
    FakeProcessor processor([&](CRequest& r) {
        // Attempt 1 fails at the host, attempt 2 gets an internal error and attempt 3 gets an
        // answer. The first two lead to a retry; the third ends the reversal although it is a
        // decline.
        switch (n++) {
            case 0:
                r.m_nStatus = REQ_HOST_FAILED;
                r.m_strHostError = "connection refused";
                break;
            case 1:
                r.m_nStatus = REQ_INTERNAL_ERROR;
                r.m_nErrorCode = 4024;
                break;
            default:
                r.m_nStatus = REQ_REPLY_RECEIVED;
                r.m_strHostReply = "<timeoutReversal status=\"declined\" reason=\"unknown\"/>";
        }
    });
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    CReverseWorker::QueueReversal(ApprovedSale(), "UndeliverableToClient");
    ASSERT_TRUE(WaitFor([&] { return processor.Sent().size() >= 3 && g_RequestQueue.GetCount() == 0; }))
        << "attempts sent within 5 s: " << processor.Sent().size() << " of 3";
    std::this_thread::sleep_for(400ms);
    worker.Stop();
    EXPECT_EQ(processor.Sent().size(), 3u) << "a declined reversal is done, not retried";
    const std::string log = Log();
    EXPECT_NE(log.find("<TextResponse>connection refused</TextResponse>"), std::string::npos);
    // The internal error code 4024 is padded to six digits in the logged reply.
    EXPECT_NE(log.find("<VRMXReturnCode>004024</VRMXReturnCode>"), std::string::npos);
    EXPECT_NE(log.find("Response Built ["), std::string::npos) << "the answer was parsed into a reply";
}

TEST_F(ReverseWorkerTest, ReversalsQueuedWhileStoppedAreSubmittedAfterTheNextStart) {
    FakeProcessor processor([](CRequest& r) {
        r.m_nStatus = REQ_REPLY_RECEIVED;
        r.m_strHostReply = "<timeoutReversal status=\"okay\"/>";
    });
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.Stop());
    CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
    std::this_thread::sleep_for(300ms);
    // The reversal has to survive in the queue: the same worker object is started again below and
    // must find it there.
    EXPECT_EQ(g_ReversalQueue.GetCount(), 1) << "nothing drains the queue while the worker is stopped";
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return processor.Sent().size() == 1 && g_RequestQueue.GetCount() == 0; }));
    worker.Stop();
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
}

TEST_F(ReverseWorkerTest, AReversalSweptAwayByARestartIsTriedAgain) {
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
    // No processor exists yet, so the submitted reversal stays on g_RequestQueue, ready to be
    // swept away.
    ASSERT_TRUE(WaitFor([&] { return g_RequestQueue.GetCount() == 1; }));
    worker.Stop();
    g_RequestQueue.RemoveAll();  // what a restart of the interfaces does
    FakeProcessor processor([](CRequest& r) {
        r.m_nStatus = REQ_REPLY_RECEIVED;
        r.m_strHostReply = "<timeoutReversal status=\"okay\"/>";
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitFor([&] { return processor.Sent().size() == 1 && g_RequestQueue.GetCount() == 0; }));
    worker.Stop();
    // The worker still knows of the submitted reversal after its restart, finds it gone from
    // g_RequestQueue and counts that as a failed attempt. The processor was created after the
    // sweep, so the one request it saw is attempt 2.
    EXPECT_EQ(processor.Sent()[0].m_nReversalAttempt, 2);
}

// Measures how long a reversal stays on g_ReversalQueue. Nothing answers the submitted requests,
// which simply gather on g_RequestQueue.
TEST_F(ReverseWorkerTest, AQueuedReversalIsSubmittedAtOnceNotAtTheNextPass) {
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    std::this_thread::sleep_for(100ms);  // the worker sits in its wait
    long worst = 0;
    for (int i = 0; i < 10; ++i) {
        const auto start = std::chrono::steady_clock::now();
        CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
        ASSERT_TRUE(WaitFor([&] { return g_ReversalQueue.GetCount() == 0; }));
        worst = std::max<long>(
            worst,
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
        // The odd gap makes the ten reversals arrive at different points of the worker's wait. If
        // they were picked up only when a pass ended, some of them would show a long delay, and
        // the worst one is what gets checked.
        std::this_thread::sleep_for(37ms);
    }
    worker.Stop();
    EXPECT_LT(worst, 60) << "worst submission delay in ms";
}

// ---- What is logged for the merchant to settle by hand ------------------------------------------

namespace {

// The end of the log line for ApprovedSale: the last four digits of its account number and its
// purchase amount. It has to change along with that sale.
constexpr const char* kCardTail = "Acct:XXX...1234 PurchAmt:1000";

// Where a reversal stands when the interfaces stop: still waiting to be submitted, or submitted and
// then (after the worker stopped) in the state the processing thread left it in.
struct OwedAtStop {
    const char* name;
    bool submitted;
    // Not read when submitted is false.
    std::int32_t statusAfterStop;  // REQ_NEW: left as submitted, not dispatched
    const char* line;              // the one line logged for it, without the card part
    std::int32_t waitingAfter;     // reversals waiting for the next start afterwards
    // Checked only when waitingAfter is above zero.
    std::int32_t waitingAttempt;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages,
// so it has to stay in the namespace of OwedAtStop.
void PrintTo(const OwedAtStop& c, std::ostream* out) { *out << c.name; }

// A reversal in flight may have reached the host, so its line says "NOT known" and it is not
// queued again. After a time-out of attempt 1, attempt 2 is what is owed: the line names 2, and
// one reversal with that number waits for the next start.
const OwedAtStop kOwedAtStop[] = {
    {"Waiting", false, REQ_NEW, "Reversal (Attempt# 1) NOT sent before the interfaces stopped for this Transaction ", 1,
     1},
    {"SubmittedNotDispatched", true, REQ_NEW,
     "Reversal (Attempt# 1) NOT sent before the interfaces stopped for this Transaction ", 0, 0},
    {"InFlight", true, REQ_IN_PROGRESS,
     "Reversal (Attempt# 1) NOT known to be sent or approved before the interfaces stopped for this Transaction ", 0,
     0},
    // The attempt timed out while the processing thread stopped: the next one is owed.
    {"DueAgain", true, REQ_HOST_TIMEOUT,
     "Reversal (Attempt# 2) NOT sent before the interfaces stopped for this Transaction ", 1, 2},
};

class OwedAtStopTest : public ReverseWorkerTest, public ::testing::WithParamInterface<OwedAtStop> {};

}  // namespace

TEST_P(OwedAtStopTest, EveryReversalStillOwedWhenTheInterfacesStopIsLogged) {
    const OwedAtStop& c = GetParam();
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    if (c.submitted) {
        CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
        // Stopping before the worker has moved the reversal across would test the "Waiting" case
        // instead.
        ASSERT_TRUE(WaitFor([] { return g_ReversalQueue.GetCount() == 0 && g_RequestQueue.GetCount() == 1; }));
    }
    worker.Stop();
    if (c.submitted) {
        // What the processing thread wrote while it stopped, after the worker had stopped.
        CRequestList queued;
        g_RequestQueue.CopyAllTo(queued);
        ASSERT_EQ(queued.size(), 1u);
        CRequest& reversal = queued.front();
        // No FakeProcessor runs in this test, so the test writes the status itself. Doing it after
        // the stop keeps the worker's own thread from reacting to it, and leaves it to
        // LogReversalsLeft.
        reversal.m_nStatus = c.statusAfterStop;
        ASSERT_TRUE(g_RequestQueue.UpdateBySequence(reversal.m_nSequence, reversal));
    } else {
        // Queued after the stop, so the worker's thread cannot submit it.
        CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
    }
    worker.LogReversalsLeft();

    const std::string log = Log();
    EXPECT_EQ(Count(log, "before the interfaces stopped"), 1u) << log;
    EXPECT_NE(log.find(c.line + std::string(kCardTail)), std::string::npos) << log;
    EXPECT_EQ(log.find("6000123456781234"), std::string::npos) << "only the last four digits are logged";
    ASSERT_EQ(g_ReversalQueue.GetCount(), c.waitingAfter);
    if (c.waitingAfter > 0) {
        CRequest waiting;
        ASSERT_TRUE(g_ReversalQueue.PopFront(waiting));
        EXPECT_EQ(waiting.m_nReversalAttempt, c.waitingAttempt);
    }
}

INSTANTIATE_TEST_SUITE_P(Stop, OwedAtStopTest, ::testing::ValuesIn(kOwedAtStop),
                         [](const ::testing::TestParamInfo<OwedAtStop>& p) { return std::string(p.param.name); });

namespace {

// How a reversal ends: every attempt answered the same way.
struct Ending {
    const char* name;
    std::function<void(CRequest&)> answer;
    // The number of requests the processor must see, no fewer and no more.
    std::size_t attempts;
    const char* line;  // the one line for the merchant; null when the host approved the reversal
};

void PrintTo(const Ending& e, std::ostream* out) { *out << e.name; }

void Reply(CRequest& r, const char* body) {
    r.m_nStatus = REQ_REPLY_RECEIVED;
    r.m_strHostReply = body;
}

// Time-outs and host failures use up all three attempts, and the line carries the last one's error
// code and text. A decline is an answer, so it ends at attempt 1, and its line shows the reply's
// status followed by its reason.
const Ending kEndings[] = {
    {"GivenUpAfterThreeTimeouts", [](CRequest& r) { r.m_nStatus = REQ_HOST_TIMEOUT; }, 3,
     "Reversal (Attempt# 3) NOT approved, given up for this Transaction Acct:XXX...1234 PurchAmt:1000 -- answer: "
     "001007 Timeout on Response"},
    {"GivenUpAfterThreeHostFailures",
     [](CRequest& r) {
         r.m_nStatus = REQ_HOST_FAILED;
         r.m_strHostError = "connection refused";
     },
     3,
     "Reversal (Attempt# 3) NOT approved, given up for this Transaction Acct:XXX...1234 PurchAmt:1000 -- answer: "
     "004003 connection refused"},
    {"Declined", [](CRequest& r) { Reply(r, "<timeoutReversal status=\"declined\" reason=\"Order not found\"/>"); }, 1,
     "Reversal (Attempt# 1) NOT approved, declined for this Transaction Acct:XXX...1234 PurchAmt:1000 -- answer: "
     "declined Order not found"},
    {"Approved", [](CRequest& r) { Reply(r, "<timeoutReversal status=\"okay\"/>"); }, 1, nullptr},
};

class EndingTest : public ReverseWorkerTest, public ::testing::WithParamInterface<Ending> {};

}  // namespace

TEST_P(EndingTest, AReversalThatEndsWithoutApprovalLeavesOneLineToSettleItByHand) {
    const Ending& e = GetParam();
    FakeProcessor processor(e.answer);
    StoppingWorker worker;
    ASSERT_TRUE(worker.Start());
    CReverseWorker::QueueReversal(ApprovedSale(), "BrackmooreTimeout");
    // All three conditions are needed: enough attempts were sent, the worker has taken the last
    // outcome off g_RequestQueue, and no further attempt waits on g_ReversalQueue.
    const auto settled = [&] {
        return processor.Sent().size() >= e.attempts && g_RequestQueue.GetCount() == 0 &&
               g_ReversalQueue.GetCount() == 0;
    };
    ASSERT_TRUE(WaitFor(settled)) << "attempts sent within 5 s: " << processor.Sent().size() << " of " << e.attempts;
    worker.Stop();
    // Called although nothing should be left, to show that a settled reversal is not logged a
    // second time as owed.
    worker.LogReversalsLeft();
    EXPECT_EQ(processor.Sent().size(), e.attempts);
    const std::string log = Log();
    // Exactly one line even after three failed attempts: the first two must not log "NOT
    // approved". An approved reversal leaves none.
    EXPECT_EQ(Count(log, "NOT approved"), e.line ? 1u : 0u) << log;
    if (e.line) {
        EXPECT_NE(log.find(e.line), std::string::npos) << log;
    }
    EXPECT_EQ(Count(log, "before the interfaces stopped"), 0u) << "nothing is owed any more";
    EXPECT_EQ(log.find("6000123456781234"), std::string::npos) << "only the last four digits are logged";
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& p) { return std::string(p.param.name); });
