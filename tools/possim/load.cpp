// Load runs: lanes that log in a few at a time, then send their transactions all at once, each lane one
// after the other; and the figures of the run.

#include "tools/possim/possim.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdio>
#include <thread>

namespace possim {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t KEPT_ERRORS = 10;
const std::vector<std::string> MIX = {"Sale", "Balance", "Reload", "Return"};

// Whole milliseconds, rounded down: 0.9 ms left counts as 0, and a deadline already past gives 0
// instead of a negative timeout.
int MsUntil(SteadyClock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

double SecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

void KeepError(std::vector<std::string>& errors, const std::string& error) {
    if (errors.size() < KEPT_ERRORS) errors.push_back(error);
}

std::string LaneName(int number) { return "lane" + std::to_string(number); }

// Connects and logs in one lane; the error text when it did not log in.
std::string LogIn(const LoadOptions& options, SteadyClock::time_point deadline, LoadLane& lane) {
    const std::string name = LaneName(lane.number);
    std::string error;
    if (!lane.client.Connect(options.host, options.port, error, std::min(5000, MsUntil(deadline)))) {
        return name + ": " + error;
    }
    LoginOptions login = options.login;
    // Both waits are cut to the time the run has left, so a lane that starts its login late does
    // not wait its full timeouts.
    login.welcomeTimeoutMs = std::min(login.welcomeTimeoutMs, MsUntil(deadline));
    login.resultTimeoutMs = std::min(login.resultTimeoutMs, MsUntil(deadline));
    const LoginResult result = lane.client.Login(login);
    // Code 2000 alone is not enough: the server must also have answered the client's challenge
    // correctly.
    if (result.Verified()) return {};
    return name + ": login " + std::to_string(result.code) + " " + (result.error.empty() ? result.text : result.error);
}

// What one lane's thread records in a phase. Each thread writes only its own element, so no lock
// is needed; Run adds them up after the joins.
struct LaneFigures {
    int completed = 0;
    int failed = 0;
    bool broken = false;
    std::vector<double> latenciesMs;
    std::map<std::string, int> outcomes;
    std::vector<std::string> errors;
};

void RunLane(const LoadOptions& options, SteadyClock::time_point firstStart, SteadyClock::time_point deadline,
             LoadLane& lane, LaneFigures& figures) {
    const std::string name = LaneName(lane.number);
    // A negative count would become a huge size here, hence the floor of 0.
    figures.latenciesMs.reserve(static_cast<std::size_t>(std::max(options.count, 0)));
    SteadyClock::time_point next = firstStart;
    for (int i = 0; i < options.count; ++i) {
        if (options.interval.count() > 0) {
            // Waking at the deadline at the latest lets a lane whose next start lies beyond it
            // report the time limit without sleeping on.
            std::this_thread::sleep_until(std::min(next, deadline));
            // Starts are due one interval apart, but never earlier than now. With an interval of
            // 100 ms and a first transaction that lasts 250 ms, the second starts at 250 and the
            // next due time becomes 250, not 200, so missed starts do not pile up into a burst.
            next = std::max(next + options.interval, SteadyClock::now());
        }
        const int timeoutMs = std::min(options.replyTimeoutMs, MsUntil(deadline));
        if (timeoutMs == 0) {
            // The current transaction and those after it count as failed: with count 10 and i = 3,
            // three are completed and seven failed. The lane is not marked broken, since it has no
            // reply outstanding.
            figures.failed += options.count - i;
            figures.errors.push_back(name + ": time limit reached");
            return;
        }
        // The mix follows the lane's lifetime counter, not i, so a later phase goes on where the
        // last one stopped: sent = 5 picks index 1, Balance.
        const std::string tranCode =
            options.tranCode.empty() ? MIX[static_cast<std::size_t>(lane.sent) % MIX.size()] : options.tranCode;
        // Counted before the exchange, so invoice numbers start at 1 and a failed transaction uses
        // up its number.
        ++lane.sent;
        const std::string invoice = std::to_string(lane.number) + "-" + std::to_string(lane.sent);
        const Exchange exchange = lane.client.Transact(TransactionRequest(tranCode, name, invoice), timeoutMs);
        if (!exchange.Ok()) {
            // A late reply would be taken for the next one's: the lane stops here.
            figures.failed += options.count - i;
            figures.broken = true;
            figures.errors.push_back(name + ": " + tranCode + " " + exchange.error);
            return;
        }
        // Any final reply counts as completed, even one with an error code; the outcome key tells
        // them apart.
        ++figures.completed;
        figures.latenciesMs.push_back(std::chrono::duration<double, std::milli>(exchange.latency).count());
        ++figures.outcomes[exchange.reply->returnCode + " " + exchange.reply->status];
    }
}

}  // namespace

LoadLanes::LoadLanes(const LoadOptions& options) {
    const int lanes = std::max(options.lanes, 0);
    const auto start = SteadyClock::now();
    const auto deadline = start + options.timeLimit;
    std::vector<std::unique_ptr<LoadLane>> made;
    // One slot per lane, sized before the workers start, so each worker writes to its own element.
    // An empty text means that the lane logged in.
    std::vector<std::string> errors(static_cast<std::size_t>(lanes));
    for (int lane = 0; lane < lanes; ++lane) made.push_back(std::make_unique<LoadLane>(options.crypto, lane + 1));

    // A few workers take the lanes in turn, so no more than that many connects and logins are under way.
    std::atomic<int> next{0};
    // The upper bound is at least 1 because clamp needs low <= high. With 3 lanes, a concurrency
    // of 8 gives 3 workers and 0 gives 1; with no lanes, the one worker finds nothing to do.
    const int workers = std::clamp(options.loginConcurrency, 1, std::max(lanes, 1));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        threads.emplace_back([&] {
            // The atomic increment gives each lane index to exactly one worker.
            for (int lane = next++; lane < lanes; lane = next++) {
                errors[static_cast<std::size_t>(lane)] =
                    LogIn(options, deadline, *made[static_cast<std::size_t>(lane)]);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    m_loginSeconds = SecondsSince(start);
    for (std::size_t lane = 0; lane < made.size(); ++lane) {
        if (errors[lane].empty()) {
            // Lanes keep the number they were made with, so after a failed login a lane's number
            // and its position here no longer match.
            m_lanes.push_back(std::move(made[lane]));
        } else {
            m_loginErrors.push_back(errors[lane]);
        }
    }
}

LoadResult LoadLanes::Run(const LoadOptions& options, int lanes) {
    const std::size_t used = lanes < 0 ? m_lanes.size() : std::min(m_lanes.size(), static_cast<std::size_t>(lanes));
    // Sized up front: the threads hold references to elements, which growth of the vector would
    // invalidate.
    std::vector<LaneFigures> figures(used);
    // The lanes' threads are all running before the clock starts: the phase measures transactions only.
    std::barrier gate(static_cast<std::ptrdiff_t>(used) + 1);
    SteadyClock::time_point start;
    SteadyClock::time_point deadline;
    std::vector<std::thread> threads;
    threads.reserve(used);
    for (std::size_t lane = 0; lane < used; ++lane) {
        threads.emplace_back([&, lane] {
            gate.arrive_and_wait();
            // Spreads the first starts over one interval: 1000 ms and 4 lanes give 0, 250, 500 and
            // 750 ms. The division by used is reached only inside a lane's thread, so used is at
            // least 1.
            const auto offset = options.interval * static_cast<long>(lane) / static_cast<long>(used);
            RunLane(options, start + offset, deadline, *m_lanes[lane], figures[lane]);
        });
    }
    // The threads read start and deadline by reference, so both must be set before this thread
    // arrives at the gate; the barrier makes the writes visible to them.
    start = SteadyClock::now();
    deadline = start + options.timeLimit;
    gate.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();

    LoadResult result;
    result.seconds = SecondsSince(start);
    result.lanesLoggedIn = static_cast<int>(used);
    std::vector<double> latencies;
    for (const LaneFigures& lane : figures) {
        result.completed += lane.completed;
        result.failed += lane.failed;
        // Samples are pooled, so the percentiles are those of all transactions and not averages of
        // the lanes' percentiles.
        latencies.insert(latencies.end(), lane.latenciesMs.begin(), lane.latenciesMs.end());
        for (const auto& [outcome, count] : lane.outcomes) result.outcomes[outcome] += count;
        for (const std::string& error : lane.errors) KeepError(result.errors, error);
    }
    // Backwards, because erasing shifts the later lanes down: going forwards, figures[lane] would
    // no longer belong to m_lanes[lane].
    for (std::size_t lane = used; lane-- > 0;) {
        if (figures[lane].broken) m_lanes.erase(m_lanes.begin() + static_cast<std::ptrdiff_t>(lane));
    }
    result.transactionsPerSecond = result.seconds > 0 ? result.completed / result.seconds : 0;
    result.latency = SummarizeLatencies(std::move(latencies));
    return result;
}

double Percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    // Five samples at p = 50 give 2.5, rounded up to rank 3, index 2; p = 99 gives 4.95, rank 5,
    // index 4, the largest.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
    // A rank below 1 is caught before the subtraction, which would wrap around in an unsigned
    // type.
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
    const auto start = SteadyClock::now();
    LoadLanes lanes(options);
    LoadOptions rest = options;
    // Logins and transactions share one time limit: if logging in took 2 s of 60, 58 s are left.
    // When nothing is left, the lanes send nothing and count their transactions as failed.
    rest.timeLimit =
        std::chrono::duration_cast<std::chrono::milliseconds>(start + options.timeLimit - SteadyClock::now());
    std::vector<std::string> loginErrors = lanes.LoginErrors();
    LoadResult result = lanes.Run(rest);
    result.loginSeconds = lanes.LoginSeconds();
    // Run knows only the lanes that logged in, so the transactions of the others are added here: 2
    // lanes with a count of 5 add 10.
    result.failed += static_cast<int>(loginErrors.size()) * std::max(options.count, 0);
    // The lanes that never logged in come first.
    for (std::string& error : result.errors) loginErrors.push_back(std::move(error));
    // The min matters: a plain resize to the limit would pad a shorter list with empty texts.
    loginErrors.resize(std::min(loginErrors.size(), KEPT_ERRORS));
    result.errors = std::move(loginErrors);
    return result;
}

std::string FormatLoadResult(const LoadResult& result) {
    // Holds only the lines made of numbers; outcomes and errors, whose length is open, are
    // appended as strings.
    char line[256];
    std::string text;
    std::snprintf(line, sizeof line, "lanes logged in: %d in %.3f s\ncompleted: %d  failed: %d  in %.3f s\n",
                  result.lanesLoggedIn, result.loginSeconds, result.completed, result.failed, result.seconds);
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
