/*
 * Exercises the socket layer over real loopback connections: the accept thread with its connection
 * limit, reading and waiting on a single connection, and the text helpers beside them. Server
 * tests listen on port 0, ask for the port the system chose, start accepting and then talk to the
 * server as a client would. Connection tests skip the server and put one end of a connected pair
 * into a CSocketConnection. The last test covers the request queue's outcome events, the kind of
 * event that can end a receive wait early. Timings are process-wide, so a test that needs its own
 * sets them before it creates its server.
 */
#include "clientserver/socket_server.h"
#include "clientserver/client_listener.h"
#include "core/request_queue.h"
#include "core/timings.h"
#include "platform/socket.h"
#include "tests/clientserver/cs_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

using cs_test::PosClient;
using cs_test::ReadAll;
using Pair = cs_test::LoopbackPair;
using namespace std::chrono_literals;

namespace {

// A server whose connections are the base's default ones.
class PlainServer : public CSocketServer {
public:
    // Accepting and the open connections are ended here and not left to the base class: once this
    // destructor has finished, virtual calls no longer reach the two overrides below. The tests
    // can therefore simply let a server go out of scope.
    ~PlainServer() override {
        m_bGoingOffline = true;
        Stop();
        WaitForConnections();
    }
    // The two overrides belong together: what one creates with new, the other deletes.
    CSocketConnection* CreateConnection() override { return new CSocketConnection(); }
    void DestroyConnection(CSocketConnection* pConnection) override { delete pConnection; }
};

// Puts the short timings in place before each test and the defaults back afterwards, so a test's
// own changes do not reach the next one.
class SocketServerTest : public ::testing::Test {
protected:
    void SetUp() override { SetTimings(cs_test::ShortTimings()); }
    void TearDown() override { SetTimings(STimings()); }
};

}  // namespace

// Accepts 1 to 32000. A value in range is returned as the new limit; one outside gives -1 and
// leaves the old limit alone, as the unchanged 20 after three refusals shows.
TEST_F(SocketServerTest, MaximumConnectionsStayInRange) {
    PlainServer server;
    EXPECT_EQ(server.GetMaxConnections(), 20);
    EXPECT_EQ(server.SetMaxConnections(0), -1);
    EXPECT_EQ(server.SetMaxConnections(32001), -1);
    EXPECT_EQ(server.SetMaxConnections(-5), -1);
    EXPECT_EQ(server.GetMaxConnections(), 20);
    EXPECT_EQ(server.SetMaxConnections(32000), 32000);
    EXPECT_EQ(server.SetMaxConnections(1), 1);
    EXPECT_EQ(server.GetMaxConnections(), 1);
    CClientListener listener;
    EXPECT_EQ(listener.GetMaxConnections(), 200);
}

