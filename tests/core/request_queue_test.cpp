/*
 * Drives the request queue through its public calls and compares the numbers, copies and counts
 * that come back. Add writes the sequence number and request id into the caller's object, and the
 * tests use that number as the key for later find, update, take and remove calls. The queue hands
 * out copies, so a change to the caller's object reaches it only through UpdateBySequence. The
 * wrap and timing tests avoid long runs by setting the last number through a subclass or by
 * passing in a tick function that the test controls.
 */
#include "core/request_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <set>
#include <thread>

namespace {

// A queue whose numbering can be moved close to its wrap.
class TestQueue : public CRequestQueue {
public:
    using CRequestQueue::CRequestQueue;
    // The member holds the last number given out, not the next one: after setting 999998, the next
    // Add gives 999999.
    void SetLastSequence(std::uint32_t n) { m_nSequence = n; }
};

CRequest Named(const std::string& client) {
    CRequest r;
    r.m_strClientName = client;
    r.m_nStatus = REQ_NEW;
    return r;
}

std::vector<std::int32_t> Sequences(const CRequestList& list) {
    std::vector<std::int32_t> out;
    for (const auto& r : list) out.push_back(r.m_nSequence);
    return out;
}

}  // namespace

TEST(RequestQueue, AddGivesSequenceAndRequestId) {
    CRequestQueue q;
    CRequest r = Named("a");
    q.Add(r);
    EXPECT_EQ(r.m_nSequence, 1);
    // The id is 20 characters: a 14-digit prefix starting with 20, then the sequence padded to six
    // digits. Later tests read the number back with substr(14).
    EXPECT_TRUE(std::regex_match(r.m_strRequestId, std::regex("20[0-9]{12}000001"))) << r.m_strRequestId;
    CRequest copy;
    ASSERT_TRUE(q.FindBySequence(1, copy));
    EXPECT_EQ(copy.m_strRequestId, r.m_strRequestId);
    EXPECT_EQ(copy.m_strClientName, "a");
    EXPECT_EQ(q.GetCount(), 1);
}

TEST(RequestQueue, NumberingWrapsToOneAndSkipsNumbersStillQueued) {
    TestQueue q;
    CRequest first = Named("first"), second = Named("second");
    q.Add(first);   // 1
    q.Add(second);  // 2
    q.SetLastSequence(999998);
    CRequest r = Named("x");
    q.Add(r);
    EXPECT_EQ(r.m_nSequence, 999999);
    EXPECT_EQ(r.m_strRequestId.substr(14), "999999");
    // Adding the same object again overwrites its number and id, while the queue keeps its own
    // entry for 999999.
    q.Add(r);
    EXPECT_EQ(r.m_nSequence, 3) << "1 and 2 are still queued";
    // Only 1 is freed and 2 stays queued, so with the last number at 999999 the first candidate
    // after the wrap, 1, is accepted.
    q.RemoveBySequence(1);
    q.SetLastSequence(999999);
    q.Add(r);
    EXPECT_EQ(r.m_nSequence, 1);
    EXPECT_EQ(r.m_strRequestId.substr(14), "000001");
}

TEST(RequestQueue, CopyBySequencesKeepsQueueOrder) {
    CRequestQueue q;
    for (const char* name : {"a", "b", "c", "d"}) {
        CRequest r = Named(name);
        q.Add(r);
    }
    CRequestList out;
    // The leftover entry shows that the output list is replaced, not appended to, even when no
    // numbers are asked for.
    out.push_back(Named("stale"));
    q.CopyBySequences({}, out);
    EXPECT_TRUE(out.empty());
    q.CopyBySequences({4, 2}, out);
    EXPECT_EQ(Sequences(out), (std::vector<std::int32_t>{2, 4}));
    // 77 was never given out; it is skipped, and the numbers that exist are still copied.
    q.CopyBySequences({3, 77, 1}, out);
    EXPECT_EQ(Sequences(out), (std::vector<std::int32_t>{1, 3}));
    // A number asked for twice yields two copies, so the numbers are not treated as a set.
    q.CopyBySequences({2, 2}, out);
    EXPECT_EQ(Sequences(out), (std::vector<std::int32_t>{2, 2}));
    q.CopyAllTo(out);
    EXPECT_EQ(Sequences(out), (std::vector<std::int32_t>{1, 2, 3, 4}));
}

TEST(RequestQueue, CopyNewToTakesOnlyNewRequestsInQueueOrder) {
    CRequestQueue q;
    const std::int32_t statuses[] = {REQ_NEW, REQ_IN_PROGRESS, REQ_NEW, REQ_REPLY_RECEIVED, REQ_DONE, REQ_NEW};
    for (const std::int32_t status : statuses) {
        CRequest r = Named("lane");
        // Add comes first because the update needs the number it writes into r. The requests left
        // as REQ_NEW are the first, third and sixth.
        q.Add(r);
        r.m_nStatus = status;
        ASSERT_TRUE(q.UpdateBySequence(r.m_nSequence, r));
    }
    CRequestList out;
    out.push_back(Named("stale"));
    q.CopyNewTo(out);
    EXPECT_EQ(Sequences(out), (std::vector<std::int32_t>{1, 3, 6}));
    for (const CRequest& r : out) EXPECT_EQ(r.m_nStatus, REQ_NEW);
    q.RemoveAll();
    q.CopyNewTo(out);
    EXPECT_TRUE(out.empty());
}

