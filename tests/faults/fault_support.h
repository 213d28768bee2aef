#pragma once
// What the fault tests of the running server share: the whole server in this process (processing
// thread, reversal worker, client listener on a free port) against the processor-host simulator, with
// the crypto service on the key material the point-of-sale simulator's lanes hold too, a warm-up
// transaction so that everything created on first use exists, and the checks every fault ends with:
// the queues empty, no client connection left, the host simulator idle, no transaction thread running
// and no thread or file descriptor more than before the fault.

#include "clientserver/client_listener.h"
#include "platform/event.h"
#include "platform/thread.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "tests/deployment/krds_support.h"
#include "tests/processor/processor_support.h"
#include "tests/support/process_counts.h"
#include "tools/possim/possim.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace faults_test {

using namespace std::chrono_literals;

// The card of possim's transaction requests, and what it holds when a test starts (in cents).
inline const std::string kCard = "6035710000001234";
constexpr long long kOpeningBalance = 5000;
// possim's requests carry Purchase=1.00.
constexpr long long kSaleCents = 100;

// Polls the condition every millisecond until it holds or the limit has passed; its last value.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms)) {
        if (condition()) return true;
    }
    return condition();
}

// Runs `width` platform threads at once and waits until all of them have returned. platform::Thread
// may keep the operating-system thread of a body that has returned for the body of a later thread
// (without such keeping the threads simply end). Run before a baseline is taken, it leaves kept as
// many as a fault here runs at once, so that the threads a fault starts and ends again come out of
// those and the count after the fault is not above the baseline. (While threads are kept, one that
// a fault leaves stuck takes a kept thread and does not show in the count; its descriptors still do,
// and so do the connection count, the transaction threads and the download's join.)
constexpr int kConcurrentThreads = 8;
inline void ExerciseThreads(int width = kConcurrentThreads) {
    platform::Event release(platform::Event::ResetMode::Manual);
    std::atomic<int> started{0};
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int i = 0; i < width; ++i) {
        threads.push_back(std::make_unique<platform::Thread>());
        EXPECT_TRUE(threads.back()->Create([&] {
            ++started;
            release.Wait(platform::WAIT_INFINITE);
        }));
    }
    EXPECT_TRUE(WaitUntil([&] { return started.load() == width; }));
    release.Set();
    for (auto& thread : threads) EXPECT_TRUE(thread->Join(5000));
}

// The counts before a fault: the lowest of a few readings, since a thread that has done its work may
// still be on its way out.
inline test_support::ProcessCounts Baseline() {
    ExerciseThreads();
    const test_support::ProcessCounts lowest = test_support::LowestCounts();
    EXPECT_GE(lowest.threads, 1);
    EXPECT_GE(lowest.descriptors, 1);
    return lowest;
}

// After a fault has settled: no thread and no descriptor more than before it.
inline void ExpectNothingMoreThan(const test_support::ProcessCounts& baseline) {
    const test_support::ProcessCounts after = test_support::WaitForCountsNotAbove(baseline, 5000ms);
    EXPECT_TRUE(after.NotAbove(baseline)) << "before the fault: " << baseline << "; after it: " << after;
}

// The requests of one operation among those the host recorded.
inline std::vector<hostsim::ParsedRequest> Operations(const std::vector<hostsim::RecordedRequest>& requests,
                                                      const std::string& operation) {
    std::vector<hostsim::ParsedRequest> found;
    for (const auto& request : requests) {
        if (request.parsed.operation == operation) found.push_back(request.parsed);
    }
    return found;
}

// The timeout reversals the host received for the request with this requestId.
inline int ReversalsAtHost(const std::vector<hostsim::RecordedRequest>& requests, const std::string& requestId) {
    int count = 0;
    for (const auto& reversal : Operations(requests, "timeoutReversal")) {
        if (reversal.reversedRequestId == requestId) ++count;
    }
    return count;
}

// The server's three interfaces, each started as the application starts it. They go in the order the
// application stops them: the client listener first (no lane waits on the others then), the reversal
// worker stopped before it goes, the processing thread last.
struct Interfaces {
    explicit Interfaces(const SProcessorLink& link) : processing(std::make_unique<CProcessingThread>(link)) {}

    std::unique_ptr<CProcessingThread> processing;
    std::unique_ptr<CReverseWorker> worker = std::make_unique<CReverseWorker>();
    std::unique_ptr<CClientListener> listener = std::make_unique<CClientListener>();