// Without a listening socket the port is -1, not 0, and stopping a server that never started is a
// success, not an error.
TEST_F(SocketServerTest, StopWithoutAcceptThreadReturnsAtOnceAndPortStaysUnknown) {
    PlainServer server;
    EXPECT_EQ(server.GetPort(), -1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
}

// Port 0 lets the system pick a free port, which is then asked for again while the first listener
// still holds it. Start and Listen both report the clash as 3.
TEST_F(SocketServerTest, APortInUseCannotBeListenedOnAgain) {
    CClientListener first;
    ASSERT_EQ(first.Start(0), 0);
    ASSERT_GT(first.GetPort(), 0);
    CClientListener second;
    EXPECT_EQ(second.Start(first.GetPort()), 3);
    PlainServer third;
    EXPECT_EQ(third.Listen(first.GetPort()), 3);
}

TEST_F(SocketServerTest, StopEndsABlockedAcceptAtOnceAndAcceptingCanStartAgain) {
    PlainServer server;
    ASSERT_EQ(server.Listen(0), 0);
    ASSERT_EQ(server.StartAcceptThread(), 0);
    // A second start while the thread runs is turned down with 1.
    EXPECT_EQ(server.StartAcceptThread(), 1);
    // Gives the thread time to block in its accept, the state that Stop has to end.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(server.IsAcceptRunning());
    // Stopping twice is harmless and returns 0 again.
    EXPECT_EQ(server.Stop(), 0);

    // Still listening: a client that connects now waits in the backlog until accepting starts again.
    platform::UniqueFd fdOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int fd = fdOwned.get();
    ASSERT_GE(fd, 0);
    // Stop ended the thread but left the listening socket open, so the same port serves again
    // without another Listen.
    ASSERT_EQ(server.StartAcceptThread(), 0);
    ASSERT_TRUE(platform::SendAll(fd, "hello\r\n", 7) == 7);
    EXPECT_EQ(ReadAll(fd), "Connect Successful ... Now Disconnecting.");
    fdOwned.reset();
}

TEST_F(SocketServerTest, DefaultConnectionAnswersALineAndAFullServerRefuses) {
    PlainServer server;
    server.SetMaxConnections(1);
    ASSERT_EQ(server.Listen(0), 0);
    ASSERT_EQ(server.StartAcceptThread(), 0);

    platform::UniqueFd firstOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int first = firstOwned.get();
    ASSERT_GE(first, 0);
    // The first client must be counted before the second connects, or the second might get the
    // single place.
    ASSERT_TRUE(cs_test::WaitFor([&] { return server.GetConnectionCount() == 1; }));

    // The single-lane server looks once more after its pause; the first is still there: refused.
    platform::UniqueFd secondOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int second = secondOwned.get();
    ASSERT_GE(second, 0);
    // The refused client has sent a byte before it reads, so the refusal has to get through
    // although input has arrived from that side.
    ASSERT_EQ(platform::SendAll(second, "x", 1), 1);
    EXPECT_EQ(ReadAll(second), "Too Many Connections, Please Try Later.");
    secondOwned.reset();

    // The line may come in pieces; bytes after it are dropped.
    ASSERT_EQ(platform::SendAll(first, "hel", 3), 3);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(platform::SendAll(first, "lo\r\nmore", 8), 8);
    EXPECT_EQ(ReadAll(first), "Connect Successful ... Now Disconnecting.");
    firstOwned.reset();
    // The place becomes free again once the connection has ended.
    EXPECT_TRUE(cs_test::WaitFor([&] { return server.GetConnectionCount() == 0; }));
}

TEST_F(SocketServerTest, ASingleLaneClientReconnectingWithinThePauseIsServed) {
    STimings t = cs_test::ShortTimings();
    // Long enough for the first client to leave during the pause: it goes after about 100 ms of
    // the 1000.
    t.m_nSingleLaneAcceptRetryMs = 1000;
    SetTimings(t);
    PlainServer server;
    server.SetMaxConnections(1);
    ASSERT_EQ(server.Listen(0), 0);
    ASSERT_EQ(server.StartAcceptThread(), 0);

    platform::UniqueFd firstOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int first = firstOwned.get();
    ASSERT_TRUE(cs_test::WaitFor([&] { return server.GetConnectionCount() == 1; }));
    platform::UniqueFd secondOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int second = secondOwned.get();
    ASSERT_GE(second, 0);
    // Lets the server take up the second client while the place is still occupied, so that the
    // pause has begun.
    std::this_thread::sleep_for(100ms);
    // The first client leaves by completing its line: the default connection answers it and
    // disconnects.
    ASSERT_EQ(platform::SendAll(first, "bye\r\n", 5), 5);
    EXPECT_EQ(ReadAll(first), "Connect Successful ... Now Disconnecting.");
    firstOwned.reset();
    // Served, not refused.
    ASSERT_EQ(platform::SendAll(second, "hi\r\n", 4), 4);
    EXPECT_EQ(ReadAll(second), "Connect Successful ... Now Disconnecting.");
    secondOwned.reset();
}

TEST_F(SocketServerTest, AFullSingleLaneServerLetsTheNextClientInAsSoonAsTheFirstHasLeft) {
    STimings t = cs_test::ShortTimings();
    // The pause is made much longer than the 2000 ms allowed below, so an answer in time proves
    // that the departure ended the wait and not the clock.
    t.m_nSingleLaneAcceptRetryMs = 4000;
    SetTimings(t);
    PlainServer server;
    server.SetMaxConnections(1);
    ASSERT_EQ(server.Listen(0), 0);
    ASSERT_EQ(server.StartAcceptThread(), 0);

    platform::UniqueFd firstOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int first = firstOwned.get();
    ASSERT_GE(first, 0);
    ASSERT_TRUE(cs_test::WaitFor([&] { return server.GetConnectionCount() == 1; }));
    platform::UniqueFd secondOwned = platform::ConnectTcp("127.0.0.1", server.GetPort());
    const int second = secondOwned.get();
    ASSERT_GE(second, 0);
    // Sent in advance, so that the second client's answer depends on nothing but being let in.
    ASSERT_EQ(platform::SendAll(second, "hi\r\n", 4), 4);
    std::this_thread::sleep_for(50ms);
    // The first leaves; the second is answered long before the end of the pause.
    ASSERT_EQ(platform::SendAll(first, "bye\r\n", 5), 5);
    EXPECT_EQ(ReadAll(first), "Connect Successful ... Now Disconnecting.");
    firstOwned.reset();
    const auto left = std::chrono::steady_clock::now();
    // The read may last longer than the 4000 ms pause. A server that slept it out would still
    // answer, and the failure would then show in the elapsed time and not as an empty text.
    EXPECT_EQ(ReadAll(second, 6000ms), "Connect Successful ... Now Disconnecting.");
    EXPECT_LT(std::chrono::steady_clock::now() - left, 2000ms);
    secondOwned.reset();
}

TEST_F(SocketServerTest, AQuietPeerIsConnectedAClosedOrResetOneIsNot) {
    {
        Pair pair;
        CSocketConnection connection;
        connection.m_hSocket = pair.server;
        EXPECT_TRUE(connection.IsConnected());
        ASSERT_EQ(platform::SendAll(pair.client, "ab", 2), 2);
        // Waits for the bytes to arrive, so that the checks that follow really see unread input.
        ASSERT_TRUE(cs_test::WaitFor([&] { return connection.HasPendingData(); }));
        EXPECT_TRUE(connection.IsConnected());  // bytes wait: still there
        pair.CloseClient();
        EXPECT_TRUE(connection.IsConnected());  // until the waiting bytes are read
        // With the waiting bytes gone, the end of the stream is what the connection sees next.
        connection.DrainInput();
        EXPECT_FALSE(connection.IsConnected());
    }
    {
        Pair pair;
        CSocketConnection connection;
        connection.m_hSocket = pair.server;
        pair.ResetClient();
        // The reset may take a moment to reach the other end, hence the wait and not a single
        // check.
        ASSERT_TRUE(cs_test::WaitFor([&] { return !connection.IsConnected(); }));
        // A send to a reset peer fails as a whole.
        EXPECT_EQ(connection.SendText("reply"), -1);
    }
    {
        CSocketConnection connection;
        connection.m_hSocket = 1000000;  // no such descriptor
        EXPECT_FALSE(connection.IsConnected());
    }
}

// The return value is the number of bytes read. It is 0 both after the time has run out and after
// a wake, so a caller cannot tell those two apart by it.
TEST_F(SocketServerTest, ReceiveWaitEndsOnDataOnTheWakeEventOrAfterItsTime) {
    Pair pair;
    CSocketConnection connection;
    connection.m_hSocket = pair.server;
    platform::Event wake(platform::Event::ResetMode::Auto);
    char buffer[16];

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.ReceiveWait(buffer, sizeof buffer, 50, &wake), 0);
    // Checked against 45 and not 50 ms, which leaves a little room for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);

    wake.Set();
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.ReceiveWait(buffer, sizeof buffer, 5000, &wake), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    // The event resets itself when a wait takes its signal, so one Set ends one wait.
    EXPECT_FALSE(wake.IsSet());  // the signal was taken

    // Data wins over a set event, and the event stays set for the next wait.
    ASSERT_EQ(platform::SendAll(pair.client, "abc", 3), 3);
    // The data has to be there before the event is set; otherwise the event could win and the call
    // would return 0.
    ASSERT_TRUE(cs_test::WaitFor([&] { return connection.HasPendingData(); }));
    wake.Set();
    EXPECT_EQ(connection.ReceiveWait(buffer, sizeof buffer, 5000, &wake), 3);
    EXPECT_TRUE(wake.IsSet());
}

