// The processing thread and its transaction threads against the simulator: dispatch, abort requests,
// the shutting-down and no-thread codes, time-outs and their reversals, the backup host, and stops.

#include "processor/processing_thread.h"
#include "core/app_mode.h"
#include "core/error_codes.h"
#include "core/vocabulary.h"
#include "platform/message_pump.h"
#include "platform/notice_sink.h"
#include "processor/host_request.h"
#include "tests/processor/processor_support.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

namespace {

using hostsim::ConnectionPlan;
using namespace std::chrono_literals;

// Keeps the kinds in the order they were posted, so a test can check the sequence as well as the
// number.
class RecordingSink : public platform::INoticeSink {
public:
    void Post(int kind, const std::string&) override {
        std::lock_guard lock(m_lock);
        m_kinds.push_back(kind);
    }
    // Returns a copy made under the lock, so the caller can compare it while other threads go on
    // posting.
    std::vector<int> Kinds() {
        std::lock_guard lock(m_lock);
        return m_kinds;
    }

private:
    std::mutex m_lock;
    std::vector<int> m_kinds;
};

// A processing thread whose transaction threads cannot be created.
class NoThreadsProcessingThread : public CProcessingThread {
public:
    explicit NoThreadsProcessingThread(SProcessorLink link) : CProcessingThread(std::move(link)) {}
    // The stop belongs in this destructor, not just in that of the base. Once this body ends, a
    // virtual call from the running thread would no longer reach the override below.
    ~NoThreadsProcessingThread() override { Stop(); }

protected:
    // The work is dropped without being run, and false tells the caller that no thread exists.
    bool StartTransactionThread(std::function<void()>) override { return false; }
};

// A processing thread whose transaction threads wait at a gate before they start their work.
class GatedProcessingThread : public CProcessingThread {
public:
    GatedProcessingThread(SProcessorLink link, std::shared_ptr<platform::Event> gate)
        : CProcessingThread(std::move(link)), m_gate(std::move(gate)) {}
    // As above, the thread has to be stopped while the override and the gate member still exist.
    ~GatedProcessingThread() override { Stop(); }

protected:
    bool StartTransactionThread(std::function<void()> body) override {
        // The work is wrapped, not replaced, so the real thread start and its accounting stay in
        // use. The gate is captured as a shared pointer because a thread may outlive the test's
        // own reference to it.
        return CProcessingThread::StartTransactionThread([gate = m_gate, body = std::move(body)] {
            // There is no time limit, so a test that uses this class has to set the gate before
            // the object can finish its stop.
            gate->Wait(platform::WAIT_INFINITE);
            body();
        });
    }

private:
    std::shared_ptr<platform::Event> m_gate;
};

const int kSent = platform::WM_AUTH_REQUEST_SENT;
const int kReceived = platform::WM_AUTH_RESPONSE_RECEIVED;

class ProcessingThreadTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        SetAppMode(SAppMode{});
        m_sink = std::make_shared<RecordingSink>();
        // The sink is installed after the setup of the base class and removed first in TearDown,
        // so no notice reaches it while the base cleans up.
        platform::InstallNoticeSink(m_sink);
    }
    void TearDown() override {
        platform::ClearNoticeSink();
        SetAppMode(SAppMode{});
        ProcessorTest::TearDown();
    }

    // Gives a request the state in which the processing thread picks it up, with status REQ_NEW.
    // The amount is in cents, so the default is 5.00.
    static CRequest Transaction(std::int32_t tranCode, const std::string& client, const std::string& cents = "500") {
        CRequest r;
        r.m_nEnvelope = ENVELOPE_OK;
        r.m_nStatus = REQ_NEW;
        r.m_nTranCode = tranCode;
        r.m_strTranCodeName = CRequest::GetTranCodeName(tranCode);
        r.m_strClientName = client;
        r.m_strAcctNo = "6011000000000012";
        r.m_strAuthorize = cents;
        r.m_strPurchase = cents;
        return r;
    }

    // Add writes the sequence number into the request it is given. That is this function's own
    // copy, so the number is returned and the caller uses it to find the queued one.
    static std::int32_t Queue(CRequest request) {
        g_RequestQueue.Add(request);
        return request.m_nSequence;
    }

    // Waits until the queued request reaches one of the statuses.
    static bool WaitForStatus(std::int32_t sequence, std::set<std::int32_t> statuses, CRequest& out, int ms = 5000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            // Each turn takes a fresh copy into out before the status is compared. On a time-out,
            // out holds the last state seen, which is not one of those asked for.
            if (g_RequestQueue.FindBySequence(sequence, out) && statuses.count(out.m_nStatus)) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    std::shared_ptr<RecordingSink> m_sink;
};

