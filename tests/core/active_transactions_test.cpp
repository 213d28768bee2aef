/*
 * Checks how the list of active transactions hands out ids, takes them back and counts the ones
 * still held. A list refers to a shutdown event, and while that is set no new id is given.
 */
#include "core/active_transactions.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

TEST(ActiveTransactionList, IdsCountUpAndWrapToOne) {
    platform::Event shutdown(platform::Event::ResetMode::Manual);
    CActiveTransactionList list(shutdown);
    EXPECT_EQ(list.Register(), 1u);
    EXPECT_TRUE(list.Release(1));
    // Releasing at once keeps the list empty while the counter runs up to 999999, the last id
    // before it starts again at 1.
    for (std::uint32_t id = 2; id <= 999999; ++id) list.Release(list.Register());
    EXPECT_EQ(list.Register(), 1u);
    EXPECT_EQ(list.GetCount(), 1);
}

TEST(ActiveTransactionList, NoIdWhileShuttingDown) {
    platform::Event shutdown(platform::Event::ResetMode::Manual);
    CActiveTransactionList list(shutdown);
    EXPECT_EQ(list.Register(), 1u);
    shutdown.Set();
    EXPECT_EQ(list.Register(), 0u);
    EXPECT_EQ(list.GetCount(), 1);
    shutdown.Reset();
    // The refused call used up no number, so the next id is 2 and not 3.
    EXPECT_EQ(list.Register(), 2u);
}

TEST(ActiveTransactionList, ReleaseAndClear) {
    platform::Event shutdown(platform::Event::ResetMode::Manual);
    CActiveTransactionList list(shutdown);
    list.Register();
    list.Register();
    EXPECT_FALSE(list.Release(7));
    EXPECT_TRUE(list.Release(2));
    EXPECT_FALSE(list.Release(2));
    EXPECT_EQ(list.GetCount(), 1);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // Clear empties the list but does not restart the numbering.
    EXPECT_EQ(list.Register(), 3u);
}

TEST(ActiveTransactionList, ThreadsGetDistinctIds) {
    platform::Event shutdown(platform::Event::ResetMode::Manual);
    CActiveTransactionList list(shutdown);
    std::vector<std::vector<std::uint32_t>> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Each thread fills its own inner vector, so the pushes need no lock.
            for (int i = 0; i < 1000; ++i) got[t].push_back(list.Register());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::uint32_t> ids;
    for (const auto& g : got) ids.insert(g.begin(), g.end());
    // The set drops duplicates, so 8 times 1000 ids remain only if no two are equal.
    EXPECT_EQ(ids.size(), 8000u);
    EXPECT_EQ(list.GetCount(), 8000);
}
