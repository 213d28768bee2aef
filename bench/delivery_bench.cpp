// How soon a reply reaches the point-of-sale client after the processor's outcome is written into the
// request queue: the listener runs with the product's timings (a receive cycle of one second), lanes
// are simulator clients on loopback, and the benchmark itself plays the processing thread. Each
// figure is also given as a ratio to a plain loopback transfer of a reply-sized message measured in
// the same run.
//
// Run: build/<preset>/bench/bench_delivery

#include "clientserver/client_listener.h"
#include "core/crypto_service.h"
#include "core/request_queue.h"
#include "core/timings.h"
#include "processor/host_request.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"
#include "tools/possim/possim.h"

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(rank, values.size() - 1)];
}

// A server with its key container, parameters, log folder and listener, in a temporary folder.
struct Server {
    TempFolder folder;
    std::filesystem::path previous = std::filesystem::current_path();
    platform::CryptoKeySettings keys;
    std::unique_ptr<CClientListener> listener;

    Server() {
        std::filesystem::current_path(folder.Path());
        std::filesystem::create_directory("KORVANE_LOGS");
        UseParamsInGlobalStore(DefaultParams());
        SCryptoSettings settings;
        settings.m_strDataFolder = folder.Path();
        for (int i = 0; i < 3; ++i) {
            const std::size_t length = i == 2 ? 70 : 60;
            settings.m_strKeyMaterial[i] = std::string(length, static_cast<char>('a' + i));
            settings.m_strKeyMask[i] = std::string(length, '0');
            keys.keyMaterial[static_cast<std::size_t>(i)] = settings.m_strKeyMaterial[i];
            keys.keyMask[static_cast<std::size_t>(i)] = settings.m_strKeyMask[i];
        }
        g_CryptoService.Configure(settings);
        if (!g_CryptoService.Init()) std::abort();
        SetTimings(STimings());  // the product's own time-outs and receive cycle
        listener = std::make_unique<CClientListener>();
        if (listener->Start(0) != 0) std::abort();
    }
    ~Server() {
        listener.reset();
        g_RequestQueue.RemoveAll();
        g_CryptoService.Release();
        std::filesystem::current_path(previous);
    }

    // Logged-in lanes, connected one after the other (the listen backlog is short).
    std::vector<std::unique_ptr<possim::Client>> Lanes(int count) {
        std::vector<std::unique_ptr<possim::Client>> lanes;
        for (int i = 0; i < count; ++i) {
            auto lane = std::make_unique<possim::Client>(keys);
            std::string error;
            if (!lane->Connect("127.0.0.1", static_cast<std::uint16_t>(listener->GetPort()), error) ||
                !lane->Login().Verified()) {
                std::abort();
            }
            lanes.push_back(std::move(lane));
        }
        return lanes;
    }
};

Server& TheServer() {
    static Server server;
    return server;
}

// The queued request with this trace data, once the session has queued it.
CRequest Queued(const std::string& trace) {
    for (;;) {
        CRequestList all;
        g_RequestQueue.CopyAllTo(all);
        for (const CRequest& r : all) {
            if (r.m_strUserTraceData == trace) return r;
        }
        std::this_thread::yield();
    }
}

// What the processing thread writes for an approved balance inquiry.
void Approve(CRequest& r) {
    // A balance inquiry always has its processor XML.
    (void)r.BuildHostRequest();
    r.m_strHostReply =
        "<balanceInquiry status=\"okay\"/><valueStoreBalance currency=\"USD\" status=\"ACTIVE\" amount=\"1234\"/>";
    r.m_nStatus = REQ_REPLY_RECEIVED;
}

// Median time for a reply-sized message to cross a loopback TCP connection: the floor under any
// delivery figure.
double LoopbackTransferMicros() {
    static const double median = [] {
        // A benchmark that cannot set up its connection has nothing to measure: it stops, as elsewhere.
        const platform::UniqueFd listener = platform::OpenTcpSocket();
        if (!listener || !platform::BindIPv4(listener.get(), INADDR_LOOPBACK, 0) ||
            !platform::ListenOn(listener.get(), 1)) {
            std::abort();
        }
        const platform::UniqueFd sender = platform::ConnectTcp("127.0.0.1", platform::LocalPort(listener.get()));
        platform::UniqueFd receiver;
        sockaddr_in peer{};
        int error = 0;
        if (!sender || platform::AcceptConnection(listener.get(), nullptr, receiver, peer, error) !=
                           platform::AcceptResult::Accepted) {
            std::abort();
        }
        const std::string message(1400, 'R');
        std::vector<char> buffer(message.size());
        std::vector<double> samples;
        for (int i = 0; i < 2000; ++i) {
            const auto start = Clock::now();
            if (platform::SendAll(sender.get(), message.data(), message.size()) < 0) std::abort();
            std::size_t got = 0;
            while (got < message.size()) {
                const long n = platform::ReceiveSome(receiver.get(), buffer.data() + got, message.size() - got);
                if (n <= 0) std::abort();
                got += static_cast<std::size_t>(n);
            }
            samples.push_back(Micros(Clock::now() - start));
        }
        return Percentile(samples, 50);
    }();
    return median;
}

