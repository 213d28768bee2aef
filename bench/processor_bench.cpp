// The server's load, latency and memory measurement, against one TLS exchange with the processor's host:
//   - the server (client listener, request queue, processing thread, reversal worker, crypto service and
//     log) runs in a child process of its own, so that its resident size and CPU time are its alone;
//   - this process runs the processor-host simulator and the point-of-sale simulator's lanes, which log
//     in a few at a time before anything is timed;
//   - each round times the lanes' transactions through the server, then the same transactions posted
//     straight to the simulator, one new TLS connection each, as a transaction thread does: first every
//     lane sending back to back (the throughput; the latency then is mostly the wait of 200 lanes for a
//     saturated machine, lanes / throughput, so the server's added latency there follows its throughput),
//     then every lane paced so that all of them together offer half the direct posts' throughput (the
//     latency the server adds to a transaction under load, which the latency targets judge);
//   - with --compete B (by default half the CPUs), each round runs its paced phase again, server and
//     direct, beside B busy-looping processes at normal priority that the bench starts and kills itself:
//     the latency the server adds when it shares the machine;
//   - a soak through the server follows, with the server's VmRSS and VmHWM read before and during it.
// The machine is shared: every phase also reports the CPU that other processes used meanwhile, and the
// rounds' spread is shown next to their median.
//
// Run: build/<preset>/bench/bench_processor [--quick] [--lanes N] [--count M] [--paced-count M]
//                                           [--rounds R] [--soak N] [--soak-lanes L] [--compete B]
// Exit status: 0 when every check passed, 1 when one failed, 2 when the run could not be made.

#include "channel/sspi_provider.h"
#include "clientserver/client_listener.h"
#include "core/crypto_service.h"
#include "core/log_writer.h"
#include "core/settings_store.h"
#include "platform/memory.h"
#include "platform/unique_fd.h"
#include "processor/host_http.h"
#include "processor/host_tls_channel.h"
#include "processor/processing_thread.h"
#include "processor/reverse_worker.h"
#include "tests/support/memory_store.h"
#include "tests/support/param_sets.h"
#include "tests/support/temp_folder.h"
#include "tools/hostsim/hostsim.h"
#include "tools/possim/possim.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCard = "6035710000001234";
constexpr int kExitFailed = 1;
constexpr int kExitBroken = 2;

// Targets of the server against the direct posts.
// The direct posts make a full handshake for every transaction; a well-written direct client resumes the
// host's TLS sessions, and the server is held to a lower ratio against that one.
constexpr double kMinThroughputRatio = 1.0;
constexpr double kMinResumedThroughputRatio = 0.80;
constexpr double kMaxAddedP50Ms = 5.0;
constexpr double kMaxAddedP99Ms = 20.0;
// Growth of the server's resident size allowed over the last three quarters of the soak (75,000
// transactions of 100,000). Before that the TLS library has made what it makes once, and the allocator's
// per-thread arenas have settled to the load: they keep freed memory for reuse rather than return it to
// the system, so they hold the peak of the timed rounds' transactions at once, and then grow a little
// more in the soak's first quarter, whose lanes run on other threads. What grows after that grows with the
// number of transactions: a leak of 56 bytes a transaction reaches the bound.
constexpr double kMaxSoakGrowthMb = 4.0;

platform::CryptoKeySettings Keys() {
    platform::CryptoKeySettings keys;
    keys.keyMaterial = {std::string(60, 'a'), std::string(60, 'b'), std::string(70, 'c')};
    keys.keyMask = {std::string(60, '0'), std::string(60, '0'), std::string(70, '0')};
    return keys;
}

CMerchantParams BenchParams() {
    CMerchantParams params = DefaultParams();
    params.Entries().Find(10)->SetValue("99");  // lanes: no single-lane hold
    return params;
}

// ---- The server process --------------------------------------------------------------------------

struct ServerArguments {
    std::string dataFolder;
    int hostPort = 0;
    std::string caFile;
    int maxConnections = CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS;
};

