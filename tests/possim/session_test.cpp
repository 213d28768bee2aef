/*
 * Exercises the client after login, first on a single connection and then as a load of many lanes,
 * all against the fake server. A fixture connects and logs in before each single-connection test,
 * which then sends requests and reads acknowledgements and final replies. The load tests compare
 * the totals of a run with the server's own records, which show what was sent, on which connection
 * and when. Several expected figures are lower bounds on time, derived from delays the tests set
 * themselves.
 */
#include "tests/possim/fake_server.h"
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace {

// The fake server and the client both use these settings; with different ones the login in SetUp
// would fail.
platform::CryptoKeySettings Keys() {
    platform::CryptoKeySettings keys;
    keys.keyMaterial[1] = std::string(60, 'q');
    keys.keyMask[1] = std::string(60, '0');
    keys.evenAddend = 7;
    keys.oddAddend = 9;
    return keys;
}

// A load of the lanes against the fake server, with time limits for a test.
possim::LoadOptions LoadAgainst(possim_test::FakeServer& server, int lanes, int count) {
    possim::LoadOptions options;
    options.port = server.Port();
    options.crypto = Keys();
    options.lanes = lanes;
    options.count = count;
    options.timeLimit = std::chrono::seconds(20);
    options.replyTimeoutMs = 5000;
    return options;
}

// Every test gets a new server and a client already logged in. A fatal failure in SetUp keeps the
// test body from running, so the bodies can rely on a verified session.
class possimSession : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_client.Connect("127.0.0.1", m_server.Port(), error)) << error;
        ASSERT_TRUE(m_client.Login().Verified());
    }

    // The order of declaration matters: the server is built first and destroyed last, so the
    // client never outlives the server it is connected to.
    possim_test::FakeServer m_server{possim::ClientLoginKey(Keys()), {}};
    possim::Client m_client{Keys()};
};

}  // namespace

TEST_F(possimSession, SaleIsAcknowledgedAndAnsweredEncrypted) {
    const possim::Request sale = possim::TransactionRequest("Sale", "lane 1", "INV7");
    const possim::Exchange exchange = m_client.Transact(sale, 5000);
    ASSERT_TRUE(exchange.Ok()) << exchange.error;
    ASSERT_TRUE(exchange.ack);
    EXPECT_EQ(exchange.ack->QueuedCount(), 0);
    // The acknowledgement comes in mode 0 and the final reply in mode 2; both carry the trace data
    // of the request.
    EXPECT_EQ(exchange.ack->mode, '0');
    EXPECT_EQ(exchange.ack->userTraceData, "lane 1");

    const possim::Reply& reply = *exchange.reply;
    EXPECT_EQ(reply.mode, '2');
    EXPECT_EQ(reply.requestId, exchange.requestId);
    EXPECT_EQ(reply.status, "Approved");
    EXPECT_EQ(reply.userTraceData, "lane 1");
    EXPECT_EQ(reply.tranResponse.at("TranCode"), "Sale");
    EXPECT_EQ(reply.tranResponse.at("Balance"), "9.00");
    EXPECT_GT(exchange.latency.count(), 0);

    const possim_test::FakeRecord record = m_server.Records().at(0);
    // One payload proves that the transaction was sent once, and makes the index below valid.
    ASSERT_EQ(record.payloads.size(), 1u);
    EXPECT_EQ(record.payloads[0], possim::BuildPayload(sale.fields));
    // Twelve characters: six of trace data, FS, three of header, STX and DC1. The literal is split
    // so that the digits are not read as part of the \x1c escape.
    EXPECT_EQ(record.frames[0].substr(0, 12),
              "lane 1\x1c"
              "200\x02\x11");
}

TEST_F(possimSession, ServerVersion) {
    const possim::Exchange exchange = m_client.Transact(possim::ServerVersionRequest("v"), 5000);
    ASSERT_TRUE(exchange.Ok()) << exchange.error;
    EXPECT_EQ(exchange.reply->Code(), 500000);
    EXPECT_EQ(exchange.reply->text, "BK 5.05");
    EXPECT_EQ(exchange.reply->serverVersion.at("ProductVersion"), "BK 5.05");
}

