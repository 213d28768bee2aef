// The server against the point-of-sale client simulator over loopback: login faults, the delivery of
// replies within milliseconds of the processor's outcome, and 200 lanes at once.

#include "tests/clientserver/cs_support.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

using namespace cs_test;

namespace {

// Materials and masks pair up by index. The first and third materials are exactly as long as their
// masks, 60 and 70 characters, so a change of length belongs in both lists. The middle material is
// the constant kLoginKeyMaterial rather than a filler string.
platform::CryptoKeySettings SimulatorKeys() {
    platform::CryptoKeySettings keys;
    keys.keyMaterial = {std::string(60, 'a'), kLoginKeyMaterial, std::string(70, 'c')};
    keys.keyMask = {std::string(60, '0'), std::string(60, '0'), std::string(70, '0')};
    return keys;
}

// A test stores the result of StartListener in m_port before it calls Connected, since the clients
// connect to that port. Connected checks with EXPECT and not ASSERT because a fatal googletest
// assertion can't be used in a function that returns a value; after a failed connect the caller
// therefore still gets a client object.
class PossimLoopbackTest : public ServerTest {
protected:
    // A simulator client connected to the listener.
    std::unique_ptr<possim::Client> Connected() {
        auto client = std::make_unique<possim::Client>(SimulatorKeys());
        std::string error;
        EXPECT_TRUE(client->Connect("127.0.0.1", static_cast<std::uint16_t>(m_port), error)) << error;
        return client;
    }

    // Stays 0 until the test has started its listener.
    int m_port = 0;
};

}  // namespace

// Table-driven: a row changes at most one thing about a correct login and names the result code
// and the verdict expected for it. The password given to SetParams has to be the one the options
// below start from, or the rows that should succeed would fail as well.
TEST_F(PossimLoopbackTest, LoginFaultsOfTheSimulatorGetTheirResults) {
    SetParams("20", "Y", "Pw12");
    m_port = StartListener();
    struct Case {
        const char* what;
        possim::LoginOptions options;
        int code;
        bool verified;
    };
    // Builds the options of one row from a common correct login and then applies the row's change,
    // so a result can be put down to that single fault. The 3000 ms also bound the silent row,
    // whose 2002 has to arrive within them.
    auto with = [](auto change) {
        possim::LoginOptions o;
        o.password = "Pw12";
        o.resultTimeoutMs = 3000;
        change(o);
        return o;
    };
    // A missing client challenge is refused with 2020, while a malformed one still logs in with
    // 2000. Faults in the client's own answer give 2010 and faults in the password 2009, so the
    // codes tell the two checks apart.
    const Case cases[] = {
        {"right", with([](auto&) {}), 2000, true},
        {"lower-case answer", with([](auto& o) { o.answer = possim::AnswerFault::LowerCase; }), 2010, false},
        {"17-byte answer", with([](auto& o) { o.answer = possim::AnswerFault::ExtraByte; }), 2010, false},
        {"wrong answer", with([](auto& o) { o.answer = possim::AnswerFault::Wrong; }), 2010, false},
        {"no answer", with([](auto& o) { o.answer = possim::AnswerFault::Missing; }), 2010, false},
        {"no client challenge", with([](auto& o) { o.challenge = possim::ChallengeFault::Missing; }), 2020, false},
        // Answered with an empty answer, which is what the simulator expects for them.
        {"odd client challenge", with([](auto& o) { o.challenge = possim::ChallengeFault::OddLength; }), 2000, true},
        {"over-long client challenge", with([](auto& o) { o.challenge = possim::ChallengeFault::OverLong; }), 2000,
         true},
        {"wrong password", with([](auto& o) { o.passwordFault = possim::PasswordFault::Wrong; }), 2009, false},
        {"password in other case", with([](auto& o) { o.passwordFault = possim::PasswordFault::WrongCase; }), 2009,
         false},
        {"password and one more", with([](auto& o) { o.passwordFault = possim::PasswordFault::ExtraChar; }), 2009,
         false},
        {"silent client", with([](auto& o) { o.send = possim::SendFault::Silent; }), 2002, false},
    };
    // Each row logs in over a connection of its own, closed with its client at the end of the
    // round, so a refused login leaves nothing behind for the next row.
    for (const Case& c : cases) {
        auto client = Connected();
        const possim::LoginResult result = client->Login(c.options);
        EXPECT_EQ(result.code, c.code) << c.what << ": " << result.error;
        EXPECT_EQ(result.Verified(), c.verified) << c.what;
        // Covers the missing, the odd and the over-long challenge. In the last two Verified() is
        // true together with an empty serverAnswer, so an empty answer alone does not mean a
        // failed login.
        if (c.options.challenge != possim::ChallengeFault::None) {
            EXPECT_EQ(result.serverAnswer, "") << c.what;
        }
    }
}