// The child: the server's interfaces on a free port, announced as "port N" on stdout, until stdin ends.
int RunServer(const ServerArguments& arguments) {
    // As the server program does at its start.
    (void)platform::BoundAllocatorArenas();
    std::filesystem::create_directories(arguments.dataFolder + "/KORVANE_LOGS");
    std::filesystem::current_path(arguments.dataFolder);
    SCryptoSettings crypto;
    crypto.m_strDataFolder = arguments.dataFolder;
    const platform::CryptoKeySettings keys = Keys();
    for (std::size_t i = 0; i < 3; ++i) {
        crypto.m_strKeyMaterial[i] = keys.keyMaterial[i];
        crypto.m_strKeyMask[i] = keys.keyMask[i];
    }
    g_CryptoService.Configure(crypto);
    if (!UseParamsInGlobalStore(BenchParams()) || !g_CryptoService.Init() || !g_SspiProvider.Init()) {
        std::fprintf(stderr, "bench_processor server: start-up failed\n");
        return kExitBroken;
    }
    g_PrimaryHostName = g_BackupHostName = "localhost";
    {
        CProcessingThread processing(SProcessorLink{arguments.hostPort, arguments.caFile});
        CReverseWorker worker;
        CClientListener listener;
        listener.SetMaxConnections(arguments.maxConnections);
        if (!processing.Start() || !worker.Start() || listener.Start(0) != 0) {
            std::fprintf(stderr, "bench_processor server: the interfaces did not start: %s\n",
                         processing.GetLastErrorText().c_str());
            return kExitBroken;
        }
        std::printf("port %d\n", listener.GetPort());
        std::fflush(stdout);
        char byte = 0;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {}
        worker.Stop();
        processing.Stop();
    }
    GetLog().Flush(10000);
    g_SspiProvider.Release();
    g_CryptoService.Release();
    return 0;
}

// A pipe whose two ends are owned; false (with errno) when it cannot be made.
[[nodiscard]] bool MakePipe(platform::UniqueFd& readEnd, platform::UniqueFd& writeEnd) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    readEnd.reset(ends[0]);
    writeEnd.reset(ends[1]);
    return true;
}

// The parent's handle on the server process: started with pipes on its stdin and stdout, ended by
// closing its stdin.
class ServerProcess {
public:
    [[nodiscard]] bool Start(const ServerArguments& arguments, std::string& error) {
        platform::UniqueFd inRead, inWrite, outRead, outWrite;
        if (!MakePipe(inRead, inWrite) || !MakePipe(outRead, outWrite)) {
            error = std::string("pipe: ") + std::strerror(errno);
            return false;
        }
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> words = {self,
                                          "--serve",
                                          arguments.dataFolder,
                                          std::to_string(arguments.hostPort),
                                          arguments.caFile,
                                          std::to_string(arguments.maxConnections)};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        int spawned = posix_spawn_file_actions_init(&actions);
        if (spawned == 0) {
            spawned = posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
            if (spawned == 0) spawned = posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
            if (spawned == 0) spawned = ::posix_spawn(&m_pid, self.c_str(), &actions, nullptr, argv.data(), environ);
            // Destroying initialised actions cannot fail.
            (void)posix_spawn_file_actions_destroy(&actions);
        }
        // The child has its own copies of its ends (or none was started).
        inRead.reset();
        outWrite.reset();
        if (spawned != 0) {
            m_pid = -1;
            error = std::string("posix_spawn: ") + std::strerror(spawned);
            return false;
        }
        m_stdin = std::move(inWrite);
        // The first line is the port; nothing else comes on that pipe.
        std::string line;
        char c = 0;
        while (::read(outRead.get(), &c, 1) == 1 && c != '\n') line += c;
        if (std::sscanf(line.c_str(), "port %d", &m_port) != 1) {
            error = "the server process did not start";
            return false;
        }
        return true;
    }

    // Ends the server process and waits for it: empty when it exited with status 0, else how it ended
    // (its exit status or the signal that ended it).
    std::string Stop() {
        m_stdin.reset();
        if (m_pid <= 0) return "was not running";
        int status = 0;
        if (::waitpid(m_pid, &status, 0) != m_pid) {
            return std::string("could not be waited for: ") + std::strerror(errno);
        }
        m_pid = -1;
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status) == 0 ? "" : "ended with status " + std::to_string(WEXITSTATUS(status));
        }
        if (WIFSIGNALED(status)) {
            return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                   (WCOREDUMP(status) ? ", core dumped)" : ")");
        }
        return "ended with wait status " + std::to_string(status);
    }

    int Pid() const { return m_pid; }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    platform::UniqueFd m_stdin;  // the server's stdin: closing it ends the server
    int m_port = 0;
};

// ---- The competing load ---------------------------------------------------------------------------

// The child of the competing load: a loop that only burns CPU, at normal priority, until its parent
// ends it. It also dies with the parent, however that ends, so that no spinning process outlives a
// bench that was killed or crashed.
[[noreturn]] void RunSpinner(pid_t parent) {
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have gone before the line above took effect.
    if (::getppid() != parent) std::_Exit(0);
    volatile unsigned long long n = 0;
    for (;;) n = n + 1;
}