// These are the ways a dispatched transaction can end. Waiting for the whole set lets a test with
// the wrong outcome fail at once on its status, instead of waiting out the full time.
const std::set<std::int32_t> kOutcomes = {REQ_REPLY_RECEIVED, REQ_HOST_TIMEOUT, REQ_HOST_FAILED, REQ_INTERNAL_ERROR};

TEST_F(ProcessingThreadTest, StartTestsTheConnectionToTheHost) {
    StartSim();
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start()) << thread.GetLastErrorText();
    // The count is read right after Start, so the connection was made before Start returned.
    EXPECT_EQ(m_sim->ConnectionCount(), 1);
    EXPECT_TRUE(thread.GetLastErrorText().empty());
    EXPECT_TRUE(thread.Stop());
}

TEST_F(ProcessingThreadTest, WithParameterSevenNoConnectionIsTried) {
    StartSim();
    // Many tests below set this too, so that Start neither fails without a host nor adds a
    // connection to the counts.
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    EXPECT_EQ(m_sim->ConnectionCount(), 0);
}

TEST_F(ProcessingThreadTest, BothHostsDownFailTheStartWithBothErrors) {
    StartSim();
    ASSERT_TRUE(m_sim->SetRefusing(true));
    CProcessingThread thread(m_link);
    EXPECT_FALSE(thread.Start());
    // The text names the failure of the primary host and then that of the backup. They are equal
    // here because both connections are refused.
    EXPECT_EQ(thread.GetLastErrorText(),
              "Failed to Connect to Brackmoore!\nSocket Error Trying to Connect [3006]\n"
              "Socket Error Trying to Connect [3006]");
    // A later start can succeed, once the host takes connections again.
    ASSERT_TRUE(m_sim->SetRefusing(false));
    // The failed start must leave the object usable, and the old error text has to be cleared by
    // the new start.
    EXPECT_TRUE(thread.Start());
    EXPECT_TRUE(thread.GetLastErrorText().empty());
}

TEST_F(ProcessingThreadTest, UnderTheLauncherTheFailureIsLoggedAndTheThreadRuns) {
    SAppMode mode;
    mode.m_bStartedByVelmar = true;
    SetAppMode(mode);
    RefusedPort refused;
    m_link.m_nPort = refused.Port();
    CProcessingThread thread(m_link);
    // Under the launcher, an unreachable host does not stop the service from starting: the call
    // succeeds, the error text stays empty, and just the log tells of the failure.
    EXPECT_TRUE(thread.Start());
    EXPECT_TRUE(thread.GetLastErrorText().empty());
    thread.Stop();
    EXPECT_NE(LogText().find("Failed to Connect to Brackmoore!"), std::string::npos);
}