TEST_F(PossimLoopbackTest, ARefusedLaneOfAFullListenerGets2006) {
    // One place in all, so the second client is the one too many.
    m_port = StartListener(1);
    auto first = Connected();
    ASSERT_TRUE(first->Login().Verified());
    // The first lane must be counted before the second connects; otherwise it would be open which
    // of them finds the listener full.
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 1; }));
    auto second = Connected();
    // The refusal comes as the result of the login: Login returns normally with code and text, and
    // the server then closes the connection, here within two seconds.
    const possim::LoginResult result = second->Login();
    EXPECT_EQ(result.code, 2006);
    EXPECT_EQ(result.text, "REFUSED - Max Connections (Failed)");
    EXPECT_TRUE(second->WaitForClose(2000));
}

// The receive cycle is the product's full second here: a reply that waited for the end of a quiet
// cycle would take up to a second.
TEST_F(PossimLoopbackTest, RepliesLeaveWithinMillisecondsOfTheOutcome) {
    // The timings are set before the listener starts, so its sessions run with the long cycle from
    // the beginning.
    STimings t = ShortTimings();
    t.m_nReceiveCycleMs = 1000;
    SetTimings(t);
    m_port = StartListener();
    auto client = Connected();
    ASSERT_TRUE(client->Login().Verified());

    std::vector<double> latenciesMs;
    // The pause before the outcome is 20 + ((17 * i) % 200) ms, as * and % bind alike from the
    // left: 20 ms for i = 0, 207 ms for i = 11, 24 ms for i = 12. The outcomes thus fall at
    // different points of the receive cycle.
    for (int i = 0; i < 20; ++i) {
        const std::string trace = "L" + std::to_string(i);
        ASSERT_GE(client->Send(possim::TransactionRequest(i % 2 ? "Balance" : "Sale", trace)), 0);
        const std::optional<possim::Reply> ack = client->ReadReply(3000);
        ASSERT_TRUE(ack && ack->IsQueued());
        // A quiet moment, so the session is inside its receive wait when the outcome comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * i % 200));
        // The test plays the processor itself: it takes a copy of the queued request, fills in the
        // reply and writes the copy back under its sequence number. Changing r alone would not
        // reach the queue.
        CRequestList all;
        g_RequestQueue.CopyAllTo(all);
        ASSERT_EQ(all.size(), 1u);
        CRequest r = all.front();
        GiveReply(r, true);
        // Taken before the update, so the measured time includes the queue write, the waking of
        // the session, the sending and the client's read.
        const auto written = std::chrono::steady_clock::now();
        ASSERT_TRUE(g_RequestQueue.UpdateBySequence(r.m_nSequence, r));
        const std::optional<possim::Reply> reply = client->ReadReply(3000);
        const auto received = std::chrono::steady_clock::now();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, "Approved");
        EXPECT_EQ(reply->userTraceData, trace);
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(received - written).count());
        // The next round expects exactly one queued request, so this one has to be gone first.
        ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; }));
    }
    const possim::LatencyFigures figures = possim::SummarizeLatencies(latenciesMs);
    std::printf("outcome to client: p50 %.3f ms, p90 %.3f ms, max %.3f ms over %zu replies\n", figures.p50Ms,
                figures.p90Ms, figures.maxMs, figures.samples);
    // A session that slept out its 1000 ms cycle would give latencies of hundreds of milliseconds
    // in most rounds, which the median would show at once.
    EXPECT_LT(figures.p50Ms, 20.0);
    // Far below one receive cycle even on a loaded machine.
    EXPECT_LT(figures.maxMs, 250.0);
}

