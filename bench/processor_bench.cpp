// The server's own cost next to one TLS exchange with the processor's host, measured in one run:
//   1. the point-of-sale simulator's load run (every lane logs in once, then sends its transactions one
//      after the other) through the client server, the request queue and the processing thread to the
//      processor-host simulator;
//   2. the same number of lanes posting the same requests straight to the simulator, one new TLS
//      connection per transaction, as a transaction thread does.
// Run: build/<preset>/bench/bench_processor [lanes] [transactions per lane]

#include "clientserver/client_listener.h"
#include "core/crypto_service.h"
#include "core/log_writer.h"
#include "core/request_queue.h"
#include "core/settings_store.h"
#include "core/shutdown_event.h"
#include "core/timings.h"
#include "processor/host_http.h"
#include "processor/host_tls_channel.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "processor/sspi_provider.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"
#include "tools/hostsim/hostsim.h"
#include "tools/possim/possim.h"

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCard = "6035710000001234";

platform::CryptoKeySettings Keys() {
    platform::CryptoKeySettings keys;
    keys.keyMaterial = {std::string(60, 'a'), std::string(60, 'b'), std::string(70, 'c')};
    keys.keyMask = {std::string(60, '0'), std::string(60, '0'), std::string(70, '0')};
    return keys;
}

// The processor request of the simulator's n-th transaction: Sale, Balance, Reload and Return in turn.
CRequest DirectRequest(int lane, int n) {
    static const std::int32_t kCodes[] = {TRAN_SALE, TRAN_BALANCE, TRAN_RELOAD, TRAN_RETURN};
    CRequest r;
    r.m_nTranCode = kCodes[n % 4];
    r.m_strAcctNo = kCard;
    r.m_strAuthorize = "100";
    r.m_strRequestId = "20260101000000" + std::to_string(100000 + lane * 1000 + n);
    r.BuildHostRequest();
    return r;
}

struct DirectResult {
    int completed = 0;
    int failed = 0;
    double seconds = 0;
    possim::LatencyFigures latency;
};

DirectResult RunDirect(int lanes, int count) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(lanes));
    std::vector<int> failures(static_cast<std::size_t>(lanes), 0);
    std::barrier start(lanes + 1);
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            start.arrive_and_wait();
            for (int n = 0; n < count; ++n) {
                const CRequest request = DirectRequest(lane, n);
                const auto begin = Clock::now();
                CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), g_SspiProvider.GetCredential());
                bool ok = channel.Connect(g_PrimaryHostName, g_ProcessorPort);
                if (ok) {
                    channel.BuildRequest(request);
                    ok = channel.SendRequest();
                }
                channel.Disconnect();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
                if (ok) {
                    latencies[static_cast<std::size_t>(lane)].push_back(ms);
                } else {
                    ++failures[static_cast<std::size_t>(lane)];
                }
            }
        });
    }
    const auto begin = Clock::now();
    start.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    DirectResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (std::size_t lane = 0; lane < latencies.size(); ++lane) {
        all.insert(all.end(), latencies[lane].begin(), latencies[lane].end());
        result.failed += failures[lane];
    }
    result.completed = static_cast<int>(all.size());
    result.latency = possim::SummarizeLatencies(std::move(all));
    return result;
}

// Lanes of the point-of-sale simulator logged in one after the other beforehand, then sending their
// transactions all at once: the transaction phase alone, without the logins.
DirectResult RunSteady(int port, const platform::CryptoKeySettings& keys, int lanes, int count) {
    std::vector<std::unique_ptr<possim::Client>> clients;
    for (int lane = 0; lane < lanes; ++lane) {
        auto client = std::make_unique<possim::Client>(keys);
        std::string error;
        if (!client->Connect("127.0.0.1", static_cast<std::uint16_t>(port), error) || !client->Login().Verified()) {
            std::fprintf(stderr, "bench_processor: lane %d did not log in: %s\n", lane, error.c_str());
            continue;
        }
        clients.push_back(std::move(client));
    }
    static const char* const kCodes[] = {"Sale", "Balance", "Reload", "Return"};
    std::vector<std::vector<double>> latencies(clients.size());
    std::vector<int> failures(clients.size(), 0);
    std::barrier start(static_cast<std::ptrdiff_t>(clients.size()) + 1);
    std::vector<std::thread> threads;
    for (std::size_t lane = 0; lane < clients.size(); ++lane) {
        threads.emplace_back([&, lane] {
            start.arrive_and_wait();
            for (int n = 0; n < count; ++n) {
                const possim::Exchange exchange = clients[lane]->Transact(possim::TransactionRequest(kCodes[n % 4]));
                if (exchange.Ok()) {
                    latencies[lane].push_back(std::chrono::duration<double, std::milli>(exchange.latency).count());
                } else {
                    ++failures[lane];
                }
            }
        });
    }
    const auto begin = Clock::now();
    start.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    DirectResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (std::size_t lane = 0; lane < latencies.size(); ++lane) {
        all.insert(all.end(), latencies[lane].begin(), latencies[lane].end());
        result.failed += failures[lane];
    }
    result.failed += (lanes - static_cast<int>(clients.size())) * count;
    result.completed = static_cast<int>(all.size());
    result.latency = possim::SummarizeLatencies(std::move(all));
    return result;
}