TEST_F(ProcessingThreadTest, ANewRequestGoesToTheHostAndItsReplyIntoTheQueue) {
    // The card holds 2000 cents, and the sale takes the default 500, which leaves the 15.00
    // expected below.
    StartSim().Model().SetCard("6011000000000012", 2000);
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_REPLY_RECEIVED) << done.m_strHostError;
    EXPECT_NE(done.m_timeDispatched, 0);
    EXPECT_EQ(done.m_nHostOp, HOSTOP_PAYMENT);
    done.m_nEnvelope = ENVELOPE_ERROR;  // read the reply without building the client's
    done.ParseHostReply();
    EXPECT_TRUE(done.m_bApproved);
    EXPECT_EQ(done.m_strBalance, "15.00");
    ASSERT_TRUE(m_sim->WaitForRequests(1, 1000));
    // The id inside the XML is the one stored in the queue. A later reversal depends on this,
    // since it names the transaction by that id.
    EXPECT_EQ(m_sim->Requests()[0].parsed.requestId, done.m_strRequestId);
    // The outcome can be visible in the queue while its thread is still finishing. Stopping first
    // keeps the checks of notices and log from racing with it.
    thread.Stop();
    EXPECT_EQ(m_sink->Kinds(), (std::vector<int>{kSent, kReceived}));
    const std::string log = LogText();
    // The log carries a placeholder instead of the reply body, so nothing from the reply can show
    // up there.
    EXPECT_NE(log.find("RESPONSE from BRACKMOORE ->[{Truncated}] for LANE1"), std::string::npos);
    EXPECT_EQ(log.find("6011000000000012"), std::string::npos) << "no card number in the log";
}

TEST_F(ProcessingThreadTest, ANewRequestIsDispatchedAtOnceNotAtTheNextPass) {
    StartSim();
    STimings timings = ShortTimings();
    // With 20 seconds between passes, a request that arrives within one second can have been
    // started only by the wake-up of the queue.
    timings.m_nProcessingPassMs = 20000;
    SetTimings(timings);
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    std::this_thread::sleep_for(50ms);  // the thread waits in its pass
    const auto start = std::chrono::steady_clock::now();
    Queue(Transaction(TRAN_BALANCE, "LANE1"));
    ASSERT_TRUE(m_sim->WaitForRequests(1, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
}

TEST_F(ProcessingThreadTest, AnAbortCancelsOnlyTheNewRequestsOfItsClient) {
    NoThreadsProcessingThread thread(m_link);  // not started: the passes run here
    CRequest abort = Transaction(TRAN_SALE, "LANE1");
    abort.m_nEnvelope = ENVELOPE_ABORT;
    // The order of queueing matters: the abort stands after the requests it may cancel and before
    // the one it must leave alone. The sale of LANE2, the reversal and the running request each
    // lack one condition for being cancelled.
    const std::int32_t aborted = Queue(Transaction(TRAN_SALE, "LANE1"));
    const std::int32_t other = Queue(Transaction(TRAN_SALE, "LANE2"));
    const std::int32_t reversal = Queue(Transaction(TRAN_REVERSAL, "LANE1"));
    CRequest busy = Transaction(TRAN_SALE, "LANE1");
    busy.m_nStatus = REQ_IN_PROGRESS;
    const std::int32_t inProgress = Queue(busy);
    const std::int32_t abortSequence = Queue(abort);
    const std::int32_t afterAbort = Queue(Transaction(TRAN_SALE, "LANE1"));

    // Both steps work on one snapshot, as in a real pass. Aborts go first, and the dispatch must
    // then skip a request that the snapshot first showed as new.
    CRequestList snapshot;
    g_RequestQueue.CopyAllTo(snapshot);
    thread.ProcessAborts(snapshot);
    thread.DispatchNewRequests(snapshot);

    CRequest r;
    ASSERT_TRUE(g_RequestQueue.FindBySequence(aborted, r));
    EXPECT_EQ(r.m_nStatus, REQ_ABORTED) << "aborted, and not dispatched in the same pass";
    ASSERT_TRUE(g_RequestQueue.FindBySequence(abortSequence, r));
    // The abort itself needs no host and is finished once it has been carried out.
    EXPECT_EQ(r.m_nStatus, REQ_DONE);
    ASSERT_TRUE(g_RequestQueue.FindBySequence(inProgress, r));
    EXPECT_EQ(r.m_nStatus, REQ_IN_PROGRESS);
    ASSERT_TRUE(g_RequestQueue.FindBySequence(afterAbort, r));
    EXPECT_NE(r.m_nStatus, REQ_ABORTED) << "a request sent after the abort is not cancelled by it";
    // The other client's request and the waiting reversal were dispatched (and got no thread here).
    for (std::int32_t sequence : {other, reversal}) {
        ASSERT_TRUE(g_RequestQueue.FindBySequence(sequence, r));
        EXPECT_EQ(r.m_nStatus, REQ_INTERNAL_ERROR);
        EXPECT_EQ(r.m_nErrorCode, ERR_THREAD_FAILED);
    }
    // An id is registered before its thread is started, so a refused start has to give it back.
    // Otherwise a later stop would wait for transactions that do not exist.
    EXPECT_EQ(thread.GetActiveTransactionCount(), 0) << "the ids of the refused threads are released";
}

TEST_F(ProcessingThreadTest, WhileShuttingDownANewRequestGets4027) {
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    // Just the event is set and Stop is not called, so the thread still runs and answers the
    // request with 4027 instead of leaving it new.
    g_ShutdownEvent.Set();  // the first step of a stop
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_INTERNAL_ERROR);
    EXPECT_EQ(done.m_nErrorCode, ERR_SHUTTING_DOWN);
}

TEST_F(ProcessingThreadTest, ATransactionThreadThatCannotStartGives4024) {
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    // The thread itself starts normally; just the threads for the transactions are refused. This
    // is the same path as in the test of aborts, but reached through the running loop.
    NoThreadsProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_INTERNAL_ERROR);
    EXPECT_EQ(done.m_nErrorCode, ERR_THREAD_FAILED);
    EXPECT_EQ(thread.GetActiveTransactionCount(), 0);
}

