/*
 * Follows requests through a logged-in session: acknowledgement, queueing, the reply once an
 * outcome is there, removal from the queue, and what becomes of them when either side ends the
 * session. PosClient speaks for the client on the socket, g_RequestQueue holds the requests, and
 * the test itself mostly plays the processing side by writing outcomes into that queue. An
 * acknowledgement goes out before its request is queued, so tests that need the queued entry wait
 * for it with FindQueued. The queues and the shutdown event are global, which is why some tests
 * clear them between rounds.
 */
#include "clientserver/client_connection.h"
#include "core/error_codes.h"
#include "tests/clientserver/cs_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace cs_test;

namespace {

// Adds to ServerTest a client that is past its login, entries of a foreign client in the queue,
// and outcomes written in place of a processor. The queue helpers are static because they work on
// the global queue and not on the fixture.
class ClientSessionTest : public ServerTest {
protected:
    // A logged-in client on a fresh listener.
    void LoginClient(PosClient& client) {
        // Starts a listener only if there is none, so later clients of a test join the same one.
        // Timings meant for the listener have to be set before the first call.
        if (!m_listener) m_port = StartListener();
        // A failed ASSERT leaves this helper only, not the test that called it, and it requires
        // the helper to return void.
        ASSERT_TRUE(client.Login(m_port));
    }
    // Adds requests of another client to the queue.
    static void QueueOthers(int n) {
        for (int i = 0; i < n; ++i) {
            CRequest other;
            other.m_strClientName = "10.0.0.9:9999";
            other.m_nStatus = REQ_IN_PROGRESS;
            g_RequestQueue.Add(other);
        }
    }
    // The client's queued request with this trace data, once it is there.
    static bool FindQueued(const std::string& trace, CRequest& found, std::chrono::milliseconds limit = 3000ms) {
        // Polls until the entry appears, as it may come a moment after the acknowledgement. The
        // result is a copy, so later changes in the queue do not reach it, and after a time-out it
        // keeps its former content. With equal trace data the first entry wins.
        return WaitFor(
            [&] {
                for (const CRequest& r : Queued()) {
                    if (r.m_strUserTraceData == trace) {
                        found = r;
                        return true;
                    }
                }
                return false;
            },
            limit);
    }
    // Writes an outcome for the queued request with this trace data, as the processing thread does.
    static bool WriteOutcome(const std::string& trace, const std::function<void(CRequest&)>& outcome) {
        // Changes a copy of the queued request and puts it back under its sequence number. The
        // result is false if the request never shows up within FindQueued's limit.
        CRequest r;
        if (!FindQueued(trace, r)) return false;
        outcome(r);
        return g_RequestQueue.UpdateBySequence(r.m_nSequence, r);
    }

    // Stays 0 until LoginClient has started a listener, so tests that log in a further client
    // through it directly call LoginClient first.
    int m_port = 0;
};

}  // namespace

// The last three digits of "Queued:045:nnn" give the number of requests already queued, from all
// clients and without the new one.
TEST_F(ClientSessionTest, RequestsAreAcknowledgedWithTheQueueCountBeforeThemAndQueued) {
    PosClient client;
    LoginClient(client);
    ASSERT_TRUE(client.SendRequest("T1", Transaction("Sale")));
    Reply ack = client.Read();
    EXPECT_EQ(ack.mode, '0');
    EXPECT_EQ(ack.Code(), "000000");
    EXPECT_EQ(ack.Status(), "Success");
    EXPECT_EQ(ack.Response(), "Queued:045:000");
    EXPECT_EQ(ack.Trace(), "T1");

    CRequest queued;
    // Also makes the next number certain: with T1 surely in the queue, T1 and the four others give
    // 005 for T2.
    ASSERT_TRUE(FindQueued("T1", queued));
    EXPECT_EQ(queued.m_nStatus, REQ_NEW);
    EXPECT_EQ(queued.m_nTranCode, TRAN_SALE);
    EXPECT_EQ(queued.m_strClientName.rfind("127.0.0.1:", 0), 0u) << queued.m_strClientName;

    QueueOthers(4);
    ASSERT_TRUE(client.SendRequest("T2", Transaction("Balance")));
    ack = client.Read();
    EXPECT_EQ(ack.Response(), "Queued:045:005");
    EXPECT_EQ(ack.Trace(), "T2");

    // The log shows the request with its card data masked, and the client's label.
    const std::string log = Log();
    EXPECT_NE(log.find("Request ->["), std::string::npos);
    // Twelve X and the last four digits stand for a 16-digit number; the next check makes sure
    // that the full number appears nowhere else in the log.
    EXPECT_NE(log.find("AcctNo=XXXXXXXXXXXX9012"), std::string::npos);
    EXPECT_EQ(log.find("6000123456789012"), std::string::npos);
    EXPECT_NE(log.find("] from " + queued.m_strClientName), std::string::npos);
}