TEST_F(possimSession, RepliesAreMatchedToTheirRequestsSessionKeys) {
    // Both requests go out before anything is read, so the client has to keep the state of two
    // open requests at once.
    const int first = m_client.Send(possim::TransactionRequest("Sale", "a"));
    const int second = m_client.Send(possim::TransactionRequest("Balance", "b"));
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    std::vector<possim::Reply> finals;
    // Two requests bring four replies, an acknowledgement and a final one each. Acknowledgements
    // are filtered out, so they may fall anywhere between the finals.
    for (int i = 0; i < 4; ++i) {
        std::optional<possim::Reply> reply = m_client.ReadReply(5000);
        ASSERT_TRUE(reply);
        if (!reply->IsQueued()) finals.push_back(*reply);
    }
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].requestId, first);
    EXPECT_EQ(finals[0].tranResponse.at("TranCode"), "Sale");
    EXPECT_EQ(finals[1].requestId, second);
    EXPECT_EQ(finals[1].tranResponse.at("TranCode"), "Balance");
}

TEST_F(possimSession, AbortAndRawFramesGoOutAsTheyAre) {
    ASSERT_TRUE(m_client.SendAbort("lane 2"));
    ASSERT_TRUE(m_client.SendRaw(std::string("xx\x1c") + "000\x02junk\x03"));
    // The abort draws no reply, so the first one to arrive belongs to the raw frame, as its trace
    // data xx shows.
    const std::optional<possim::Reply> reply = m_client.ReadReply(5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Code(), 4010);
    EXPECT_EQ(reply->mode, '0');
    EXPECT_EQ(reply->userTraceData, "xx");
    const possim_test::FakeRecord record = m_server.Records().at(0);
    ASSERT_EQ(record.frames.size(), 2u);
    EXPECT_EQ(record.frames[0], std::string("lane 2\x1c") + "A00\x02");
    // Recorded frames leave out the closing ETX that was sent.
    EXPECT_EQ(record.frames[1], std::string("xx\x1c") + "000\x02junk");
}

TEST_F(possimSession, NothingArrivesForAnAbort) {
    ASSERT_TRUE(m_client.SendAbort("quiet"));
    EXPECT_FALSE(m_client.ReadReply(100));
    // ReadReply also returns nothing when the time runs out, so this check tells a quiet
    // connection from a lost one.
    EXPECT_FALSE(m_client.GetConnection().PeerClosed());
}

TEST(possimLoad, LanesRunTheirTransactions) {
    possim_test::FakeServer server(possim::ClientLoginKey(Keys()), {});
    const possim::LoadResult result = possim::RunLoad(LoadAgainst(server, 3, 4));
    EXPECT_EQ(result.lanesLoggedIn, 3);
    EXPECT_EQ(result.completed, 12);
    EXPECT_EQ(result.failed, 0);
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    EXPECT_EQ(result.latency.samples, 12u);
    EXPECT_GT(result.transactionsPerSecond, 0);
    // Percentiles are picked from the samples themselves, so none can exceed the maximum.
    EXPECT_LE(result.latency.p50Ms, result.latency.maxMs);
    EXPECT_EQ(result.outcomes.at("000000 Approved"), 12);
}

TEST(possimLoad, WithoutAServerEveryTransactionFails) {
    std::uint16_t port;
    { port = possim_test::FakeServer(possim::ClientLoginKey(Keys()), {}).Port(); }
    possim::LoadOptions options;
    options.port = port;
    options.crypto = Keys();
    options.lanes = 2;
    options.count = 3;
    options.timeLimit = std::chrono::seconds(5);
    const possim::LoadResult result = possim::RunLoad(options);
    EXPECT_EQ(result.lanesLoggedIn, 0);
    EXPECT_EQ(result.completed, 0);
    // A lane that cannot log in counts its whole share as failed, 2 * 3 = 6, but reports its error
    // once, hence two errors.
    EXPECT_EQ(result.failed, 6);
    EXPECT_EQ(result.errors.size(), 2u);
}