// A request that has no processor XML is the server's own failure: it never reaches the host, and its
// client gets the general failure, not a socket error of a send that never was.
TEST_F(ProcessingThreadTest, ARequestThatCannotBeBuiltIsAnInternalErrorNotASocketError) {
    StartSim();
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    // A tran code that has no processor request (intake never queues one).
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE + 100, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_INTERNAL_ERROR) << done.m_strHostError;
    EXPECT_EQ(done.m_nErrorCode, ERR_GENERAL_FAILURE);
    // The host error is for failures on the way to the host. It stays empty here, so the client
    // gets the general code.
    EXPECT_TRUE(done.m_strHostError.empty());
    EXPECT_TRUE(thread.WaitForTransactionThreads(5000));
    thread.Stop();
    EXPECT_EQ(m_sim->ConnectionCount(), 0) << "nothing to send, so no connection to the host";
    EXPECT_TRUE(m_sink->Kinds().empty());
    EXPECT_EQ(LogText().find("sending to Host"), std::string::npos);
}

// The transaction thread checks the request it is given too: one without its XML is not sent.
TEST_F(ProcessingThreadTest, ATransactionWithoutItsXmlIsNotSent) {
    StartSim();
    CRequest request = Transaction(TRAN_SALE, "LANE1");
    // Dispatch marks a request as in progress before it hands it to a thread. No processing thread
    // runs in this test, so the state is set by hand.
    request.m_nStatus = REQ_IN_PROGRESS;
    const std::int32_t sequence = Queue(request);
    // Queue worked on a copy, so the request is read back to get the sequence number and whatever
    // else the queue filled in.
    ASSERT_TRUE(g_RequestQueue.FindBySequence(sequence, request));
    ASSERT_TRUE(request.m_strHostRequest.empty());
    auto pool = std::make_shared<STransactionPool>(m_link);
    {
        std::lock_guard lock(pool->m_lock);
        // Dispatch takes a place in the pool before the thread starts, and the thread gives it
        // back at its end. Without this step the count would fall to -1.
        ++pool->m_nRunning;
    }
    // An id of 0 means that the registration was refused.
    const std::uint32_t id = pool->m_activeTransactions.Register();
    ASSERT_NE(id, 0u);
    // The procedure runs on the thread of the test, so everything it does is finished when the
    // call returns and no waiting is needed.
    TransactionThreadProc(TransactionThreadArgs{request, id, pool});
    CRequest done;
    ASSERT_TRUE(g_RequestQueue.FindBySequence(sequence, done));
    EXPECT_EQ(done.m_nStatus, REQ_INTERNAL_ERROR) << done.m_strHostError;
    EXPECT_EQ(done.m_nErrorCode, ERR_GENERAL_FAILURE);
    EXPECT_TRUE(done.m_strHostError.empty());
    EXPECT_EQ(pool->m_activeTransactions.GetCount(), 0) << "the id is released";
    EXPECT_EQ(pool->m_nRunning, 0) << "the place is given back";
    EXPECT_TRUE(m_sim->Requests().empty()) << "nothing was posted";
    EXPECT_TRUE(m_sink->Kinds().empty());
    EXPECT_EQ(LogText().find("sending to Host"), std::string::npos);
}