// The client gets two messages: the usual acknowledgement and then the result itself. With no
// processor running, the second can come only from the server.
TEST_F(ClientSessionTest, ServerVersionIsAnsweredAtOnceAndNeverQueued) {
    PosClient client;
    LoginClient(client);
    ASSERT_TRUE(client.SendRequest("VERSION-7", kVersionRequest));
    const Reply ack = client.Read();
    EXPECT_EQ(ack.Response(), "Queued:045:000");
    const Reply version = client.Read(500ms);
    ASSERT_TRUE(version.ok);
    EXPECT_EQ(version.mode, '2');
    // The text is compared as a whole, so a changed tab, line end or order of elements fails here
    // just as a changed value does.
    const std::string expected = std::string("<?xml version=\"1.0\"?>\r\n<RStream>\r\n") +
                                 "\t<CmdResponse>\r\n"
                                 "\t\t<ResponseOrigin>Server</ResponseOrigin>\r\n"
                                 "\t\t<VRMXReturnCode>500000</VRMXReturnCode>\r\n"
                                 "\t\t<CmdStatus>Success</CmdStatus>\r\n"
                                 "\t\t<TextResponse>BK 5.05</TextResponse>\r\n"
                                 "\t\t<UserTraceData>VERSION-7</UserTraceData>\r\n"
                                 "\t</CmdResponse>\r\n"
                                 "\t<ServerVersion>\r\n"
                                 "\t\t<ProductName>Quenfold</ProductName>\r\n"
                                 "\t\t<ProductClass>Host Based</ProductClass>\r\n"
                                 "\t\t<Provider>Brackmoore</Provider>\r\n"
                                 "\t\t<ProductVersion>BK 5.05</ProductVersion>\r\n"
                                 "\t</ServerVersion>\r\n"
                                 "</RStream>\r\n";
    EXPECT_EQ(version.text, expected);
    EXPECT_EQ(g_RequestQueue.GetCount(), 0);
}

// Needs no listener or socket: it hands a request straight to the connection object. The envelope
// counts as good, but its key cannot be used to encrypt, so the reply has to go out in clear.
TEST(ServerVersionReply, AnUnusableSessionKeyGives4020InClear) {
    CClientConnection connection;
    CRequest request;
    request.m_nEnvelope = ENVELOPE_OK;
    request.m_strKeyBlob = "0102";
    request.m_strUserTraceData = "UT9";
    const std::string reply = connection.BuildServerVersionReply(request);
    // The request is passed by reference and is changed by the call, so afterwards it no longer
    // counts as one that can be answered encrypted.
    EXPECT_EQ(request.m_nEnvelope, ENVELOPE_ERROR);
    ASSERT_GE(reply.size(), 6u);
    // The literal is split because "\x1c000" would be read as one long hex escape. The head is FS,
    // "000" and STX.
    EXPECT_EQ(reply.substr(0, 5), std::string("\x1c"
                                              "000\x02"));
    EXPECT_NE(reply.find("<VRMXReturnCode>004020</VRMXReturnCode>"), std::string::npos);
    EXPECT_NE(
        reply.find("<TextResponse>Internal Server Error! Could Not Encrypt Response CALL PROVIDER.</TextResponse>"),
        std::string::npos);
    EXPECT_NE(reply.find("<UserTraceData>UT9</UserTraceData>"), std::string::npos);
}