// Busy-looping processes that share the machine with a phase: started together, each killed and
// reaped when the load stops or its owner is destroyed.
class CompetingLoad {
public:
    CompetingLoad() = default;
    CompetingLoad(const CompetingLoad&) = delete;
    CompetingLoad& operator=(const CompetingLoad&) = delete;
    ~CompetingLoad() { Stop(); }

    // Starts `count` spinners; on a failure the ones already started are stopped.
    [[nodiscard]] bool Start(int count, std::string& error) {
        Stop();
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string program = self;
        std::string flag = "--spin";
        std::string parent = std::to_string(::getpid());
        char* argv[] = {program.data(), flag.data(), parent.data(), nullptr};
        for (int i = 0; i < count; ++i) {
            pid_t pid = -1;
            const int spawned = ::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ);
            if (spawned != 0) {
                error = std::string("posix_spawn: ") + std::strerror(spawned);
                Stop();
                return false;
            }
            m_pids.push_back(pid);
        }
        return true;
    }

    void Stop() {
        for (const pid_t pid : m_pids) (void)::kill(pid, SIGKILL);
        for (const pid_t pid : m_pids) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
        m_pids.clear();
    }

    int Count() const { return static_cast<int>(m_pids.size()); }

private:
    std::vector<pid_t> m_pids;
};

// ---- Figures from /proc ----------------------------------------------------------------------------

// A "Name:   N kB" line of /proc/<pid>/status in MB; -1 when it is missing.
double StatusMb(int pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(name + ":", 0) != 0) continue;
        return std::strtod(line.c_str() + name.size() + 1, nullptr) / 1024.0;
    }
    return -1;
}

// User plus system time of a process, in clock ticks.
long long ProcessTicks(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold spaces: fields are counted after its closing one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) {
            stime = std::atoll(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// Busy clock ticks of the whole machine (every state but idle and I/O wait), summed over the CPUs.
long long MachineBusyTicks() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    in >> cpu;
    long long busy = 0;
    for (int i = 0; i < 8; ++i) {
        long long value = 0;
        in >> value;
        if (i != 3 && i != 4) busy += value;
    }
    return busy;
}

// CPU use while a phase ran: the server's, this process's and everything else's on the machine.
class CpuMeter {
public:
    explicit CpuMeter(int serverPid) : m_serverPid(serverPid) { Take(m_start); }

    struct Use {
        double serverTicks = 0;
        double selfTicks = 0;
        double otherCores = 0;  // CPUs kept busy on average by other processes
    };
    Use Finish(double seconds) {
        Sample end;
        Take(end);
        static const double kTicksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
        Use use;
        use.serverTicks = static_cast<double>(end.server - m_start.server);
        use.selfTicks = static_cast<double>(end.self - m_start.self);
        const double ours = static_cast<double>((end.server - m_start.server) + (end.self - m_start.self));
        const double other = static_cast<double>(end.machine - m_start.machine) - ours;
        use.otherCores = seconds > 0 ? std::max(0.0, other) / kTicksPerSecond / seconds : 0;
        return use;
    }
    static double TicksToMs(double ticks) { return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)); }

private:
    struct Sample {
        long long server = 0;
        long long self = 0;
        long long machine = 0;
    };
    void Take(Sample& sample) const {
        sample.server = ProcessTicks(m_serverPid);
        sample.self = ProcessTicks(static_cast<int>(::getpid()));
        sample.machine = MachineBusyTicks();
    }
    int m_serverPid;
    Sample m_start;
};

// ---- The phases -----------------------------------------------------------------------------------

struct PhaseResult {
    int completed = 0;
    int failed = 0;
    double seconds = 0;
    possim::LatencyFigures latency;
    double serverCpuMsPerTransaction = 0;
    double benchCpuMsPerTransaction = 0;  // this process: the simulators and the direct posts
    double otherCores = 0;
    std::vector<std::string> errors;

    double Rate() const { return seconds > 0 ? completed / seconds : 0; }
};

PhaseResult Measure(int serverPid, const std::function<PhaseResult()>& run) {
    CpuMeter meter(serverPid);
    PhaseResult result = run();
    const CpuMeter::Use use = meter.Finish(result.seconds);
    result.serverCpuMsPerTransaction =
        result.completed > 0 ? CpuMeter::TicksToMs(use.serverTicks) / result.completed : 0;
    result.benchCpuMsPerTransaction = result.completed > 0 ? CpuMeter::TicksToMs(use.selfTicks) / result.completed : 0;
    result.otherCores = use.otherCores;
    return result;
}

