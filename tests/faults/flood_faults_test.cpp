// A flood of silent connections against a server whose process may open few descriptors. The server
// runs in a child process of its own (this program started again on the server's half of the test),
// with its descriptor limit lowered; this process opens more connections than the child has
// descriptors and never sends a byte on them. The child survives, the threads and descriptors the
// flood makes it hold stay within the listener's maximum and its refusals answered at once, a real
// lane logs in within a second of the flood's end, and the fault checks find nothing left behind.

#include "platform/unique_fd.h"
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace faults_test {
namespace {

// What tells the started program that it is the server's half: "<read fd>,<write fd>,<descriptor
// limit>,<listener maximum>".
constexpr const char* kServerHalf = "QUENFOLD_FLOOD_SERVER";

struct Flood {
    const char* name;
    int descriptorLimit;  // the server process's RLIMIT_NOFILE
    int maxConnections;   // the listener's maximum
    int connections;      // silent connections opened, more than the server has descriptors
};

const Flood kFloods[] = {
    {"Limit256Max20", 256, 20, 400},
    {"Limit1024Max200", 1024, 200, 1200},
};

// One line from the pipe, without its end; empty when the pipe closed or the time passed.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
        char c = 0;
        if (::read(fd, &c, 1) != 1) return {};
        if (c == '\n') return line;
        line.push_back(c);
    }
}

bool WriteLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

// ---- The server's half ---------------------------------------------------------------------------

class FloodServerTest : public FaultTest {
protected:
    // Silent connections that are let in hold their login for the whole login time.
    void AdjustTimings(STimings& timings) override { timings.m_nLoginMs = 30000; }
};

// Started only by the test below, with the pipes and the figures in kServerHalf.
TEST_F(FloodServerTest, DISABLED_ServerHalf) {
    const char* setting = std::getenv(kServerHalf);
    if (!setting) GTEST_SKIP() << "started by ConnectionFloodTest only";
    int in = -1, out = -1, limit = 0, maximum = 0;
    ASSERT_EQ(std::sscanf(setting, "%d,%d,%d,%d", &in, &out, &limit, &maximum), 4);

    ASSERT_EQ(m_server->listener->SetMaxConnections(maximum), maximum);
    ASSERT_LT(m_baseline.descriptors, limit / 2);
    rlimit lowered{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lowered), 0);
    lowered.rlim_cur = static_cast<rlim_t>(limit);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ASSERT_TRUE(WriteLine(out, "port " + std::to_string(m_server->listener->GetPort())));

    // The flood is open: the highest counts over a second.
    ASSERT_EQ(ReadLine(in, 30000), "open");
    test_support::ProcessCounts peak = test_support::CountProcess();
    for (const auto end = std::chrono::steady_clock::now() + 1000ms; std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(5ms);
        const test_support::ProcessCounts now = test_support::CountProcess();
        peak.threads = std::max(peak.threads, now.threads);
        peak.descriptors = std::max(peak.descriptors, now.descriptors);
    }
    std::cout << "flood peak: " << peak << " (baseline " << m_baseline << ", "
              << m_server->listener->GetConnectionCount() << " connections)" << std::endl;
    // What the flood may hold: the connections let in and the refusals answered at once, each with a
    // thread, its socket and its outcome event.
    const int held = maximum + SOCKET_SERVER_REFUSALS_AT_ONCE;
    // The slack: a socket the accept thread is closing, the listing of /proc/self/fd.
    constexpr int kSlack = 4;
    EXPECT_LE(peak.threads, m_baseline.threads + held + kSlack);
    EXPECT_LE(peak.descriptors, m_baseline.descriptors + 2 * held + kSlack);
    ASSERT_TRUE(WriteLine(out, "sampled"));

    // The flood has ended: a real lane logs in within a second and is served.
    ASSERT_EQ(ReadLine(in, 30000), "closed");
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return m_server->listener->GetConnectionCount() == 0; }, 5000ms));
    std::cout
        << "flood gone from the server "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()
        << " ms after its end" << std::endl;
    const auto ended = closed;
    {
        auto lane = Lane();
        const auto welcomed = std::chrono::steady_clock::now() - ended;
        ASSERT_TRUE(lane);
        EXPECT_LT(welcomed, 1000ms) << "login after the flood took "
                                    << std::chrono::duration_cast<std::chrono::milliseconds>(welcomed).count() << " ms";
        EXPECT_EQ(Transact(*lane, "Sale").status, "Approved");
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    ExpectSettled();
    EXPECT_EQ(Balance(), m_startBalance - kSaleCents);
}