TEST_F(ClientSessionTest, ARefusedEnvelopeIsAnsweredAtOnceInClearAndNotQueued) {
    PosClient client;
    LoginClient(client);
    // Built by hand and not with Frame, to get a message in clear. The trace data stands before
    // the FS, so the server can return it even though it refuses the rest.
    ASSERT_TRUE(client.Send("AB" + std::string(1, FS) + "000" + STX + "TStream=Admin" + ETX));
    const Reply reply = client.Read();
    EXPECT_EQ(reply.mode, '0');
    EXPECT_EQ(reply.Code(), "004005");
    EXPECT_EQ(reply.Trace(), "AB");
    EXPECT_EQ(g_RequestQueue.GetCount(), 0);
}

// All rows share one session. A reply sent twice or left over would therefore be read in place of
// the next row's acknowledgement.
TEST_F(ClientSessionTest, EveryOutcomeIsAnsweredOnceAndPurged) {
    struct Case {
        const char* what;
        std::function<void(CRequest&)> outcome;
        // '2' marks an encrypted reply and '0' one in clear.
        char mode;
        // An empty text means that the response is not compared.
        std::string code, status, text;
    };
    // Where the transaction got no reply, the code tells what went wrong. A declined transaction
    // still carries 000000, like an approved one, because it was processed; only the status and
    // the text differ.
    const Case cases[] = {
        {"host time-out", [](CRequest& r) { r.m_nStatus = REQ_HOST_TIMEOUT; }, '0', "001007", "Error", ""},
        {"host failed with its text",
         [](CRequest& r) {
             r.m_nStatus = REQ_HOST_FAILED;
             r.m_strHostError = "Could not reach the processor";
         },
         '0', "004003", "Error", "Could not reach the processor"},
        {"aborted", [](CRequest& r) { r.m_nStatus = REQ_ABORTED; }, '0', "001010", "Error", "User Abort."},
        {"internal error keeps its code",
         [](CRequest& r) {
             r.m_nStatus = REQ_INTERNAL_ERROR;
             r.m_nErrorCode = ERR_SHUTTING_DOWN;
         },
         '0', "004027", "Error", ""},
        {"approved reply", [](CRequest& r) { GiveReply(r, true); }, '2', "000000", "Approved", "APPROVED"},
        {"declined reply", [](CRequest& r) { GiveReply(r, false); }, '2', "000000", "Declined", "Card closed"},
    };
    PosClient client;
    LoginClient(client);
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets its own trace data, O1 to O6, so WriteOutcome cannot pick the request of
        // an earlier row.
        const std::string trace = "O" + std::to_string(++n);
        ASSERT_TRUE(client.SendRequest(trace, Transaction("Sale"))) << c.what;
        // 000 holds in every row only because the row before waited until the queue was empty.
        ASSERT_EQ(client.Read().Response(), "Queued:045:000") << c.what;
        ASSERT_TRUE(WriteOutcome(trace, c.outcome)) << c.what;
        const Reply reply = client.Read();
        ASSERT_TRUE(reply.ok) << c.what;
        EXPECT_EQ(reply.mode, c.mode) << c.what;
        EXPECT_EQ(reply.Code(), c.code) << c.what;
        EXPECT_EQ(reply.Status(), c.status) << c.what;
        if (!c.text.empty()) {
            EXPECT_EQ(reply.Response(), c.text) << c.what;
        }
        EXPECT_EQ(reply.Trace(), trace) << c.what;
        // Answered once: purged from the queue, nothing more is sent.
        EXPECT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; })) << c.what;
        EXPECT_FALSE(client.Read(150ms).ok) << c.what;
    }
    // The approved reply was delivered, so there is nothing to reverse.
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
}