// A pump whose wait fails at once.
class FailingPump : public platform::MessagePump {
public:
    int WaitForAny(const std::vector<platform::Event*>&) override { return platform::WAIT_FAILED_RESULT; }
};

// When the wait for the thread's report fails, the start is a failure that says so, and no thread is
// left running.
TEST_F(ProcessingThreadTest, AFailedWaitForTheThreadsStartIsReportedAsAFailedStart) {
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    FailingPump pump;
    platform::InstallMessagePump(&pump);
    // Removes the global pointer to the local pump on every way out of the test. It is declared
    // after the pump, so it is destroyed before it.
    struct Uninstall {
        ~Uninstall() { platform::InstallMessagePump(nullptr); }
    } uninstall;
    CProcessingThread thread(m_link);
    EXPECT_FALSE(thread.Start());
    // Start has to end the thread it had already created. A false result with a thread still
    // running would leave it serving the queue unnoticed.
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_NE(LogText().find("The Korvane Processing thread could NOT be started."), std::string::npos);
}

// The transaction threads that run at once are bounded: the requests beyond the bound stay new in the
// queue, and each end of a transaction thread (not the pass interval, here a minute) sends the next.
TEST_F(ProcessingThreadTest, RequestsBeyondTheThreadBoundWaitNewAndGoOutAsThreadsEnd) {
    RefusedPort refused;
    // Each connection is refused, so every transaction ends quickly as REQ_HOST_FAILED once its
    // gate is open.
    m_link.m_nPort = refused.Port();
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    STimings timings = ShortTimings();
    timings.m_nProcessingPassMs = 60000;
    SetTimings(timings);
    // With a manual reset, one Set lets all held threads through and stays open for those started
    // later. An automatic one would release a single thread and leave the rest waiting.
    auto gate = std::make_shared<platform::Event>(platform::Event::ResetMode::Manual);
    GatedProcessingThread thread(m_link, gate);
    // Whatever fails, the held threads are let go before the thread object waits for them.
    struct OpenAtEnd {
        platform::Event& gate;
        // The guard is declared after the thread object and is therefore destroyed first.
        // Otherwise the stop in the destructor could wait for threads that nobody lets through.
        ~OpenAtEnd() { gate.Set(); }
    } openAtEnd{*gate};
    ASSERT_TRUE(thread.Start());
    constexpr int kBeyond = 5;
    std::vector<std::int32_t> sequences;
    // Five requests more than may run at once. Each has its own client name, so no two depend on
    // each other.
    for (int i = 0; i < TRANSACTION_THREADS_MAX + kBeyond; ++i) {
        sequences.push_back(Queue(Transaction(TRAN_BALANCE, "LANE" + std::to_string(i))));
    }
    // Counts over a copy of the queue, since the worker threads change the statuses meanwhile.
    const auto count = [&](std::int32_t status) {
        CRequestList all;
        g_RequestQueue.CopyAllTo(all);
        return std::count_if(all.begin(), all.end(), [&](const CRequest& r) { return r.m_nStatus == status; });
    };
    const auto waitFor = [&](std::int32_t status, long expected) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (count(status) != expected && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
        // The count is taken once more, so reaching the number just at the end of the time still
        // passes.
        return count(status) == expected;
    };
    ASSERT_TRUE(waitFor(REQ_IN_PROGRESS, TRANSACTION_THREADS_MAX));
    // A pause gives a missing bound the time to show itself; the count must still be the maximum
    // afterwards.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(count(REQ_IN_PROGRESS), TRANSACTION_THREADS_MAX);
    EXPECT_EQ(thread.GetActiveTransactionCount(), TRANSACTION_THREADS_MAX);
    // The ones left are the last queued.
    for (int i = TRANSACTION_THREADS_MAX; i < TRANSACTION_THREADS_MAX + kBeyond; ++i) {
        CRequest waiting;
        ASSERT_TRUE(g_RequestQueue.FindBySequence(sequences[static_cast<std::size_t>(i)], waiting));
        EXPECT_EQ(waiting.m_nStatus, REQ_NEW) << i;
        EXPECT_EQ(waiting.m_timeDispatched, 0) << "not dispatched yet";
    }

    gate->Set();
    // Reaching the full number within ten seconds proves that the end of each thread wakes the
    // dispatcher, because the next regular pass is a minute away.
    ASSERT_TRUE(waitFor(REQ_HOST_FAILED, TRANSACTION_THREADS_MAX + kBeyond)) << "every request has its outcome";
    EXPECT_TRUE(thread.WaitForTransactionThreads(5000));
    EXPECT_EQ(thread.GetActiveTransactionCount(), 0);
}

