// One lane sends 600 sales back to back while the host holds the first of them without answering, in a
// child process whose descriptor limit is lowered to 1024. The server runs at most
// TRANSACTION_THREADS_MAX transactions at once and keeps the others queued until threads end; the
// held ones time out (and are reversed), the host answers the rest, and every sale gets exactly one
// final reply: the held ones "Timeout on Response", the queued ones approved, although they waited in
// the queue longer than the host's reply budget. Nothing is left behind.

#include "core/error_codes.h"
#include "processor/processing_thread.h"
#include "tests/faults/fault_support.h"

#include <gtest/gtest-spi.h>

#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace faults_test {
namespace {

constexpr int kRequests = 600;
constexpr rlim_t kDescriptorLimit = 1024;
// The host holds each of the first transactions this long: the reply budget of the test.
constexpr int kStallMs = 2000;

// The highest counts seen while the load runs: the running transactions every millisecond, and the
// process's threads and descriptors (slower to read) on a thread of their own.
class PeakSampler {
public:
    explicit PeakSampler(CProcessingThread& processing)
        : m_transactionThread([this, &processing] {
              while (!m_stop) {
                  Raise(m_transactions, processing.GetActiveTransactionCount());
                  std::this_thread::sleep_for(1ms);
              }
          }),
          m_processThread([this] {
              while (!m_stop) {
                  const test_support::ProcessCounts now = test_support::CountProcess();
                  Raise(m_threads, now.threads);
                  Raise(m_descriptors, now.descriptors);
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~PeakSampler() { Stop(); }
    void Stop() {
        m_stop = true;
        if (m_transactionThread.joinable()) m_transactionThread.join();
        if (m_processThread.joinable()) m_processThread.join();
    }
    int Transactions() const { return m_transactions; }
    int Threads() const { return m_threads; }
    int Descriptors() const { return m_descriptors; }

private:
    static void Raise(std::atomic<int>& peak, int value) {
        if (value > peak) peak = value;
    }
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_transactions{0};
    std::atomic<int> m_threads{0};
    std::atomic<int> m_descriptors{0};
    std::thread m_transactionThread;
    std::thread m_processThread;
};

class PipelinedLoadTest : public FaultTest {
protected:
    // The server starts in the child process only (RunInChild).
    void SetUp() override {}
    void TearDown() override {}

    void AdjustTimings(STimings& timings) override {
        timings.m_nHostReplyMs = kStallMs;
        // Hundreds of handshakes at once on a busy machine are slow, not failed.
        timings.m_nHostConnectMs = 10000;
        timings.m_nHostHandshakeReadMs = 10000;
        timings.m_nHandshakeTotalMs = 20000;
        // Replies go out in the first quiet receive cycle.
        timings.m_nReceiveCycleMs = 250;
    }

    // The failures so far are in results (the child collects them).
    void RunInChild(const ::testing::TestPartResultArray& results) {
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        limit.rlim_cur = std::min(limit.rlim_max, kDescriptorLimit);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);

        FaultTest::SetUp();
        for (int i = 0; i < results.size(); ++i) {
            if (results.GetTestPartResult(i).fatally_failed()) return;
        }
        RunLoad();
        FaultTest::TearDown();
    }

    void RunLoad() {
        constexpr long long kFunds = 10'000'000;
        m_sim->Model().SetCard(kCard, kFunds);
        const std::size_t before = m_sim->Requests().size();
        // The host holds the first connections, as many as the server may run at once, and answers the
        // ones after them.
        hostsim::ConnectionPlan stall;
        stall.silent = true;
        for (int i = 0; i < TRANSACTION_THREADS_MAX; ++i) m_sim->QueuePlan(stall);

        auto lane = Lane();
        ASSERT_TRUE(lane);
        // One session key for every request, so that each reply can be read whichever it answers.
        const std::optional<possim::Bytes> key = possim::RandomBytes(16);
        ASSERT_TRUE(key);

        // The processing thread is stopped while the lane's sales come in, so that its first pass finds
        // all of them: the connections the host holds are then exactly those of the first sales, and
        // none times out before the bound is full, however slowly the machine takes the requests in.
        EXPECT_TRUE(m_server->processing->Stop());
        SetMerchantParam(PARAM_KEY_DO_NOT_CONNECT, "Y");  // the restart makes no test connection
        for (int i = 0; i < kRequests; ++i) {
            const std::string n = std::to_string(i + 1);
            ASSERT_GE(lane->Send(possim::TransactionRequest("Sale", "P-" + n, n), *key), 0) << i;
        }
        ASSERT_TRUE(WaitUntil([] { return g_RequestQueue.GetCount() == kRequests; }, 60s));
        PeakSampler peaks(*m_server->processing);
        ASSERT_TRUE(m_server->processing->Start());

        int queued = 0;
        int other = 0;
        std::map<std::string, std::vector<possim::Reply>> finals;
        const auto readOne = [&](int timeoutMs) {
            const std::optional<std::string> frame = lane->GetConnection().ReadFrame(timeoutMs);
            if (!frame) return false;
            const std::optional<possim::ServerFrame> parsed = possim::ParseServerFrame(*frame);
            possim::Reply reply;
            if (parsed && parsed->mode == '0') {
                reply.document = parsed->text;
            } else if (parsed && parsed->mode == '2') {
                if (const auto cipher = possim::FromHex(parsed->text)) {
                    if (const auto plain = possim::Rc4(*key, *cipher))
                        reply.document.assign(plain->begin(), plain->end());
                }
            }
            if (!possim::ParseReplyDocument(reply.document, reply)) {
                ++other;
            } else if (reply.IsQueued()) {
                ++queued;
            } else {
                finals[reply.userTraceData].push_back(reply);
            }
            return true;
        };
        const auto end = std::chrono::steady_clock::now() + 90s;
        while (finals.size() < static_cast<std::size_t>(kRequests) && std::chrono::steady_clock::now() < end) {
            if (!readOne(1000) && lane->GetConnection().PeerClosed()) break;
        }
        // Nothing comes after the last answer.
        while (readOne(300)) {}
        peaks.Stop();
        std::fprintf(stderr, "peak while loaded: %d transactions, %d threads, %d descriptors (limit %llu)\n",
                     peaks.Transactions(), peaks.Threads(), peaks.Descriptors(),
                     static_cast<unsigned long long>(kDescriptorLimit));

        EXPECT_LE(peaks.Transactions(), TRANSACTION_THREADS_MAX) << "the bound on transactions at once";
        EXPECT_EQ(queued, kRequests) << "one acknowledgement per request";
        EXPECT_EQ(other, 0) << "every frame is a reply the lane can read";
        ASSERT_EQ(finals.size(), static_cast<std::size_t>(kRequests)) << "every request answered";
        int timedOut = 0;
        int approved = 0;
        std::map<std::string, int> others;  // by return code and text
        for (const auto& [trace, replies] : finals) {
            ASSERT_EQ(replies.size(), 1u) << trace << " is answered exactly once";
            const possim::Reply& reply = replies.front();
            if (reply.Code() == ERR_HOST_TIMEOUT) {
                ++timedOut;
            } else if (reply.status == "Approved") {
                ++approved;
            } else {
                ++others[reply.returnCode + " " + reply.text];
            }
        }
        std::string unexpected;
        for (const auto& [text, count] : others) unexpected += "\n  " + std::to_string(count) + " x " + text;
        EXPECT_TRUE(others.empty()) << "replies that are neither a time-out nor an approval:" << unexpected;
        EXPECT_EQ(timedOut, TRANSACTION_THREADS_MAX) << "only the held sales time out";
        EXPECT_EQ(approved, kRequests - TRANSACTION_THREADS_MAX)
            << "the queued sales are sent after the held ones ended, each with a reply budget of its own";

        lane.reset();
        ExpectSettled();

        const std::vector<hostsim::RecordedRequest> all = m_sim->Requests();
        const std::vector<hostsim::RecordedRequest> requests(all.begin() + static_cast<std::ptrdiff_t>(before),
                                                             all.end());
        const auto sales = Operations(requests, "storedValuePayment");
        EXPECT_EQ(sales.size(), static_cast<std::size_t>(kRequests)) << "each sale went out once";
        EXPECT_EQ(Operations(requests, "timeoutReversal").size(), static_cast<std::size_t>(TRANSACTION_THREADS_MAX));
        EXPECT_EQ(Balance(), kFunds - kSaleCents * approved);
    }
};

TEST_F(PipelinedLoadTest, SixHundredPipelinedSalesAgainstAStallingHostEachGetOneAnswer) {
    // The child runs the whole server under the lowered limit, re-started from the test program so
    // that it begins with one thread; this process keeps its own limit and nothing of the load.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // The child's failures are collected and written to its standard error, which the death
            // test shows when the child fails.
            ::testing::TestPartResultArray results;
            {
                ::testing::ScopedFakeTestPartResultReporter collect(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                RunInChild(results);
            }
            int failures = 0;
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (!result.failed()) continue;
                ++failures;
                std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                             result.message());
            }
            std::_Exit(failures == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace faults_test