// Two clients have requests in the same queue, which shows that an abort reaches only those of the
// client that sent it.
TEST_F(ClientSessionTest, AnAbortAnswersTheClientsWaitingRequestsWith1010AndNothingElse) {
    // The processor side leaves transactions waiting; the abort cancels the client's new ones.
    FakeProcessor processor([](CRequest&) { return false; });
    PosClient client;
    LoginClient(client);
    PosClient other;
    ASSERT_TRUE(other.Login(m_port));
    ASSERT_TRUE(other.SendRequest("X1", Transaction("Sale")));
    ASSERT_EQ(other.Read().Response(), "Queued:045:000");
    // Each acknowledgement goes out just before its request is queued.
    CRequest queued;
    ASSERT_TRUE(FindQueued("X1", queued));

    ASSERT_TRUE(client.SendRequest("A1", Transaction("Sale")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:001");
    // With A1 surely queued, X1 and A1 stand before A2 and make its number 002.
    ASSERT_TRUE(FindQueued("A1", queued));
    ASSERT_TRUE(client.SendRequest("A2", Transaction("Reload")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:002");
    // The abort is a frame with "A00" where a request in clear has "000", and with nothing between
    // STX and ETX.
    ASSERT_TRUE(client.Send("AB" + std::string(1, FS) + "A00" + STX + ETX));

    // The two answers may come in either order. The set accepts both, but the same answer twice
    // would leave it one short.
    std::set<std::string> aborted;
    for (int i = 0; i < 2; ++i) {
        const Reply reply = client.Read();
        ASSERT_TRUE(reply.ok);
        EXPECT_EQ(reply.mode, '0');
        EXPECT_EQ(reply.Code(), "001010");
        EXPECT_EQ(reply.Response(), "User Abort.");
        aborted.insert(reply.Trace());
    }
    EXPECT_EQ(aborted, (std::set<std::string>{"A1", "A2"}));
    // No acknowledgement and no reply of the abort itself; the other client's request waits on.
    EXPECT_FALSE(client.Read(300ms).ok);
    // 10 ms is enough, as the line before has already waited 300 ms during which a wrong answer
    // could arrive.
    EXPECT_FALSE(other.Read(10ms).ok);
    ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 1; }));
    EXPECT_EQ(Queued().front().m_strUserTraceData, "X1");
}

// A receive need not match a message: one send carries two whole messages and the start of a
// third.
TEST_F(ClientSessionTest, TwoMessagesInOneSegmentAreHandledInOrderAndTheRestBeginsTheNext) {
    PosClient client;
    LoginClient(client);
    // Framed once and cut after 40 bytes; the rest is sent only when the first two have been
    // answered.
    const std::string third = client.Frame("M3", Transaction("Balance"));
    ASSERT_TRUE(client.Send(client.Frame("M1", Transaction("Sale")) + client.Frame("M2", Transaction("Sale")) +
                            third.substr(0, 40)));
    Reply reply = client.Read();
    EXPECT_EQ(reply.Trace(), "M1");
    EXPECT_EQ(reply.Response(), "Queued:045:000");
    reply = client.Read();
    EXPECT_EQ(reply.Trace(), "M2");
    EXPECT_EQ(reply.Response(), "Queued:045:001");
    EXPECT_FALSE(client.Read(200ms).ok);
    ASSERT_TRUE(client.Send(third.substr(40)));
    reply = client.Read();
    EXPECT_EQ(reply.Trace(), "M3");
    // 002 counts M1 and M2. That M3 is understood at all shows that its first 40 bytes were kept.
    EXPECT_EQ(reply.Response(), "Queued:045:002");
}

TEST_F(ClientSessionTest, TwoShortMessagesInOneReceiveAreAnsweredInOrder) {
    PosClient client;
    LoginClient(client);
    const std::string clear = std::string(1, FS) + "000" + STX + "x" + ETX;
    // Each whole message is just nine bytes long, and the third breaks off right after its FS, in
    // the middle of the head.
    ASSERT_TRUE(client.Send("E1" + clear + "E2" + clear + "E3" + FS));
    EXPECT_EQ(client.Read().Trace(), "E1");
    EXPECT_EQ(client.Read().Trace(), "E2");
    EXPECT_FALSE(client.Read(150ms).ok);
    ASSERT_TRUE(client.Send(std::string("000") + STX + "y" + ETX));
    const Reply third = client.Read();
    // 4005 and not 4010: the text in front of the FS was joined with what came later. Had it been
    // lost, the trace data would not be E3.
    EXPECT_EQ(third.Code(), "004005");
    EXPECT_EQ(third.Trace(), "E3");
}

TEST_F(ClientSessionTest, AMessageIsCutAt32767BytesAndTheNextByteIsLost) {
    PosClient client;
    LoginClient(client);
    // No FS: the whole text is the trace data of an unrecognised frame (4010), answered in clear.
    const std::string longText(32767, 'A');
    // The "B" is byte 32768 and is dropped at the cut. If it were kept, the next trace data would
    // read "BNEXT".
    ASSERT_TRUE(client.Send(longText + "B" + client.Frame("NEXT", Transaction("Sale"))));
    Reply reply = client.Read();
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(reply.Code(), "004010");
    EXPECT_EQ(reply.Trace(), longText);
    reply = client.Read();
    EXPECT_EQ(reply.Trace(), "NEXT");
    EXPECT_EQ(reply.Response(), "Queued:045:000");
}

// What follows the NUL is skipped up to the ETX. The two letters before it contain no FS, so they
// are taken as trace data of an unrecognised frame.
TEST_F(ClientSessionTest, AMessageEndsAtItsFirstNulByte) {
    PosClient client;
    LoginClient(client);
    // The zero is added as a char; inside the literal it would end the text there and then.
    ASSERT_TRUE(client.Send(std::string("TR") + '\0' + "ignored" + ETX));
    const Reply reply = client.Read();
    EXPECT_EQ(reply.Code(), "004010");
    EXPECT_EQ(reply.Trace(), "TR");
}

// The acknowledgement itself is held back, which lets the test measure the hold from outside.
TEST_F(ClientSessionTest, ASingleLaneServerHoldsSalesAfterARecentRequestButNotBalances) {
    SetParams("1");
    PosClient client;
    LoginClient(client);
    // Another client's request is the recent one that makes the Sale wait.
    QueueOthers(1);
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.SendRequest("S1", Transaction("Sale")));
    Reply reply = client.Read();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(reply.Response(), "Queued:045:001");
    // At least 550 ms shows that the hold took place, less than 1200 ms that it ended without
    // help.
    EXPECT_GE(waited, 550ms);
    EXPECT_LT(waited, 1200ms);

    // A Balance right after the Sale is not held.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.SendRequest("B1", Transaction("Balance")));
    reply = client.Read();
    EXPECT_EQ(reply.Response(), "Queued:045:002");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    // Only one entry, for the Sale: the Balance left no trace of a hold, although a request was
    // queued just before it.
    EXPECT_EQ(Count(Log(), "Holding Transaction - SL Violation -"), 1u);
}