PhaseResult FromLoad(const possim::LoadResult& load) {
    PhaseResult result;
    result.completed = load.completed;
    result.failed = load.failed;
    result.seconds = load.seconds;
    result.latency = load.latency;
    result.errors = load.errors;
    return result;
}

// The processor request of the simulator's n-th transaction of a lane: Sale, Balance, Reload and Return in
// turn, each with a requestId of its own.
CRequest DirectRequest(int lane, int n) {
    static const std::int32_t kCodes[] = {TRAN_SALE, TRAN_BALANCE, TRAN_RELOAD, TRAN_RETURN};
    CRequest r;
    r.m_nTranCode = kCodes[n % 4];
    r.m_strAcctNo = kCard;
    r.m_strAuthorize = "100";
    char id[32];
    std::snprintf(id, sizeof id, "20260101%04d%06d", lane % 10000, n % 1000000);
    r.m_strRequestId = id;
    // Sales, balances, reloads and returns always have their processor XML.
    (void)r.BuildHostRequest();
    return r;
}

// The lanes' transactions posted straight to the host, one new TLS connection each (a full handshake, or a
// resumed session when the credential keeps a session cache), paced like the simulator's lanes when the
// interval is not zero; `first` numbers this phase's first transaction of every lane.
PhaseResult RunDirect(platform::CredHandle* credential, const SProcessorLink& link, int lanes, int count, int first,
                      std::chrono::milliseconds interval) {
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(lanes));
    std::vector<int> failures(static_cast<std::size_t>(lanes), 0);
    std::barrier start(lanes + 1);
    Clock::time_point begin;
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; ++lane) {
        threads.emplace_back([&, lane] {
            latencies[static_cast<std::size_t>(lane)].reserve(static_cast<std::size_t>(count));
            start.arrive_and_wait();
            Clock::time_point next = begin + interval * lane / lanes;
            for (int n = first; n < first + count; ++n) {
                if (interval.count() > 0) {
                    std::this_thread::sleep_until(next);
                    next = std::max(next + interval, Clock::now());
                }
                const CRequest request = DirectRequest(lane, n);
                const auto sent = Clock::now();
                CHostTlsChannel channel(g_SspiProvider.GetFunctionTable(), credential, link.m_strCaFile);
                bool ok = channel.Connect(g_PrimaryHostName, link.m_nPort);
                if (ok) ok = channel.BuildRequest(request) && channel.SendRequest();
                channel.Disconnect();
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                if (ok) {
                    latencies[static_cast<std::size_t>(lane)].push_back(ms);
                } else {
                    ++failures[static_cast<std::size_t>(lane)];
                }
            }
        });
    }
    begin = Clock::now();
    start.arrive_and_wait();
    for (std::thread& thread : threads) thread.join();
    PhaseResult result;
    result.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    std::vector<double> all;
    for (std::size_t lane = 0; lane < latencies.size(); ++lane) {
        all.insert(all.end(), latencies[lane].begin(), latencies[lane].end());
        result.failed += failures[lane];
    }
    result.completed = static_cast<int>(all.size());
    result.latency = possim::SummarizeLatencies(std::move(all));
    if (result.failed > 0) result.errors.push_back(std::to_string(result.failed) + " direct posts failed");
    return result;
}

// ---- Report ---------------------------------------------------------------------------------------

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty()) return spread;
    std::sort(values.begin(), values.end());
    spread.min = values.front();
    spread.max = values.back();
    const std::size_t middle = values.size() / 2;
    spread.median = values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return spread;
}

const char* Verdict(bool pass) { return pass ? "PASS" : "FAIL"; }

void PrintPhase(int round, const char* load, const char* path, const PhaseResult& r) {
    std::printf("%5d  %-8s %-6s  %8.1f  %7.2f  %7.2f  %7.2f  %6d  %8.2f  %8.2f  %7.1f\n", round, load, path, r.Rate(),
                r.latency.p50Ms, r.latency.p99Ms, r.latency.maxMs, r.failed, r.serverCpuMsPerTransaction,
                r.benchCpuMsPerTransaction, r.otherCores);
    for (const std::string& error : r.errors) std::printf("       error: %s\n", error.c_str());
}

struct Options {
    int lanes = 200;
    int count = 25;       // per lane in each saturated phase
    int pacedCount = 12;  // per lane in each paced phase
    int rounds = 3;
    int soak = 100000;
    int soakLanes = 50;
    int compete = -1;  // busy-looping processes of the competing-load phase; -1: half the CPUs
};