TEST_F(ProcessingThreadTest, ATimeOutIsReversedExceptForABalanceOrAReversal) {
    StartSim();
    ConnectionPlan slow;
    slow.silent = true;
    m_sim->SetDefaultPlan(slow);
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    STimings timings = ShortTimings();
    // The host never answers, so each transaction ends after 400 ms.
    timings.m_nHostReplyMs = 400;
    SetTimings(timings);
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    const std::int32_t sale = Queue(Transaction(TRAN_SALE, "LANE1"));
    const std::int32_t balance = Queue(Transaction(TRAN_BALANCE, "LANE2"));
    CRequest reversalRequest = Transaction(TRAN_REVERSAL, "LANE3");
    // A reversal needs the id of the transaction it takes back, even when, as here, the host will
    // not answer it.
    reversalRequest.m_strReverseRequestId = "20260101000000000001";
    const std::int32_t reversal = Queue(reversalRequest);
    CRequest saleDone;
    for (std::int32_t sequence : {sale, balance, reversal}) {
        CRequest done;
        ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
        EXPECT_EQ(done.m_nStatus, REQ_HOST_TIMEOUT);
        // A time-out is shown by its status alone, without an error text.
        EXPECT_TRUE(done.m_strHostError.empty());
        if (sequence == sale) saleDone = done;
    }
    // A reversal may be queued after the outcome has become visible, so the reversal queue is read
    // once the threads have ended.
    ASSERT_TRUE(thread.WaitForTransactionThreads(5000));
    CRequestList reversals;
    g_ReversalQueue.CopyAllTo(reversals);
    // Just the sale gives a reversal. An unanswered balance inquiry has moved no money, and this
    // path does not create a reversal of a reversal.
    ASSERT_EQ(reversals.size(), 1u);
    EXPECT_EQ(reversals.front().m_nTranCode, TRAN_REVERSAL);
    EXPECT_EQ(reversals.front().m_strReverseRequestId, saleDone.m_strRequestId);
    EXPECT_EQ(reversals.front().m_nReversalAttempt, 1);
    thread.Stop();
    const std::string log = LogText();
    std::size_t count = 0;
    // The search goes on one character after each hit and so counts all lines with this reason;
    // there must be one, for the sale.
    for (std::size_t at = log.find("because BrackmooreTimeout"); at != std::string::npos;
         at = log.find("because BrackmooreTimeout", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u);
    EXPECT_NE(log.find("RESPONSE from BRACKMOORE INTERFACE ->[] for LANE1"), std::string::npos);
    // Sent three times, never received.
    EXPECT_EQ(m_sink->Kinds(), (std::vector<int>{kSent, kSent, kSent}));
}

TEST_F(ProcessingThreadTest, WhenThePrimaryHostIsDownTheBackupIsUsed) {
    StartSim();
    g_PrimaryHostName = "127.0.0.2";  // loopback, but nothing listens there
    g_BackupHostName = "localhost";
    CProcessingThread thread(m_link);
    // The test of the connection in Start falls back to the backup as well, so an unreachable
    // primary host alone does not fail the start.
    ASSERT_TRUE(thread.Start()) << thread.GetLastErrorText();
    const std::int32_t sequence = Queue(Transaction(TRAN_BALANCE, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_REPLY_RECEIVED) << done.m_strHostError;
    // Trying the primary host first must not lead to a second posting of the same transaction.
    EXPECT_EQ(m_sim->Requests().size(), 1u);
}

TEST_F(ProcessingThreadTest, WithNeitherHostTheRequestFailsWithTheBackupsError) {
    RefusedPort refused;
    m_link.m_nPort = refused.Port();
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_HOST_FAILED);
    // Just the error of the backup, the last host tried, is kept. A failed Start, in contrast,
    // reports both.
    EXPECT_EQ(done.m_strHostError, "Socket Error Trying to Connect [3006]");
    ASSERT_TRUE(thread.WaitForTransactionThreads(2000));
    EXPECT_TRUE(m_sink->Kinds().empty()) << "a connection failure posts nothing";
    CRequestList reversals;
    g_ReversalQueue.CopyAllTo(reversals);
    // The request never left, so the host has nothing to take back.
    EXPECT_TRUE(reversals.empty());
}

TEST_F(ProcessingThreadTest, AnHttpFailureIsAHostFailureWithTheErrorHeaders) {
    StartSim();
    ConnectionPlan failing;
    failing.httpStatus = 412;
    failing.errorCode = "17";
    failing.errorReason = "Bad";
    m_sim->SetDefaultPlan(failing);
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE, "LANE1"));
    CRequest done;
    ASSERT_TRUE(WaitForStatus(sequence, kOutcomes, done));
    EXPECT_EQ(done.m_nStatus, REQ_HOST_FAILED);
    // The code and the reason from the error headers are joined by a dash.
    EXPECT_EQ(done.m_strHostError, "17-Bad");
    ASSERT_TRUE(thread.WaitForTransactionThreads(2000));
    // An HTTP error is still an answer, so the notice of a response is posted, unlike after a
    // failed connection.
    EXPECT_EQ(m_sink->Kinds(), (std::vector<int>{kSent, kReceived}));
}