// The same steps as in the single-lane test but without SetParams("1"), so the different result is
// due to that parameter.
TEST_F(ClientSessionTest, AServerWithSeveralLanesHoldsNothing) {
    PosClient client;
    LoginClient(client);
    QueueOthers(1);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.SendRequest("S1", Transaction("Sale")));
    EXPECT_EQ(client.Read().Response(), "Queued:045:001");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_EQ(Count(Log(), "Holding Transaction"), 0u);
}

TEST_F(ClientSessionTest, TheShutdownEventOrGoingOffLineEndsASingleLaneHoldAndTheRequestIsQueued) {
    STimings t = ShortTimings();
    // With a hold of 10 s an early acknowledgement can only come from the signal. The limit of 300
    // ms below is a little more than one step of 250 ms, so the signal has to be noticed within
    // about a step.
    t.m_nSingleLaneHoldMs = 10000;
    t.m_nSingleLaneStepMs = 250;
    SetTimings(t);
    SetParams("1");
    // The second row captures this and looks up m_listener only when it runs, because no listener
    // exists yet while the table is built.
    struct Ender {
        const char* what;
        std::function<void()> end;
    };
    // Going off line last: afterwards the server takes no login.
    const Ender enders[] = {
        {"the shutdown event", [] { g_ShutdownEvent.Set(); }},
        {"going off line", [this] { m_listener->m_bGoingOffline = true; }},
    };
    for (const Ender& ender : enders) {
        SCOPED_TRACE(ender.what);
        // A shutdown event still set from the first round would end the next hold at once, and a
        // leftover S1 in the queue would spoil the expected number 001.
        g_ShutdownEvent.Reset();
        g_RequestQueue.RemoveAll();
        PosClient client;
        LoginClient(client);
        QueueOthers(1);
        ASSERT_TRUE(client.SendRequest("S1", Transaction("Return")));
        // Silence for 300 ms shows that the hold is really running before the row ends it.
        EXPECT_FALSE(client.Read(300ms).ok);
        const auto set = std::chrono::steady_clock::now();
        ender.end();
        const Reply reply = client.Read();
        EXPECT_LT(std::chrono::steady_clock::now() - set, 300ms);
        EXPECT_EQ(reply.Response(), "Queued:045:001");
        // Going off line also ends the session, so 2003 follows. The queue is not looked at in
        // this case, since the end of a session takes unanswered requests off it.
        if (m_listener->m_bGoingOffline) {
            EXPECT_EQ(client.Read().Code(), "002003");
            continue;
        }
        CRequest queued;
        EXPECT_TRUE(FindQueued("S1", queued));
        EXPECT_EQ(queued.m_nStatus, REQ_NEW);
    }
}

