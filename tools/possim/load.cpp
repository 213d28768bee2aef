// Load runs: lanes at once, each with one login and its transactions one after the other, and the
// figures of the run.

#include "tools/possim/possim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace possim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t KEPT_ERRORS = 10;
const std::vector<std::string> MIX = {"Sale", "Balance", "Reload", "Return"};

int MsUntil(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

struct LaneFigures {
    bool loggedIn = false;
    int completed = 0;
    int failed = 0;
    std::vector<double> latenciesMs;
    std::map<std::string, int> outcomes;
    std::vector<std::string> errors;
};

void RunLane(const LoadOptions& options, int lane, SteadyClock::time_point deadline, LaneFigures& figures) {
    const std::string name = "lane" + std::to_string(lane + 1);
    Client client(options.crypto);
    std::string error;
    if (!client.Connect(options.host, options.port, error, std::min(5000, MsUntil(deadline)))) {
        figures.errors.push_back(name + ": " + error);
        figures.failed = options.count;
        return;
    }
    LoginOptions login = options.login;
    login.welcomeTimeoutMs = std::min(login.welcomeTimeoutMs, MsUntil(deadline));
    login.resultTimeoutMs = std::min(login.resultTimeoutMs, MsUntil(deadline));
    const LoginResult result = client.Login(login);
    if (!result.Verified()) {
        figures.errors.push_back(name + ": login " + std::to_string(result.code) + " " +
                                 (result.error.empty() ? result.text : result.error));
        figures.failed = options.count;
        return;
    }
    figures.loggedIn = true;

    for (int i = 0; i < options.count; ++i) {
        const int timeoutMs = std::min(options.replyTimeoutMs, MsUntil(deadline));
        if (timeoutMs == 0) {
            figures.failed += options.count - i;
            figures.errors.push_back(name + ": time limit reached");
            return;
        }
        const std::string tranCode = options.tranCode.empty() ? MIX[static_cast<std::size_t>(i) % MIX.size()]
                                                             : options.tranCode;
        const std::string invoice = std::to_string(lane + 1) + "-" + std::to_string(i + 1);
        const Exchange exchange = client.Transact(TransactionRequest(tranCode, name, invoice), timeoutMs);
        if (!exchange.Ok()) {
            // A late reply would be taken for the next one's: the lane stops here.
            figures.failed += options.count - i;
            figures.errors.push_back(name + ": " + tranCode + " " + exchange.error);
            return;
        }
        ++figures.completed;
        figures.latenciesMs.push_back(std::chrono::duration<double, std::milli>(exchange.latency).count());
        ++figures.outcomes[exchange.reply->returnCode + " " + exchange.reply->status];
    }
}

}  // namespace

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

LatencyFigures SummarizeLatencies(std::vector<double> latenciesMs) {
    std::sort(latenciesMs.begin(), latenciesMs.end());
    LatencyFigures figures;
    figures.samples = latenciesMs.size();
    figures.p50Ms = Percentile(latenciesMs, 50);
    figures.p90Ms = Percentile(latenciesMs, 90);
    figures.p99Ms = Percentile(latenciesMs, 99);
    figures.maxMs = latenciesMs.empty() ? 0 : latenciesMs.back();
    return figures;
}

LoadResult RunLoad(const LoadOptions& options) {
    const int lanes = std::max(options.lanes, 0);
    const auto start = SteadyClock::now();
    const auto deadline = start + options.timeLimit;

    std::vector<LaneFigures> figures(static_cast<std::size_t>(lanes));
    std::vector<std::thread> threads;
    threads.reserve(figures.size());
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back(RunLane, std::cref(options), lane, deadline,
                             std::ref(figures[static_cast<std::size_t>(lane)]));
    }
    for (std::thread& thread : threads) thread.join();

    LoadResult result;
    result.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::vector<double> latencies;
    for (const LaneFigures& lane : figures) {
        result.lanesLoggedIn += lane.loggedIn ? 1 : 0;
        result.completed += lane.completed;
        result.failed += lane.failed;
        latencies.insert(latencies.end(), lane.latenciesMs.begin(), lane.latenciesMs.end());
        for (const auto& [outcome, count] : lane.outcomes) result.outcomes[outcome] += count;
        for (const std::string& error : lane.errors) {
            if (result.errors.size() < KEPT_ERRORS) result.errors.push_back(error);
        }
    }
    result.transactionsPerSecond = result.seconds > 0 ? result.completed / result.seconds : 0;
    result.latency = SummarizeLatencies(std::move(latencies));
    return result;
}

std::string FormatLoadResult(const LoadResult& result) {
    char line[256];
    std::string text;
    std::snprintf(line, sizeof line, "lanes logged in: %d\ncompleted: %d  failed: %d  in %.3f s\n",
                  result.lanesLoggedIn, result.completed, result.failed, result.seconds);
    text += line;
    std::snprintf(line, sizeof line, "throughput: %.1f transactions/s\n", result.transactionsPerSecond);
    text += line;
    std::snprintf(line, sizeof line, "latency ms: p50 %.2f  p90 %.2f  p99 %.2f  max %.2f  (%zu samples)\n",
                  result.latency.p50Ms, result.latency.p90Ms, result.latency.p99Ms, result.latency.maxMs,
                  result.latency.samples);
    text += line;
    for (const auto& [outcome, count] : result.outcomes) text += "  " + outcome + ": " + std::to_string(count) + "\n";
    for (const std::string& error : result.errors) text += "  error: " + error + "\n";
    return text;
}

}  // namespace possim