double Rate(const DirectResult& result) { return result.seconds > 0 ? result.completed / result.seconds : 0; }

void Print(const char* what, const DirectResult& result) {
    std::printf("%s\n  completed %d  failed %d  in %.3f s: %.1f transactions/s\n", what, result.completed,
                result.failed, result.seconds, Rate(result));
    std::printf("  latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f\n", result.latency.p50Ms, result.latency.p90Ms,
                result.latency.p99Ms, result.latency.maxMs);
}

void Compare(const char* what, const DirectResult& server, const DirectResult& direct) {
    std::printf("%s: throughput ratio (server / direct) %.3f; added latency ms p50 %.2f, p99 %.2f\n", what,
                Rate(direct) > 0 ? Rate(server) / Rate(direct) : 0.0, server.latency.p50Ms - direct.latency.p50Ms,
                server.latency.p99Ms - direct.latency.p99Ms);
}

}  // namespace

int main(int argc, char** argv) {
    const int lanes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;

    TempFolder folder;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    std::filesystem::create_directory("KORVANE_LOGS");

    SCryptoSettings crypto;
    crypto.m_strDataFolder = folder.Path();
    const platform::CryptoKeySettings keys = Keys();
    for (int i = 0; i < 3; ++i) {
        crypto.m_strKeyMaterial[i] = keys.keyMaterial[static_cast<std::size_t>(i)];
        crypto.m_strKeyMask[i] = keys.keyMask[static_cast<std::size_t>(i)];
    }
    g_CryptoService.Configure(crypto);
    CMerchantParams params = DefaultParams();
    params.Entries().Find(10)->SetValue("99");  // lanes: no single-lane hold
    if (!g_CryptoService.Init() || !UseParamsInGlobalStore(params) || !g_SspiProvider.Init()) {
        std::fprintf(stderr, "bench_processor: start-up failed\n");
        return 1;
    }

    hostsim::TestCertificates certs;
    std::string error;
    if (!hostsim::MakeTestCertificates(folder / "certs", certs, error)) {
        std::fprintf(stderr, "bench_processor: %s\n", error.c_str());
        return 1;
    }
    hostsim::HostSim::Options options;
    options.cert = certs.Get(hostsim::CertKind::Valid);
    hostsim::HostSim sim(options);
    if (!sim.Start(error)) {
        std::fprintf(stderr, "bench_processor: %s\n", error.c_str());
        return 1;
    }
    sim.Model().SetCard(kCard, 100000000);
    g_PrimaryHostName = g_BackupHostName = "localhost";
    g_ProcessorPort = sim.Port();
    g_ProcessorCaFile = certs.caFile;

    possim::LoadResult load;
    DirectResult steady;
    DirectResult single;
    {
        CProcessingThread processing;
        CReverseWorker worker;
        CClientListener listener;
        listener.SetMaxConnections(std::max(lanes + 10, CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS));
        if (!processing.Start() || !worker.Start() || listener.Start(0) != 0) {
            std::fprintf(stderr, "bench_processor: the server did not start: %s\n",
                         processing.GetLastErrorText().c_str());
            return 1;
        }
        possim::LoadOptions run;
        run.port = static_cast<std::uint16_t>(listener.GetPort());
        run.crypto = keys;
        run.lanes = lanes;
        run.count = count;
        run.timeLimit = std::chrono::minutes(5);
        load = possim::RunLoad(run);
        steady = RunSteady(listener.GetPort(), keys, lanes, count);
        single = RunSteady(listener.GetPort(), keys, 1, count * 4);
        worker.Stop();
        processing.Stop();
    }
    g_ShutdownEvent.Reset();
    const DirectResult direct = RunDirect(lanes, count);
    const DirectResult directSingle = RunDirect(1, count * 4);

    std::printf("lanes %d, %d transactions each\n\n", lanes, count);
    std::printf("1. the simulator's load run through the server (logins included):\n%s\n",
                possim::FormatLoadResult(load).c_str());
    Print("2. through the server, lanes logged in beforehand, all sending at once:", steady);
    Print("3. direct TLS POSTs to the host, one new connection per transaction:", direct);
    Print("4. one lane through the server:", single);
    Print("5. one lane of direct POSTs:", directSingle);
    std::printf("\n");
    Compare("all lanes (2 against 3)", steady, direct);
    Compare("one lane (4 against 5)", single, directSingle);

    sim.Stop();
    GetLog().Flush(10000);
    g_SspiProvider.Release();
    g_CryptoService.Release();
    std::filesystem::current_path(previous);
    return 0;
}