TEST_F(ClientSessionTest, AfterTheClientLeavesItsRepliesAreStillDeliveredWithinTheDrainTime) {
    PosClient client;
    LoginClient(client);
    ASSERT_TRUE(client.SendRequest("D1", Transaction("Sale")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:000");
    client.Close();
    // Gives the session time to notice that the client has left before the outcome is written.
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(WriteOutcome("D1", [](CRequest& r) { GiveReply(r, false); }));
    // Delivered (to the closed socket) and purged long before the drain time is over.
    EXPECT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; }, 1000ms));
    EXPECT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 0; }, 1000ms));
    // The reply is a decline, so there is no approval that would have to be taken back.
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
}

// No outcome is ever written here, so the request can leave the queue only by being given up.
TEST_F(ClientSessionTest, WhatIsLeftAfterTheDrainTimeIsRemovedFromTheQueue) {
    STimings t = ShortTimings();
    t.m_nDrainMs = 500;
    SetTimings(t);
    PosClient client;
    LoginClient(client);
    ASSERT_TRUE(client.SendRequest("D1", Transaction("Sale")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:000");
    // The acknowledgement goes out just before the request is queued.
    CRequest queued;
    // Without this wait the queue might still be empty when it is checked, and the test would
    // measure nothing.
    ASSERT_TRUE(FindQueued("D1", queued));
    const auto left = std::chrono::steady_clock::now();
    client.Close();
    ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; }, 3000ms));
    const auto took = std::chrono::steady_clock::now() - left;
    EXPECT_GE(took, 450ms);
    EXPECT_LT(took, 1500ms);
}

// A request that is still waiting does not keep the session alive: I1 gets no reply, and the next
// message after its acknowledgement is the goodbye.
TEST_F(ClientSessionTest, AnIdleClientIsDisconnectedAfterTheDrainTime) {
    STimings t = ShortTimings();
    t.m_nIdleMs = 300;
    // 300 ms idle plus 400 ms drain makes 700 ms, which the check below accepts from 650 ms on.
    t.m_nDrainMs = 400;
    SetTimings(t);
    PosClient client;
    LoginClient(client);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.SendRequest("I1", Transaction("Sale")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:000");
    const Reply bye = client.Read(3000ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(bye.Code(), "002004");
    EXPECT_EQ(bye.Status(), "Error");
    EXPECT_EQ(bye.Response(), "****Disconnecting****");
    // The goodbye belongs to no request, so it carries no trace data.
    EXPECT_EQ(bye.Trace(), "");
    EXPECT_GE(took, 650ms);  // idle allowance, then the delivery time
    EXPECT_LT(took, 2000ms);
    EXPECT_TRUE(client.ClosedByServer());
    EXPECT_EQ(g_RequestQueue.GetCount(), 0);
}

// Fixes the order at the end of a session: replies that are ready, then 2003, then 2004, then the
// close.
TEST_F(ClientSessionTest, GoingOffLineDeliversWhatHasItsOutcomeThenSends2003And2004AndGivesUpTheRest) {
    PosClient client;
    LoginClient(client);
    ASSERT_TRUE(client.SendRequest("G1", Transaction("Sale")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:000");
    ASSERT_TRUE(client.SendRequest("G2", Transaction("Sale")));
    ASSERT_EQ(client.Read().Response(), "Queued:045:001");
    // G1's outcome and the going off line come together: its reply still goes out before 2003.
    ASSERT_TRUE(WriteOutcome("G1", [](CRequest& r) { GiveReply(r, false); }));
    m_listener->m_bGoingOffline = true;
    Reply reply = client.Read(2000ms);
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.mode, '2') << "G1's own reply, encrypted";
    reply = client.Read(2000ms);
    EXPECT_EQ(reply.Code(), "002003");
    EXPECT_EQ(reply.Response(), "System going off line - please try again later...");
    reply = client.Read(2000ms);
    EXPECT_EQ(reply.Code(), "002004");
    EXPECT_TRUE(client.ClosedByServer());
    // The session has to be over before the queues are checked, since it may still be clearing up
    // after the socket has closed.
    EXPECT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 0; }));
    // G2 has no outcome and nobody left to take it: it is off the queue (an approval arriving for it
    // later is reversed by its transaction thread).
    EXPECT_EQ(g_RequestQueue.GetCount(), 0);
    // G1 was declined and G2 never got an outcome, so neither leaves anything to reverse.
    EXPECT_EQ(g_ReversalQueue.GetCount(), 0);
}