TEST_F(SocketServerTest, ReceiveLineTakesBytesThroughTheFirstCrLfOnly) {
    Pair pair;
    CSocketConnection connection;
    connection.m_hSocket = pair.server;
    // The CR LF is split between two sends: the CR comes now, the LF 30 ms later together with the
    // next line.
    ASSERT_EQ(platform::SendAll(pair.client, "one\r", 4), 4);
    std::thread later([&] {
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(platform::SendAll(pair.client, "\ntwo\r\n", 6), 6);
    });
    char line[100];
    // The result counts the line end too: "one" with CR and LF makes 5. The LF arrives in one
    // piece with "two", which must stay unread for the next call.
    EXPECT_EQ(connection.ReceiveLine(line, sizeof line, 2), 5);
    EXPECT_STREQ(line, "one\r\n");
    later.join();
    EXPECT_EQ(connection.ReceiveLine(line, sizeof line, 2), 5);
    EXPECT_STREQ(line, "two\r\n");
    // Nothing more within a second: what came so far (nothing).
    EXPECT_EQ(connection.ReceiveLine(line, sizeof line, 1), 0);
    // A small buffer stops at size - 1 bytes.
    ASSERT_EQ(platform::SendAll(pair.client, "abcdefgh\r\n", 10), 10);
    char small[4];
    // Four bytes hold three characters and the terminating zero, so the call returns before it has
    // seen a line end.
    EXPECT_EQ(connection.ReceiveLine(small, sizeof small, 1), 3);
    EXPECT_STREQ(small, "abc");
}