    ~Interfaces() {
        listener.reset();
        worker->Stop();
    }
    // The client listener takes a free port.
    bool Start() { return processing->Start() && worker->Start() && listener->Start(0) == 0; }
};

class FaultTest : public ProcessorTest {
protected:
    void SetUp() override {
        ProcessorTest::SetUp();
        krds_test::StartCryptoService(m_tmp);
        SetMerchantParam(10, "20");  // lanes: no single-lane hold
        STimings timings = ShortTimings();
        // A host that does not answer is given up after 600 ms, and a session whose lane has gone
        // waits at most 2 s for the outcomes it still owes.
        timings.m_nHostReplyMs = 600;
        timings.m_nDrainMs = 2000;
        AdjustTimings(timings);
        // Set before any thread of the server starts: the threads read the record without a lock.
        SetTimings(timings);
        StartSim();
        m_sim->Model().SetCard(kCard, kOpeningBalance);
        m_server = std::make_unique<Interfaces>(m_link);
        ASSERT_TRUE(m_server->Start()) << m_server->processing->GetLastErrorText();
        WarmUp();
    }
    // A fault that needs other timings changes them here, before the server starts.
    virtual void AdjustTimings(STimings&) {}
    void TearDown() override {
        m_server.reset();
        g_CryptoService.Release();
        ProcessorTest::TearDown();
    }

    // A lane that is logged in; none when the connect or the login failed (the failure is recorded).
    std::unique_ptr<possim::Client> Lane() {
        auto lane = std::make_unique<possim::Client>(krds_test::PeerCrypto());
        std::string error;
        if (!lane->Connect("127.0.0.1", static_cast<std::uint16_t>(m_server->listener->GetPort()), error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        const possim::LoginResult login = lane->Login();
        if (!login.Verified()) {
            ADD_FAILURE() << "login: " << login.code << " " << login.error;
            return nullptr;
        }
        return lane;
    }

    // The lane's final reply to one transaction; an empty reply (and a failure) when none came.
    static possim::Reply Transact(possim::Client& lane, const std::string& tranCode) {
        const possim::Exchange exchange = lane.Transact(possim::TransactionRequest(tranCode, "T-" + tranCode), 10000);
        EXPECT_TRUE(exchange.Ok()) << tranCode << ": " << exchange.error;
        return exchange.reply.value_or(possim::Reply{});
    }

    long long Balance() {
        hostsim::CardModel::Card card;
        EXPECT_TRUE(m_sim->Model().GetCard(kCard, card));
        return card.balance;
    }

    // Waits until the server has finished with everything it was given: both queues empty, no client
    // connection but the lanes still open, the host simulator idle and no transaction thread running.
    bool Quiet(int lanesOpen = 0) {
        const bool emptied = WaitUntil([&] {
            return g_RequestQueue.GetCount() == 0 && g_ReversalQueue.GetCount() == 0 &&
                   m_server->listener->GetConnectionCount() == lanesOpen;
        });
        return emptied && m_sim->WaitForIdle(5000) && m_server->processing->WaitForTransactionThreads(5000);
    }

    // What a fault must leave behind: nothing (the test's lanes are closed first).
    void ExpectSettled() {
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(g_RequestQueue.GetCount(), 0);
        EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
        EXPECT_EQ(m_server->listener->GetConnectionCount(), 0);
        ExpectNothingMoreThan(m_baseline);
    }

    std::unique_ptr<Interfaces> m_server;
    // The counts once the warm-up has settled.
    test_support::ProcessCounts m_baseline;
    // The host's balance of the card once the warm-up has settled.
    long long m_startBalance = 0;

private:
    // One lane logs in, makes a sale and leaves, so that the log writer, the TLS library's state and
    // the threads and descriptors created on first use are in place before the baseline is taken.
    void WarmUp() {
        {
            auto lane = Lane();
            ASSERT_TRUE(lane);
            ASSERT_EQ(Transact(*lane, "Sale").status, "Approved");
        }
        ASSERT_TRUE(Quiet());
        m_startBalance = Balance();
        m_baseline = Baseline();
    }
};

// A lane leaves while its sale is at the host (tests/faults/client_faults_test.cpp).
struct Leaving {
    const char* name;
    void (*leave)(possim::Client& lane);
};

inline void PrintTo(const Leaving& leaving, std::ostream* out) { *out << leaving.name; }
inline std::string LeavingName(const ::testing::TestParamInfo<Leaving>& param) { return param.param.name; }

class LaneGoneTest : public FaultTest, public ::testing::WithParamInterface<Leaving> {};

}  // namespace faults_test