TEST_F(ClientSessionTest, DeletingTheListenerAnnouncesItToEveryClientAndWaitsForThem) {
    PosClient one;
    PosClient two;
    LoginClient(one);
    ASSERT_TRUE(two.Login(m_port));
    // Both sessions must be counted first, so that the destructor really has two of them to end.
    ASSERT_TRUE(WaitFor([&] { return m_listener->GetConnectionCount() == 2; }));
    // Blocks until the sessions are over. If it returned earlier, a session could go on using a
    // listener that no longer exists.
    m_listener.reset();
    // By the time the destructor returned, both sessions have ended and said so.
    for (PosClient* client : {&one, &two}) {
        // 100 ms is plenty, because the messages were sent before the destructor returned.
        EXPECT_EQ(client->Read(100ms).Code(), "002003");
        EXPECT_EQ(client->Read(100ms).Code(), "002004");
        EXPECT_TRUE(client->ClosedByServer(100ms));
    }
}

// Runs the same loss twice, first with an approval and then with a decline. Only the approval has
// moved money that the client does not know about.
TEST_F(ClientSessionTest, AnApprovedReplyThatCannotBeDeliveredIsReversedOnceADeclinedOneIsNot) {
    for (const bool approved : {true, false}) {
        g_ReversalQueue.RemoveAll();
        PosClient client;
        LoginClient(client);
        const std::string trace = approved ? "U1" : "U2";
        ASSERT_TRUE(client.SendRequest(trace, Transaction("Sale")));
        ASSERT_EQ(client.Read().Response(), "Queued:045:000");
        CRequest sent;
        // Keeps a copy with the request's id, which is needed below when the request itself has
        // left the queue.
        ASSERT_TRUE(FindQueued(trace, sent));
        // Breaks the connection off, where Close in the drain test lets the reply count as
        // delivered. Here the sending has to fail.
        client.Reset();
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(WriteOutcome(trace, [&](CRequest& r) { GiveReply(r, approved); }));
        ASSERT_TRUE(WaitFor([] { return g_RequestQueue.GetCount() == 0; }, 2000ms));
        // The reversal may be added just after the request is purged. Without the pause the empty
        // queue expected for the decline would prove little.
        std::this_thread::sleep_for(100ms);
        CRequestList reversals;
        g_ReversalQueue.CopyAllTo(reversals);
        if (!approved) {
            EXPECT_TRUE(reversals.empty());
            continue;
        }
        // Fatal, because front() below is undefined on an empty list.
        ASSERT_EQ(reversals.size(), 1u);
        EXPECT_EQ(reversals.front().m_nTranCode, TRAN_REVERSAL);
        // The reversal is a request of its own and points back to the Sale through this id.
        EXPECT_EQ(reversals.front().m_strReverseRequestId, sent.m_strRequestId);
        const std::string log = Log();
        EXPECT_EQ(Count(log, "because UndeliverableToClient"), 1u);
    }
}