// The stop ends the waits for the host's answers at once. A sale that went out is owed its reversal,
// as after a time-out; a reversal that went out may have been applied, so it is no failed attempt: it
// stays in progress, for the reversal worker to report as not known, and is not reversed itself.
TEST_F(ProcessingThreadTest, AStopEndsTheWaitsAtOnceASaleIsReversedAndAReversalStaysInProgress) {
    StartSim();
    ConnectionPlan slow;
    slow.silent = true;
    m_sim->SetDefaultPlan(slow);
    STimings timings = ShortTimings();
    timings.m_nHostReplyMs = 30000;
    timings.m_nProcessingStopMs = 20000;
    SetTimings(timings);
    CProcessingThread thread(m_link);
    ASSERT_TRUE(thread.Start());
    const std::int32_t sequence = Queue(Transaction(TRAN_SALE, "LANE1"));
    CRequest reversalRequest = Transaction(TRAN_REVERSAL, "LANE2");
    reversalRequest.m_strReverseRequestId = "20260101000000000001";
    reversalRequest.m_nReversalAttempt = 2;
    const std::int32_t reversal = Queue(reversalRequest);
    ASSERT_TRUE(m_sim->WaitForRequests(2, 2000));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.Stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_TRUE(thread.WaitForTransactionThreads(2000));
    EXPECT_EQ(thread.GetActiveTransactionCount(), 0);
    CRequest done;
    ASSERT_TRUE(g_RequestQueue.FindBySequence(sequence, done));
    EXPECT_EQ(done.m_nStatus, REQ_HOST_TIMEOUT);
    const std::string saleRequestId = done.m_strRequestId;
    ASSERT_TRUE(g_RequestQueue.FindBySequence(reversal, done));
    EXPECT_EQ(done.m_nStatus, REQ_IN_PROGRESS) << "a reversal cut short by the stop is no failed attempt";
    EXPECT_EQ(done.m_nReversalAttempt, 2);
    CRequestList reversals;
    g_ReversalQueue.CopyAllTo(reversals);
    ASSERT_EQ(reversals.size(), 1u) << "only the sale is reversed";
    EXPECT_EQ(reversals.front().m_strReverseRequestId, saleRequestId);
    // Stopped: a new request waits for the next start.
    const std::int32_t waiting = Queue(Transaction(TRAN_SALE, "LANE2"));
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(g_RequestQueue.FindBySequence(waiting, done));
    EXPECT_EQ(done.m_nStatus, REQ_NEW);
}