// Median time the session itself spends on one such reply: reading the processor's reply and
// building, encrypting (session-key import included) and framing the client's reply.
double ReplyBuildMicros(const CRequest& sample) {
    std::vector<double> samples;
    for (int i = 0; i < 200; ++i) {
        CRequest copy = sample;
        const auto start = Clock::now();
        copy.ParseHostReply();
        benchmark::DoNotOptimize(copy.m_strResponse);
        samples.push_back(Micros(Clock::now() - start));
    }
    return Percentile(samples, 50);
}

// Percentiles of the delivery times, and the median as a multiple of a bare loopback transfer and of
// the reply's own build time.
void Report(benchmark::State& state, const std::vector<double>& micros, const CRequest& sample) {
    const double floor = LoopbackTransferMicros();
    const double build = ReplyBuildMicros(sample);
    state.counters["p50_us"] = Percentile(micros, 50);
    state.counters["p90_us"] = Percentile(micros, 90);
    state.counters["p99_us"] = Percentile(micros, 99);
    state.counters["max_us"] = Percentile(micros, 100);
    state.counters["loopback_us"] = floor;
    state.counters["build_us"] = build;
    state.counters["p50_x_loopback"] = Percentile(micros, 50) / floor;
    state.counters["p50_x_build"] = Percentile(micros, 50) / build;
}

// One outcome at a time, for a lane picked in turn among the logged-in lanes; the others wait idle
// in their receive cycles.
void BM_OutcomeToClient(benchmark::State& state) {
    Server& server = TheServer();
    auto lanes = server.Lanes(static_cast<int>(state.range(0)));
    std::vector<double> micros;
    CRequest sample;
    std::size_t turn = 0;
    for (auto _ : state) {
        possim::Client& lane = *lanes[turn % lanes.size()];
        const std::string trace = "B" + std::to_string(turn++);
        if (lane.Send(possim::TransactionRequest("Balance", trace)) < 0) std::abort();
        const auto ack = lane.ReadReply(5000);
        if (!ack || !ack->IsQueued()) std::abort();
        CRequest r = Queued(trace);
        Approve(r);
        sample = r;
        // Give the session time to go back into its receive wait, as between two real outcomes.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto written = Clock::now();
        g_RequestQueue.UpdateBySequence(r.m_nSequence, r);
        const auto reply = lane.ReadReply(5000);
        const auto received = Clock::now();
        if (!reply || reply->status != "Approved") std::abort();
        micros.push_back(Micros(received - written));
        state.SetIterationTime(std::chrono::duration<double>(received - written).count());
    }
    Report(state, micros, sample);
}
BENCHMARK(BM_OutcomeToClient)->Arg(1)->Arg(200)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Every lane has a request waiting; all outcomes are written at once. The figure is the time from the
// first write until the last lane has its reply, and per reply from its own write.
void BM_BurstOfOutcomes(benchmark::State& state) {
    Server& server = TheServer();
    const int count = static_cast<int>(state.range(0));
    auto lanes = server.Lanes(count);
    std::vector<double> perReply;
    CRequest waitingSample;
    int round = 0;
    for (auto _ : state) {
        std::vector<CRequest> waiting;
        for (int i = 0; i < count; ++i) {
            const std::string trace = "R" + std::to_string(round) + "-" + std::to_string(i);
            if (lanes[static_cast<std::size_t>(i)]->Send(possim::TransactionRequest("Balance", trace)) < 0)
                std::abort();
            const auto ack = lanes[static_cast<std::size_t>(i)]->ReadReply(5000);
            if (!ack || !ack->IsQueued()) std::abort();
            waiting.push_back(Queued(trace));
        }
        ++round;
        for (CRequest& r : waiting) Approve(r);
        waitingSample = waiting.front();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<Clock::time_point> written(waiting.size());
        const auto start = Clock::now();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            written[i] = Clock::now();
            g_RequestQueue.UpdateBySequence(waiting[i].m_nSequence, waiting[i]);
        }
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            const auto reply = lanes[i]->ReadReply(5000);
            if (!reply) std::abort();
            perReply.push_back(Micros(Clock::now() - written[i]));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        // Let the sessions purge before the next round.
        while (g_RequestQueue.GetCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Report(state, perReply, waitingSample);
}
BENCHMARK(BM_BurstOfOutcomes)->Arg(200)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