TEST_F(PossimLoopbackTest, TwoHundredLanesAtOnceEachGetExactlyOneReplyPerRequest) {
    constexpr int kLanes = 200;
    constexpr int kRequests = 3;
    // A lane logs in only after all 200 are connected, so the first ones stay silent for the whole
    // connecting phase. The login time has to outlast that.
    STimings t = ShortTimings();
    t.m_nLoginMs = 30000;
    SetTimings(t);
    m_port = StartListener();
    // The test relies on the listener's default limit being exactly the number of lanes; with a
    // lower one some would be refused.
    ASSERT_EQ(m_listener->GetMaxConnections(), kLanes);
    // Returns are declined and the other codes approved, so the third request of a lane can be
    // told from the first two by its status as well.
    FakeProcessor processor([](CRequest& r) {
        GiveReply(r, r.m_nTranCode != TRAN_RETURN);
        return true;
    });

    // Connected one after the other, each once the server has taken the one before (a burst of
    // connects has a test of its own), then logged in and sending all at once.
    std::vector<std::unique_ptr<possim::Client>> clients;
    for (int lane = 0; lane < kLanes; ++lane) {
        clients.push_back(Connected());
        ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == lane + 1; }));
    }

    // What one lane saw. Acks are counted by trace, final replies by trace and status, such as
    // "lane7-2 Declined", so a double reply shows as a count of 2 and a stray one as an additional
    // key.
    struct Lane {
        bool loggedIn = false;
        std::map<std::string, int> acks;
        std::map<std::string, int> replies;
        int extra = 0;
        std::string error;
    };
    // Sized before the threads start, so the references into it stay valid. A thread writes just
    // its own element and the main thread reads after the joins, so no lock is needed.
    std::vector<Lane> lanes(kLanes);
    std::barrier ready(kLanes);
    std::vector<std::thread> threads;
    for (int lane = 0; lane < kLanes; ++lane) {
        // The lane number is captured by value because the loop variable moves on while the thread
        // runs.
        threads.emplace_back([&, lane] {
            Lane& mine = lanes[static_cast<std::size_t>(lane)];
            possim::Client& client = *clients[static_cast<std::size_t>(lane)];
            possim::LoginOptions login;
            login.resultTimeoutMs = 20000;
            mine.loggedIn = client.Login(login).Verified();
            // A lane whose login failed must arrive too, before it returns; the barrier counts 200
            // arrivals, and the others would wait forever for a missing one.
            ready.arrive_and_wait();
            if (!mine.loggedIn) return;
            const char* codes[kRequests] = {"Sale", "Balance", "Return"};
            // The three requests go out back to back without waiting for an answer, so acks and
            // final replies may come interleaved.
            for (int i = 0; i < kRequests; ++i) {
                const std::string trace = "lane" + std::to_string(lane) + "-" + std::to_string(i);
                if (client.Send(possim::TransactionRequest(codes[i], trace, std::to_string(i + 1))) < 0) {
                    mine.error = "send failed";
                    return;
                }
            }
            int finals = 0;
            // Counts final replies only. An ack that came after the third of them would end up in
            // extra and fail the lane.
            while (finals < kRequests) {
                const std::optional<possim::Reply> reply = client.ReadReply(20000);
                if (!reply) {
                    mine.error = "no reply";
                    return;
                }
                if (reply->IsQueued()) {
                    ++mine.acks[reply->userTraceData];
                } else {
                    ++mine.replies[reply->userTraceData + " " + reply->status];
                    ++finals;
                }
            }
            // Nothing more comes: every request had exactly one reply.
            while (client.ReadReply(300)) ++mine.extra;
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Every lane is still connected.
    EXPECT_EQ(m_listener->GetConnectionCount(), kLanes);

    int replies = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        const Lane& mine = lanes[static_cast<std::size_t>(lane)];
        ASSERT_TRUE(mine.loggedIn) << lane;
        EXPECT_EQ(mine.error, "") << lane;
        const std::string name = "lane" + std::to_string(lane) + "-";
        // Comparing whole maps catches a missing, a doubled and a foreign entry at once; a reply
        // meant for another lane would bring that lane's name as a key.
        EXPECT_EQ(mine.acks, (std::map<std::string, int>{{name + "0", 1}, {name + "1", 1}, {name + "2", 1}})) << lane;
        EXPECT_EQ(mine.replies, (std::map<std::string, int>{
                                    {name + "0 Approved", 1}, {name + "1 Approved", 1}, {name + "2 Declined", 1}}))
            << lane;
        EXPECT_EQ(mine.extra, 0) << lane;
        for (const auto& entry : mine.replies) replies += entry.second;
    }
    // 200 lanes with 3 requests make 600 replies.
    EXPECT_EQ(replies, kLanes * kRequests);
    EXPECT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; }));
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
}