TEST_F(ProcessingThreadTest, ATransactionThatOutlivesTheStopWaitEndsBeforeItsThreadObjectGoes) {
    StartSim();
    SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");
    STimings timings = ShortTimings();
    timings.m_nProcessingStopMs = 0;  // the stop gives up at once and forgets the ids
    SetTimings(timings);
    auto gate = std::make_shared<platform::Event>(platform::Event::ResetMode::Manual);
    std::int32_t sequence = 0;
    {
        // The inner block makes the destructor run before the final checks, and that destructor is
        // what is under test.
        GatedProcessingThread thread(m_link, gate);
        ASSERT_TRUE(thread.Start());
        sequence = Queue(Transaction(TRAN_BALANCE, "LANE1"));
        CRequest dispatched;
        // The request is in progress while its thread is held at the gate, so the stop below is
        // certain to meet an unfinished transaction.
        ASSERT_TRUE(WaitForStatus(sequence, {REQ_IN_PROGRESS}, dispatched));
        EXPECT_TRUE(thread.Stop());
        // The ids are gone although the thread still exists. The destructor therefore has to wait
        // by some means other than this count.
        EXPECT_EQ(thread.GetActiveTransactionCount(), 0);
        // The transaction runs only now, after the stop has given up on it.
        gate->Set();
    }
    CRequest done;
    // No waiting loop is used here: the outcome must already be in the queue when the block has
    // been left.
    ASSERT_TRUE(g_RequestQueue.FindBySequence(sequence, done));
    // The stop has set the shutdown event, which ends the exchange at its next wait (a failure in the
    // connection, a time-out in the reply's wait); a socket that is ready at each wait wins over the
    // event, so the exchange may also have run to its reply. Whichever it was, it is written back.
    EXPECT_EQ(kOutcomes.count(done.m_nStatus), 1u)
        << done.m_nStatus << ": the outcome is written before the thread object goes";
}

}  // namespace