TEST(possimLoad, LanesLogInAFewAtATimeAndAllBeforeTheFirstTransaction) {
    constexpr int kLanes = 9;
    constexpr int kWelcomeDelayMs = 30;
    for (const int concurrency : {1, 3}) {
        SCOPED_TRACE(concurrency);
        possim_test::FakeBehaviour slowLogin;
        // The delay gives each login a known minimum length, from which the bound on loginSeconds
        // below is worked out.
        slowLogin.welcomeDelayMs = kWelcomeDelayMs;
        possim_test::FakeServer server(possim::ClientLoginKey(Keys()), slowLogin);
        possim::LoadOptions options = LoadAgainst(server, kLanes, 2);
        options.loginConcurrency = concurrency;
        const possim::LoadResult result = possim::RunLoad(options);
        EXPECT_EQ(result.lanesLoggedIn, kLanes);
        EXPECT_EQ(result.completed, 2 * kLanes);
        EXPECT_LE(server.MaxLoginsAtOnce(), concurrency);
        // Each worker's logins follow one another, each at least the welcome's delay.
        EXPECT_GE(result.loginSeconds, (kLanes / concurrency) * kWelcomeDelayMs / 1000.0);

        const std::vector<possim_test::FakeRecord> records = server.Records();
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kLanes));
        auto lastLogin = records.front().verdictAt;
        auto firstFrame = records.front().firstFrameAt;
        for (const possim_test::FakeRecord& record : records) {
            // A lane without frames would have no meaningful firstFrameAt, so the test stops
            // before using it.
            ASSERT_EQ(record.frames.size(), 2u);
            lastLogin = std::max(lastLogin, record.verdictAt);
            firstFrame = std::min(firstFrame, record.firstFrameAt);
        }
        // The latest verdict of any lane must come before the earliest frame of any lane, which is
        // stricter than comparing each lane with itself.
        EXPECT_LT(lastLogin, firstFrame);
    }
}

TEST(possimLoad, LoggedInLanesRunSeveralPhasesOnTheirOneConnection) {
    possim_test::FakeServer server(possim::ClientLoginKey(Keys()), {});
    const possim::LoadOptions options = LoadAgainst(server, 4, 2);
    possim::LoadLanes lanes(options);
    ASSERT_EQ(lanes.LoggedIn(), 4);
    EXPECT_TRUE(lanes.LoginErrors().empty());

    struct Phase {
        int lanes;
        int expectedLanes;
    };
    // A count of -1 runs all lanes, and a count above the number logged in is cut to it, so 10
    // gives 4.
    for (const Phase phase : {Phase{-1, 4}, Phase{2, 2}, Phase{10, 4}}) {
        const possim::LoadResult result = lanes.Run(options, phase.lanes);
        EXPECT_EQ(result.lanesLoggedIn, phase.expectedLanes);
        EXPECT_EQ(result.completed, 2 * phase.expectedLanes);
        EXPECT_EQ(result.failed, 0);
        EXPECT_EQ(result.latency.samples, static_cast<std::size_t>(2 * phase.expectedLanes));
    }

    // No lane connected again, and a lane's invoice numbers go on from one phase to the next.
    const std::vector<possim_test::FakeRecord> records = server.Records();
    ASSERT_EQ(records.size(), 4u);
    // A set drops duplicates, so equal sizes at the end mean that no invoice number was used
    // twice.
    std::set<std::string> invoices;
    std::size_t payloads = 0;
    for (const possim_test::FakeRecord& record : records) {
        for (const std::string& payload : record.payloads) {
            const std::size_t at = payload.find("InvoiceNo=");
            ASSERT_NE(at, std::string::npos);
            // Takes the field up to the next FS. If it is the last field, find gives npos and
            // substr stops at the end of the payload.
            invoices.insert(payload.substr(at, payload.find('\x1c', at) - at));
            ++payloads;
        }
    }
    // Two transactions per lane over three phases: 2 * (4 + 2 + 4) = 20.
    EXPECT_EQ(payloads, 20u);
    EXPECT_EQ(invoices.size(), payloads);
}

TEST(possimLoad, PacedLanesStartTheirTransactionsAnIntervalApartAndSpreadOverIt) {
    possim_test::FakeServer server(possim::ClientLoginKey(Keys()), {});
    possim::LoadOptions options = LoadAgainst(server, 2, 3);
    possim::LoadLanes lanes(options);
    ASSERT_EQ(lanes.LoggedIn(), 2);
    // Set after the lanes have logged in: Run reads the interval from the options it is given.
    options.interval = std::chrono::milliseconds(100);
    const possim::LoadResult result = lanes.Run(options);
    EXPECT_EQ(result.completed, 6);
    // The second lane starts half an interval after the first, and its third transaction two intervals
    // after its first.
    EXPECT_GE(result.seconds, 0.25);
    EXPECT_LT(result.seconds, 5.0);
}