// --quick sets smaller figures wherever it stands; the other options then change single ones.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") options = Options{20, 10, 5, 2, 4000, 10};
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") continue;
        int* target = arg == "--lanes"         ? &options.lanes
                      : arg == "--count"       ? &options.count
                      : arg == "--paced-count" ? &options.pacedCount
                      : arg == "--rounds"      ? &options.rounds
                      : arg == "--soak"        ? &options.soak
                      : arg == "--soak-lanes"  ? &options.soakLanes
                      : arg == "--compete"     ? &options.compete
                                               : nullptr;
        if (!target || i + 1 >= argc) return false;
        *target = std::atoi(argv[++i]);
        if (*target < (target == &options.soak || target == &options.compete ? 0 : 1)) return false;
    }
    options.soakLanes = std::min(options.soakLanes, options.lanes);
    if (options.compete < 0) options.compete = std::max(1, static_cast<int>(std::thread::hardware_concurrency() / 2));
    return true;
}

struct MemoryPoint {
    std::string when;
    double rssMb = 0;
    double hwmMb = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--spin") RunSpinner(static_cast<pid_t>(std::atoi(argv[2])));
    if (argc == 6 && std::string(argv[1]) == "--serve") {
        return RunServer({argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5])});
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_processor [--quick] [--lanes N] [--count M] [--paced-count M] [--rounds R] "
                     "[--soak N] [--soak-lanes L] [--compete B]\n");
        return kExitBroken;
    }

    TempFolder folder;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::create_directories(folder / "bench/KORVANE_LOGS");
    std::filesystem::current_path(folder / "bench");
    if (!UseParamsInGlobalStore(BenchParams()) || !g_SspiProvider.Init()) {
        std::fprintf(stderr, "bench_processor: start-up failed\n");
        return kExitBroken;
    }
    // The direct posts' credential without a session cache: a full handshake per transaction.
    platform::TlsCredentialParams fullParams;
    fullParams.dwFlags |= platform::SCH_CRED_DISABLE_RECONNECTS;
    platform::CredHandle fullHandshakes;
    if (g_SspiProvider.GetFunctionTable()->AcquireCredentialsHandle(&fullParams, &fullHandshakes) !=
        platform::SEC_E_OK) {
        std::fprintf(stderr, "bench_processor: start-up failed\n");
        return kExitBroken;
    }
    struct CredentialRelease {
        platform::CredHandle* handle;
        ~CredentialRelease() { (void)platform::InitSecurityInterface()->FreeCredentialsHandle(handle); }
    } const releaseFullHandshakes{&fullHandshakes};
    hostsim::TestCertificates certs;
    std::string error;
    if (!hostsim::MakeTestCertificates(folder / "certs", certs, error)) {
        std::fprintf(stderr, "bench_processor: %s\n", error.c_str());
        return kExitBroken;
    }
    hostsim::HostSim::Options simOptions;
    simOptions.cert = certs.Get(hostsim::CertKind::Valid);
    hostsim::HostSim sim(simOptions);
    if (!sim.Start(error)) {
        std::fprintf(stderr, "bench_processor: %s\n", error.c_str());
        return kExitBroken;
    }
    sim.Model().SetCard(kCard, 100000000000LL);
    g_PrimaryHostName = g_BackupHostName = "localhost";
    const SProcessorLink link{sim.Port(), certs.caFile};

    ServerProcess server;
    if (!server.Start({folder / "server", sim.Port(), certs.caFile,
                       std::max(options.lanes + 10, CLIENT_LISTENER_DEFAULT_MAX_CONNECTIONS)},
                      error)) {
        std::fprintf(stderr, "bench_processor: %s\n", error.c_str());
        return kExitBroken;
    }

    possim::LoadOptions load;
    load.port = static_cast<std::uint16_t>(server.Port());
    load.crypto = Keys();
    load.lanes = options.lanes;
    load.count = options.count;
    load.timeLimit = std::chrono::minutes(5);
    struct Round {
        PhaseResult server, direct;             // every lane back to back
        PhaseResult directResumed;              // every lane back to back, resuming the host's sessions
        int serverConnections = 0;              // the server's connections to the host in the flat-out phase
        int serverResumed = 0;                  // of those, the ones that resumed a session
        PhaseResult pacedServer, pacedDirect;   // every lane paced
        PhaseResult competeServer, competeDirect;  // paced again, beside the competing load
        std::chrono::milliseconds interval{0};  // of the paced lanes
    };
    std::vector<Round> rounds;
    std::vector<MemoryPoint> memory;
    possim::LoadResult soak;
    double soakSeconds = 0;
    int lanesLoggedIn = 0;
    double loginSeconds = 0;
    std::vector<std::string> loginErrors;
    {
        possim::LoadLanes lanes(load);
        lanesLoggedIn = lanes.LoggedIn();
        loginSeconds = lanes.LoginSeconds();
        loginErrors = lanes.LoginErrors();
        const auto remember = [&](const std::string& when) {
            memory.push_back({when, StatusMb(server.Pid(), "VmRSS"), StatusMb(server.Pid(), "VmHWM")});
        };
        remember(std::to_string(lanesLoggedIn) + " lanes logged in, idle");

        int posted = 0;  // direct posts of each lane so far
        for (int r = 0; r < options.rounds; ++r) {
            Round round;
            const int connectionsBefore = sim.ConnectionCount();
            const int resumedBefore = sim.ResumedCount();
            round.server = Measure(server.Pid(), [&] { return FromLoad(lanes.Run(load)); });
            round.serverConnections = sim.ConnectionCount() - connectionsBefore;
            round.serverResumed = sim.ResumedCount() - resumedBefore;
            round.direct = Measure(server.Pid(), [&] {
                return RunDirect(&fullHandshakes, link, options.lanes, options.count, posted, {});
            });
            posted += options.count;
            round.directResumed = Measure(server.Pid(), [&] {
                return RunDirect(g_SspiProvider.GetCredential(), link, options.lanes, options.count, posted, {});
            });
            posted += options.count;
            // Half the direct posts' throughput of this round, shared by every lane.
            const double rate = std::max(1.0, round.direct.Rate() / 2);
            round.interval = std::chrono::milliseconds(static_cast<long>(1000.0 * options.lanes / rate));
            possim::LoadOptions paced = load;
            paced.count = options.pacedCount;
            paced.interval = round.interval;
            round.pacedServer = Measure(server.Pid(), [&] { return FromLoad(lanes.Run(paced)); });
            round.pacedDirect = Measure(server.Pid(), [&] {
                return RunDirect(&fullHandshakes, link, options.lanes, options.pacedCount, posted, round.interval);
            });
            posted += options.pacedCount;
            if (options.compete > 0) {
                // The same paced load again while busy-looping processes compete for the CPUs.
                CompetingLoad competing;
                if (!competing.Start(options.compete, error)) {
                    std::fprintf(stderr, "bench_processor: the competing load did not start: %s\n", error.c_str());
                    return kExitBroken;
                }
                round.competeServer = Measure(server.Pid(), [&] { return FromLoad(lanes.Run(paced)); });
                round.competeDirect = Measure(server.Pid(), [&] {
                    return RunDirect(&fullHandshakes, link, options.lanes, options.pacedCount, posted, round.interval);
                });
                posted += options.pacedCount;
            }
            rounds.push_back(round);
        }
        remember("after the timed rounds, lanes idle");

        // The soak in quarters, the server's memory read after each.
        possim::LoadOptions soakLoad = load;
        const int perLane = (options.soak + options.soakLanes - 1) / options.soakLanes;
        const auto soakStart = Clock::now();
        int done = 0;
        for (int quarter = 0; quarter < 4 && options.soak > 0; ++quarter) {
            soakLoad.count = perLane / 4 + (quarter < perLane % 4 ? 1 : 0);
            const possim::LoadResult part = lanes.Run(soakLoad, options.soakLanes);
            soak.completed += part.completed;
            soak.failed += part.failed;
            for (const auto& [outcome, count] : part.outcomes) soak.outcomes[outcome] += count;
            for (const std::string& e : part.errors) soak.errors.push_back(e);
            done += part.completed;
            remember("after " + std::to_string(done) + " soak transactions");
        }
        soakSeconds = std::chrono::duration<double>(Clock::now() - soakStart).count();
        remember("soak over, lanes idle");
    }
    // The lanes have closed; the server ends its sessions and then its interfaces.
    const std::string serverEnd = server.Stop();
    sim.Stop();

    std::printf(
        "Load: %d of %d lanes logged in, at most %d at a time, in %.3f s; %d rounds, each of %d transactions "
        "per lane back to back, then %d paced\n",
        lanesLoggedIn, options.lanes, load.loginConcurrency, loginSeconds, options.rounds, options.count,
        options.pacedCount);
    if (options.compete > 0) {
        std::printf("Competing load: the paced phase runs again beside %d busy-looping processes\n", options.compete);
    }
    for (const std::string& e : loginErrors) std::printf("  login error: %s\n", e.c_str());
    std::printf("\n                                                               CPU ms per tx    other\n");
    std::printf("round  lanes    path        tx/s   p50 ms   p99 ms   max ms  failed    server     bench  (cores)\n");
    std::vector<double> ratios;
    std::vector<double> resumedRatios;
    std::vector<double> serverCpuFlat;
    std::vector<double> serverCpuPaced;
    std::vector<double> addedP50;
    std::vector<double> addedP99;
    std::vector<double> saturatedP50;
    std::vector<double> saturatedP99;
    std::vector<double> competeP50;
    std::vector<double> competeP99;
    bool failures = false;
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        const Round& round = rounds[r];
        const int number = static_cast<int>(r + 1);
        char paced[32];
        std::snprintf(paced, sizeof paced, "%ld ms", static_cast<long>(round.interval.count()));
        PrintPhase(number, "flat out", "server", round.server);
        PrintPhase(number, "flat out", "direct", round.direct);
        PrintPhase(number, "flat out", "resumd", round.directResumed);
        PrintPhase(number, paced, "server", round.pacedServer);
        PrintPhase(number, paced, "direct", round.pacedDirect);
        if (options.compete > 0) {
            char competing[32];
            std::snprintf(competing, sizeof competing, "%ld+%db", static_cast<long>(round.interval.count()),
                          options.compete);
            PrintPhase(number, competing, "server", round.competeServer);
            PrintPhase(number, competing, "direct", round.competeDirect);
            competeP50.push_back(round.competeServer.latency.p50Ms - round.competeDirect.latency.p50Ms);
            competeP99.push_back(round.competeServer.latency.p99Ms - round.competeDirect.latency.p99Ms);
        }
        ratios.push_back(round.direct.Rate() > 0 ? round.server.Rate() / round.direct.Rate() : 0);
        resumedRatios.push_back(round.directResumed.Rate() > 0 ? round.server.Rate() / round.directResumed.Rate() : 0);
        serverCpuFlat.push_back(round.server.serverCpuMsPerTransaction);
        serverCpuPaced.push_back(round.pacedServer.serverCpuMsPerTransaction);
        addedP50.push_back(round.pacedServer.latency.p50Ms - round.pacedDirect.latency.p50Ms);
        addedP99.push_back(round.pacedServer.latency.p99Ms - round.pacedDirect.latency.p99Ms);
        saturatedP50.push_back(round.server.latency.p50Ms - round.direct.latency.p50Ms);
        saturatedP99.push_back(round.server.latency.p99Ms - round.direct.latency.p99Ms);
        for (const PhaseResult* phase : {&round.server, &round.direct, &round.directResumed, &round.pacedServer,
                                         &round.pacedDirect, &round.competeServer, &round.competeDirect}) {
            failures = failures || phase->failed > 0;
        }
    }
    std::printf(
        "  (\"flat out\": each lane sends its next transaction on the reply to the one before; \"N ms\": each "
        "lane one transaction every N ms; \"N+Bb\": the same beside B busy-looping processes;\n"
        "   \"direct\": a full handshake per transaction, \"resumd\": the direct posts resuming the host's sessions)\n");
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        std::printf("  round %zu: the server's connections to the host flat out: %d, of them resumed: %d\n", r + 1,
                    rounds[r].serverConnections, rounds[r].serverResumed);
    }
    const Spread ratio = SpreadOf(ratios);
    const Spread p50 = SpreadOf(addedP50);
    const Spread p99 = SpreadOf(addedP99);
    const Spread resumedRatio = SpreadOf(resumedRatios);
    const bool ratioPass = ratio.median >= kMinThroughputRatio && resumedRatio.median >= kMinResumedThroughputRatio;
    const bool p50Pass = p50.median <= kMaxAddedP50Ms;
    const bool p99Pass = p99.median <= kMaxAddedP99Ms;
    std::printf("\ncheck (the rounds' median)                   median      min      max  target     verdict\n");
    std::printf("throughput flat out, server / direct     %8.3f %8.3f %8.3f  >= %.2f    %s\n", ratio.median, ratio.min,
                ratio.max, kMinThroughputRatio, Verdict(ratio.median >= kMinThroughputRatio));
    std::printf("throughput flat out, server / resumd     %8.3f %8.3f %8.3f  >= %.2f    %s\n", resumedRatio.median,
                resumedRatio.min, resumedRatio.max, kMinResumedThroughputRatio,
                Verdict(resumedRatio.median >= kMinResumedThroughputRatio));
    std::printf("added latency paced, p50 (ms)            %8.2f %8.2f %8.2f  <= %-5.0f    %s\n", p50.median, p50.min,
                p50.max, kMaxAddedP50Ms, Verdict(p50Pass));
    std::printf("added latency paced, p99 (ms)            %8.2f %8.2f %8.2f  <= %-5.0f    %s\n", p99.median, p99.min,
                p99.max, kMaxAddedP99Ms, Verdict(p99Pass));
    bool competePass = true;
    if (options.compete > 0) {
        const Spread competeP50Spread = SpreadOf(competeP50);
        const Spread competeP99Spread = SpreadOf(competeP99);
        const bool competeP50Pass = competeP50Spread.median <= kMaxAddedP50Ms;
        const bool competeP99Pass = competeP99Spread.median <= kMaxAddedP99Ms;
        competePass = competeP50Pass && competeP99Pass;
        std::printf("added latency paced, %2d busy, p50 (ms)   %8.2f %8.2f %8.2f  <= %-5.0f    %s\n", options.compete,
                    competeP50Spread.median, competeP50Spread.min, competeP50Spread.max, kMaxAddedP50Ms,
                    Verdict(competeP50Pass));
        std::printf("added latency paced, %2d busy, p99 (ms)   %8.2f %8.2f %8.2f  <= %-5.0f    %s\n", options.compete,
                    competeP99Spread.median, competeP99Spread.min, competeP99Spread.max, kMaxAddedP99Ms,
                    Verdict(competeP99Pass));
    }
    // Flat out, a lane's wait is mostly its turn behind the other lanes (lanes / throughput), so the
    // added latency there follows the throughput ratio; shown without a target of its own.
    const Spread flatP50 = SpreadOf(saturatedP50);
    const Spread flatP99 = SpreadOf(saturatedP99);
    std::printf(
        "added latency flat out, p50 (ms)         %8.2f %8.2f %8.2f  (no target: the lanes' wait for a "
        "saturated machine)\n",
        flatP50.median, flatP50.min, flatP50.max);
    std::printf("added latency flat out, p99 (ms)         %8.2f %8.2f %8.2f\n", flatP99.median, flatP99.min,
                flatP99.max);
    const Spread cpuFlat = SpreadOf(serverCpuFlat);
    const Spread cpuPaced = SpreadOf(serverCpuPaced);
    std::printf("server CPU per transaction, flat out (ms) %7.2f %8.2f %8.2f\n", cpuFlat.median, cpuFlat.min,
                cpuFlat.max);
    std::printf("server CPU per transaction, paced (ms)   %8.2f %8.2f %8.2f\n", cpuPaced.median, cpuPaced.min,
                cpuPaced.max);
    std::printf("\nMemory of the server process (MB)          VmRSS    VmHWM\n");
    for (const MemoryPoint& point : memory) {
        std::printf("  %-38s %8.1f %8.1f\n", point.when.c_str(), point.rssMb, point.hwmMb);
    }
    bool memoryPass = true;
    if (memory.size() >= 7) {
        const double sinceIdle = memory.back().rssMb - memory.front().rssMb;
        const double sinceRounds = memory.back().rssMb - memory[1].rssMb;
        const double soakGrowth = memory.back().rssMb - memory[2].rssMb;
        memoryPass = soakGrowth <= kMaxSoakGrowthMb;
        std::printf("  soak: %d transactions on %d lanes in %.1f s (%.0f/s), %d failed\n", soak.completed,
                    options.soakLanes, soakSeconds, soakSeconds > 0 ? soak.completed / soakSeconds : 0.0, soak.failed);
        for (std::size_t i = 0; i < std::min<std::size_t>(soak.errors.size(), 10); ++i) {
            std::printf("  soak error: %s\n", soak.errors[i].c_str());
        }
        std::printf(
            "  growth since the idle lanes: %.1f MB (what TLS makes once, and the allocator's arenas holding "
            "the peak of %d transactions at once)\n",
            sinceIdle, options.lanes);
        std::printf("  growth since the timed rounds: %.1f MB\n", sinceRounds);
        std::printf("  growth over the soak's last three quarters: %.1f MB, bound <= %.0f MB   %s\n", soakGrowth,
                    kMaxSoakGrowthMb, Verdict(memoryPass));
        failures = failures || soak.failed > 0;
    }
    if (!serverEnd.empty()) std::printf("the server process %s\n", serverEnd.c_str());

    GetLog().Flush(10000);
    g_SspiProvider.Release();
    std::filesystem::current_path(previous);
    if (failures || !serverEnd.empty()) return kExitBroken;
    return ratioPass && p50Pass && p99Pass && competePass && memoryPass ? 0 : kExitFailed;
}