// ---- The flooding half ---------------------------------------------------------------------------

class ConnectionFloodTest : public ::testing::TestWithParam<Flood> {};

// Opens the connections without waiting for each: a server that stops accepting leaves the rest in
// its backlog or waiting for it.
std::vector<platform::UniqueFd> OpenFlood(int port, int count) {
    std::vector<platform::UniqueFd> fds;
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        platform::UniqueFd& fd = fds.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!fd) {
            fds.pop_back();
            break;
        }
        const int done = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
        EXPECT_TRUE(done == 0 || errno == EINPROGRESS) << std::strerror(errno);
        // A little room for the accept thread now and then, as a burst of real clients would leave.
        if (i % 50 == 49) std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(500ms);
    return fds;
}

TEST_P(ConnectionFloodTest, TheServerSurvivesHoldsLittleAndServesALaneOnceTheFloodEnds) {
    const Flood& flood = GetParam();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlim_t needed = static_cast<rlim_t>(flood.connections) + 256;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < needed) GTEST_SKIP() << "too few descriptors allowed";
    rlimit raised = saved;
    if (raised.rlim_cur != RLIM_INFINITY && raised.rlim_cur < needed) raised.rlim_cur = needed;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    // The child inherits its two ends (no close-on-exec); ours are owned here.
    int toServerEnds[2];
    ASSERT_EQ(::pipe(toServerEnds), 0);
    platform::UniqueFd toServerRead(toServerEnds[0]);
    platform::UniqueFd toServerWrite(toServerEnds[1]);
    int fromServerEnds[2];
    ASSERT_EQ(::pipe(fromServerEnds), 0);
    platform::UniqueFd fromServerRead(fromServerEnds[0]);
    platform::UniqueFd fromServerWrite(fromServerEnds[1]);
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    const std::string setting = std::string(kServerHalf) + "=" + std::to_string(toServerRead.get()) + "," +
                                std::to_string(fromServerWrite.get()) + "," + std::to_string(flood.descriptorLimit) +
                                "," + std::to_string(flood.maxConnections);
    std::string filter = "--gtest_filter=FloodServerTest.DISABLED_ServerHalf";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self, filter.data(), disabled.data(), nullptr};
    // Everything the child needs is prepared before the fork: it only execs.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back(setting);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execve(self, argv, envp.data());
        ::_exit(127);
    }
    toServerRead.reset();
    fromServerWrite.reset();

    std::vector<platform::UniqueFd> fds;
    const std::string ready = ReadLine(fromServerRead.get(), 60000);
    EXPECT_EQ(ready.rfind("port ", 0), 0u) << "the server half did not start";
    if (ready.rfind("port ", 0) == 0) {
        fds = OpenFlood(std::atoi(ready.c_str() + 5), flood.connections);
        EXPECT_EQ(static_cast<int>(fds.size()), flood.connections);
        EXPECT_TRUE(WriteLine(toServerWrite.get(), "open"));
        EXPECT_EQ(ReadLine(fromServerRead.get(), 30000), "sampled");
    }
    // The flood ends with resets. (An orderly close of so many connections at once would have their
    // FIN segments, and the retransmissions of those the full backlog dropped, meet the listener's
    // backlog of five for seconds; a connect that meets it full waits for the SYN retransmission.)
    for (platform::UniqueFd& fd : fds) {
        const linger hard{1, 0};
        EXPECT_EQ(::setsockopt(fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard), 0);
        fd.reset();
    }
    EXPECT_TRUE(WriteLine(toServerWrite.get(), "closed"));
    toServerWrite.reset();

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    fromServerRead.reset();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(WIFSIGNALED(status)) << "the server ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the server half's checks failed (its output is above)";
}

std::string FloodName(const ::testing::TestParamInfo<Flood>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, ConnectionFloodTest, ::testing::ValuesIn(kFloods), FloodName);

}  // namespace
}  // namespace faults_test