TEST_F(SocketServerTest, ATransientAcceptFailureDoesNotLeaveTheListenerDeaf) {
    platform::UniqueFd listenerOwned = platform::OpenTcpSocket();
    const int listener = listenerOwned.get();
    ASSERT_TRUE(platform::BindIPv4(listener, INADDR_LOOPBACK, 0));
    ASSERT_TRUE(platform::ListenOn(listener, 5));
    // This client waits in the backlog from now on, so the accept below has a connection to take
    // and can fail only for want of a descriptor.
    platform::UniqueFd clientOwned = platform::ConnectTcp("127.0.0.1", platform::LocalPort(listener));
    const int client = clientOwned.get();
    ASSERT_GE(client, 0);
    platform::Event stop(platform::Event::ResetMode::Manual);

    // The acceptor is started first: while no descriptor is left, nothing but plain calls and
    // atomics run (a sanitizer's own checks may need descriptors too).
    std::atomic<bool> running{false};
    // The flags lead the acceptor through the test: go lets it call accept once the descriptors
    // are used up, and release lets it end once they are back. An outcome of -1 means that the
    // accept has not returned yet.
    std::atomic<bool> go{false};
    std::atomic<bool> release{false};
    std::atomic<int> outcome{-1};
    platform::UniqueFd accepted;
    std::thread acceptor([&] {
        running = true;
        while (!go) std::this_thread::sleep_for(1ms);
        sockaddr_in peer{};
        int error = 0;
        outcome = static_cast<int>(platform::AcceptConnection(listener, &stop, accepted, peer, error));
        // The thread ends only once descriptors are back (its end may need one).
        while (!release) std::this_thread::sleep_for(1ms);
    });

    while (!running) std::this_thread::sleep_for(1ms);

    // Use up every descriptor the process may open, so the accept fails with EMFILE.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Looks for the highest descriptor in use, so that the lowered limit lies above all of those
    // already open.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    }
    std::vector<platform::UniqueFd> filler;
    filler.reserve(64);
    rlimit low = saved;
    // The limit is one more than the highest number that can be handed out: with 9 as the highest
    // in use it becomes 25, and numbers up to 24 remain. That leaves few descriptors to fill,
    // whatever the normal limit is.
    low.rlim_cur = static_cast<rlim_t>(highest) + 16;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (;;) {
        // Each dup takes the lowest free number, so gaps below the highest one are filled too
        // before the call fails.
        const int fd = ::dup(listener);
        if (fd < 0) break;
        filler.emplace_back(fd);
    }
    // Kept at once, because later calls may overwrite errno.
    const int exhausted = errno;
    go = true;
    // Several failed attempts later it still waits.
    std::this_thread::sleep_for(350ms);
    const int whileFull = outcome.load();
    // A descriptor becomes free: the waiting connection is accepted.
    filler.pop_back();
    // Waits about two seconds at the least before giving up, and stops as soon as the accept has
    // returned.
    for (int i = 0; i < 2000 && outcome.load() < 0; ++i) std::this_thread::sleep_for(1ms);
    const int afterwards = outcome.load();
    // Descriptors and limit are restored before the thread may end and before the results are
    // checked, as both may need to open something.
    filler.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    // If the accept is still waiting, the stop event ends it; without that the join would hang and
    // not report a failure.
    if (afterwards < 0) stop.Set();
    release = true;
    acceptor.join();
    EXPECT_EQ(exhausted, EMFILE);
    EXPECT_EQ(whileFull, -1);
    EXPECT_EQ(afterwards, static_cast<int>(platform::AcceptResult::Accepted));
    EXPECT_TRUE(accepted.valid());
    accepted.reset();
    clientOwned.reset();

    // A stop event ends the wait; a listening socket that is closed ends it as a failure.
    stop.Set();
    platform::UniqueFd none;
    sockaddr_in peer{};
    int error = 0;
    EXPECT_EQ(platform::AcceptConnection(listener, &stop, none, peer, error), platform::AcceptResult::Stopped);
    // The event keeps its state until it is reset, and left set it would again give Stopped. After
    // the reset, what remains is the old descriptor number, which is closed now.
    listenerOwned.reset();
    stop.Reset();
    EXPECT_EQ(platform::AcceptConnection(listener, &stop, none, peer, error), platform::AcceptResult::Failed);
}