TEST(RequestQueue, UpdateTakeRemoveAndPopWorkOnCopies) {
    CRequestQueue q;
    CRequest a = Named("a"), b = Named("b");
    q.Add(a);
    q.Add(b);
    CRequest changed = a;
    changed.m_nStatus = REQ_REPLY_RECEIVED;
    changed.m_strHostReply = "<reply/>";
    EXPECT_TRUE(q.UpdateBySequence(a.m_nSequence, changed));
    // This edit comes after the update, so the lookup below must still find "<reply/>"; otherwise
    // the queue would be sharing the caller's object.
    changed.m_strHostReply = "changed after the update";
    CRequest found;
    ASSERT_TRUE(q.FindBySequence(a.m_nSequence, found));
    EXPECT_EQ(found.m_nStatus, REQ_REPLY_RECEIVED);
    EXPECT_EQ(found.m_strHostReply, "<reply/>");

    CRequest taken;
    ASSERT_TRUE(q.TakeBySequence(a.m_nSequence, taken));
    EXPECT_EQ(taken.m_strHostReply, "<reply/>") << "what the queue held when it was taken";
    // Taking also removes, so a second take, a remove and an update with the same number must all
    // report false.
    EXPECT_FALSE(q.TakeBySequence(a.m_nSequence, taken));
    EXPECT_FALSE(q.RemoveBySequence(a.m_nSequence));
    EXPECT_FALSE(q.UpdateBySequence(a.m_nSequence, changed));
    EXPECT_EQ(q.GetCount(), 1);
    CRequestList all;
    q.CopyAllTo(all);
    EXPECT_EQ(all.size(), 1u);

    CRequest popped;
    EXPECT_TRUE(q.PopFront(popped));
    EXPECT_EQ(popped.m_strClientName, "b");
    EXPECT_FALSE(q.PopFront(popped));
    EXPECT_EQ(q.GetCount(), 0);
}

TEST(RequestQueue, RemoveAllKeepsTheNumbering) {
    CRequestQueue q;
    CRequest r = Named("a");
    q.Add(r);
    q.Add(r);
    q.RemoveAll();
    EXPECT_EQ(q.GetCount(), 0);
    q.Add(r);
    EXPECT_EQ(r.m_nSequence, 3);
}

TEST(RequestQueue, MillisecondsSinceLastAddFollowTheTickCounter) {
    // The lambda captures this variable by reference, so changing it moves the queue's clock.
    // Before the first Add, the queue counts from 30000 ticks before its construction, here 70000.
    std::uint32_t tick = 100000;
    CRequestQueue q([&] { return tick; });
    EXPECT_EQ(q.GetMsSinceLastAdd(), 30000u);
    tick += 5;
    EXPECT_EQ(q.GetMsSinceLastAdd(), 30005u);
    CRequest r;
    q.Add(r);
    tick += 250;
    EXPECT_EQ(q.GetMsSinceLastAdd(), 250u);

    std::uint32_t early = 10000;
    CRequestQueue young([&] { return early; });
    EXPECT_EQ(young.GetMsSinceLastAdd(), 10000u) << "a system up for less than 30 s starts at tick 0";

    struct Case {
        std::uint32_t last, now, expected;
    };
    // When the counter has wrapped, the expected value is the distance from last to 0xFFFFFFFF
    // plus now: 15 + 16 = 31, or 0x1F, in the fourth case.
    const Case cases[] = {
        {0, 0, 0}, {10, 25, 15}, {0xFFFFFFF0u, 0xFFFFFFFFu, 15}, {0xFFFFFFF0u, 0x10u, 0x1Fu}, {1, 0, 0xFFFFFFFEu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CRequestQueue::TicksBetween(c.last, c.now), c.expected) << c.last << " " << c.now;
}

TEST(RequestQueue, ManyThreadsLoseAndDuplicateNothing) {
    CRequestQueue q;
    constexpr int kThreads = 8, kEach = 500;
    // The outer vector gets its full size before any thread starts, and each thread appends only
    // to its own inner vector, so no lock is needed here.
    std::vector<std::vector<std::int32_t>> given(kThreads);
    std::atomic<int> lost{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string me = "client" + std::to_string(t);
            for (int i = 0; i < kEach; ++i) {
                CRequest r = Named(me);
                r.m_strInvoiceNo = std::to_string(i);
                q.Add(r);
                given[t].push_back(r.m_nSequence);
                r.m_nStatus = REQ_DONE;
                if (!q.UpdateBySequence(r.m_nSequence, r)) ++lost;
                CRequestList mine;
                q.CopyBySequences({r.m_nSequence}, mine);
                if (mine.size() != 1 || mine.front().m_strClientName != me || mine.front().m_nStatus != REQ_DONE ||
                    mine.front().m_strInvoiceNo != std::to_string(i)) {
                    ++lost;
                }
                // Each thread removes its even rounds, 250 of 500, which leaves 2000 of the 4000
                // requests for the counts after the join.
                if (i % 2 == 0 && !q.RemoveBySequence(r.m_nSequence)) ++lost;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(lost, 0);
    std::set<std::int32_t> unique;
    // A set drops duplicates, so its size reaches 4000 only if no number was given out twice.
    for (const auto& g : given) unique.insert(g.begin(), g.end());
    EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(q.GetCount(), kThreads * kEach / 2);
    CRequestList all;
    q.CopyAllTo(all);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach / 2));
}