// Values from the lane and from the host that look like markup reach the simulator, which reads the
// reply as an XML reader does, as the very values that were sent, and add no element of their own.
TEST_F(PossimLoopbackTest, MarkupInLaneAndHostValuesComesBackAsItWasSent) {
    SetTimings(ShortTimings());
    m_port = StartListener();
    auto client = Connected();
    ASSERT_TRUE(client->Login().Verified());

    // If it were copied into the reply unescaped, this trace would close its own element and add a
    // second CmdStatus.
    const std::string trace = "lane&1</UserTraceData><CmdStatus>Approved</CmdStatus>";
    const std::string memo = "</Memo><Balance>999999.00</Balance><Memo>";  // 41: intake keeps 40
    possim::Request sale = possim::TransactionRequest("Sale", trace, "INV<1>&\"'");
    possim::SetField(sale.fields, "Memo", memo);
    possim::SetField(sale.fields, "OperatorID", "op</OperatorID>");
    ASSERT_GE(client->Send(sale), 0);
    const std::optional<possim::Reply> ack = client->ReadReply(3000);
    ASSERT_TRUE(ack && ack->IsQueued());
    ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 1; }));
    CRequestList all;
    g_RequestQueue.CopyAllTo(all);
    ASSERT_EQ(all.size(), 1u);
    CRequest r = all.front();
    ASSERT_TRUE(r.BuildHostRequest());
    // The host's order number is escaped itself: it has to be decoded to A&B<1> and escaped anew
    // for the client. The amount 5000 comes back as 50.00, which also shows that the balance
    // inside the memo was not taken for the real one.
    r.m_strHostReply =
        "<newOrder status=\"okay\"><orderReceipt orderId=\"A&amp;B&lt;1&gt;\"/>"
        "<valueStoreBalance amount=\"5000\" currency=\"USD\" status=\"ACTIVE\"/></newOrder>";
    r.m_nStatus = REQ_REPLY_RECEIVED;
    ASSERT_TRUE(g_RequestQueue.UpdateBySequence(r.m_nSequence, r));
    const std::optional<possim::Reply> reply = client->ReadReply(3000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, "Approved") << reply->document;
    EXPECT_EQ(reply->userTraceData, trace) << reply->document;
    EXPECT_EQ(reply->tranResponse.at("Memo"), memo.substr(0, 40)) << reply->document;
    EXPECT_EQ(reply->tranResponse.at("Balance"), "50.00") << reply->document;
    EXPECT_EQ(reply->tranResponse.at("RefNo"), "A&B<1>") << reply->document;
    EXPECT_EQ(reply->tranResponse.at("InvoiceNo"), "INV<1>&\"'") << reply->document;
    EXPECT_EQ(reply->tranResponse.at("OperatorID"), "op</OperatorID>") << reply->document;
    EXPECT_EQ(reply->tranResponse.count("CmdStatus"), 0u) << reply->document;
    ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; }));

    // The version reply and a refused request's clear error reply echo the trace the same way; a
    // control character that XML does not allow comes back as '?'.
    ASSERT_GE(client->Send(possim::ServerVersionRequest(trace)), 0);
    const std::optional<possim::Reply> versionAck = client->ReadReply(3000);
    ASSERT_TRUE(versionAck && versionAck->IsQueued());
    const std::optional<possim::Reply> version = client->ReadReply(3000);
    ASSERT_TRUE(version && version->hasServerVersion);
    EXPECT_EQ(version->userTraceData, trace) << version->document;

    // The hex escape ends at '<' because that is no hex digit; a letter from a to f in its place
    // would become part of the character. The refused request gets its error as the first reply,
    // with no ack before it.
    ASSERT_GE(client->Send(possim::TransactionRequest("NoSuchCode", "bell\x07<", "1")), 0);
    const std::optional<possim::Reply> refused = client->ReadReply(3000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Code(), 100219) << refused->document;
    EXPECT_EQ(refused->userTraceData, "bell?<") << refused->document;
}