// Works without an accept thread because the system completes the connection in the backlog. Text
// that is no address gives 2.
TEST_F(SocketServerTest, ConnectAndClose) {
    PlainServer server;
    ASSERT_EQ(server.Listen(0), 0);
    EXPECT_EQ(ConnectAndClose(server.GetPort(), "127.0.0.1"), 0);
    EXPECT_EQ(ConnectAndClose(server.GetPort(), "not an address"), 2);
}

// Empty tokens do not count: in "a,,b" index 1 is "b" and there is no index 2. The helpers return
// 0 when they found the token and 1 when not.
TEST(SocketTokens, TokensAndLineEnds) {
    char buffer[8];
    EXPECT_EQ(GetToken("a,,b", ",", 0, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "a");
    EXPECT_EQ(GetToken("a,,b", ",", 1, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "b");
    EXPECT_EQ(GetToken("a,,b", ",", 2, buffer, sizeof buffer), 1);
    EXPECT_EQ(CountTokens("a,,b", ","), 2);
    EXPECT_EQ(CountTokens(",,", ","), 0);
    EXPECT_EQ(CountTokens(" x y  z ", " "), 3);
    // A token must be shorter than the buffer.
    EXPECT_EQ(GetToken("12345678,x", ",", 0, buffer, sizeof buffer), 1);
    // Seven characters and the terminating zero just fill the 8 bytes; the eight characters above
    // do not fit and are refused, not cut short.
    EXPECT_EQ(GetToken("1234567,x", ",", 0, buffer, sizeof buffer), 0);
    long number = 0;
    EXPECT_EQ(GetTokenNumber("a;42;b", ";", 1, number), 0);
    EXPECT_EQ(number, 42);
    EXPECT_EQ(GetTokenNumber("a;42;b", ";", 3, number), 1);

    // CR and LF are removed at the end in either order, as "a\n\r" shows, while a line feed inside
    // the text stays.
    const struct {
        std::string in, out;
    } lines[] = {{"abc\r\n", "abc"},   {"abc\n", "abc"}, {"abc\r", "abc"}, {"abc", "abc"},
                 {"ab\ncd", "ab\ncd"}, {"a\n\r", "a"},   {"", ""},         {"\n", ""}};
    for (const auto& l : lines) {
        std::string text = l.in;
        TrimLineEnd(text);
        EXPECT_EQ(text, l.out) << l.in;
    }
}

TEST(RequestQueueOutcomes, AnOutcomeWrittenForAWatchedClientSetsItsEvent) {
    CRequestQueue queue;
    platform::Event event(platform::Event::ResetMode::Auto);
    CRequest mine;
    mine.m_strClientName = "127.0.0.1:0001";
    mine.m_nStatus = REQ_NEW;
    queue.Add(mine);
    // Starts as a copy and then gets its own client name and its own place in the queue, so that
    // the two differ in the name the watch goes by.
    CRequest other = mine;
    other.m_strClientName = "127.0.0.1:0002";
    queue.Add(other);
    queue.WatchOutcomes(mine.m_strClientName, &event);

    // The five states that a waiting client has to hear about; the three in the next list must
    // leave the event alone.
    const std::int32_t outcomes[] = {REQ_ABORTED, REQ_HOST_TIMEOUT, REQ_HOST_FAILED, REQ_INTERNAL_ERROR,
                                     REQ_REPLY_RECEIVED};
    const std::int32_t others[] = {REQ_NEW, REQ_IN_PROGRESS, REQ_DONE};
    for (std::int32_t status : others) {
        mine.m_nStatus = status;
        ASSERT_TRUE(queue.UpdateBySequence(mine.m_nSequence, mine));
        EXPECT_FALSE(event.IsSet()) << status;
    }
    for (std::int32_t status : outcomes) {
        // The same status is written for the other client first, while the event is unset, so a
        // watch that ignored the name would show here.
        other.m_nStatus = status;
        ASSERT_TRUE(queue.UpdateBySequence(other.m_nSequence, other));
        EXPECT_FALSE(event.IsSet()) << "another client's outcome " << status;
        mine.m_nStatus = status;
        ASSERT_TRUE(queue.UpdateBySequence(mine.m_nSequence, mine));
        // Checks the signal and takes it, so the next round starts with the event unset again.
        EXPECT_TRUE(event.TryConsume()) << status;
    }
    // A request that is not queued any more is not written and wakes nobody.
    ASSERT_TRUE(queue.RemoveBySequence(mine.m_nSequence));
    // The status is still REQ_REPLY_RECEIVED, which would set the event for a queued request; that
    // it stays unset is due to the removal alone.
    EXPECT_FALSE(queue.UpdateBySequence(mine.m_nSequence, mine));
    EXPECT_FALSE(event.IsSet());

    // Another event's unwatch leaves the watch alone; the own one ends it.
    platform::Event stranger;
    // Queued anew with that same status, so the updates below are outcomes and the event depends
    // just on whether the watch still exists.
    queue.Add(mine);
    // An unwatch has to name the client and the event that was registered; the right name with
    // another event changes nothing.
    queue.UnwatchOutcomes(mine.m_strClientName, &stranger);
    ASSERT_TRUE(queue.UpdateBySequence(mine.m_nSequence, mine));
    EXPECT_TRUE(event.TryConsume());
    queue.UnwatchOutcomes(mine.m_strClientName, &event);
    ASSERT_TRUE(queue.UpdateBySequence(mine.m_nSequence, mine));
    EXPECT_FALSE(event.IsSet());
}
