/*
 * Pins the percentile rule, the latency summary built from it and the text of a load result, using
 * small inputs whose ranks can be worked out by hand.
 */
#include "tools/possim/possim.h"

#include <gtest/gtest.h>

#include <vector>

TEST(possimLoadStats, NearestRankPercentiles) {
    std::vector<double> values;
    for (int i = 1; i <= 100; ++i) values.push_back(i);
    EXPECT_EQ(possim::Percentile(values, 50), 50);
    EXPECT_EQ(possim::Percentile(values, 90), 90);
    EXPECT_EQ(possim::Percentile(values, 99), 99);
    EXPECT_EQ(possim::Percentile(values, 100), 100);
    // No values give 0 rather than an error. A single value answers every percentile, since the
    // rank is at least one: ceil(0.01) = 1.
    EXPECT_EQ(possim::Percentile({}, 50), 0);
    EXPECT_EQ(possim::Percentile({7}, 1), 7);
    EXPECT_EQ(possim::Percentile({1, 2, 3, 4}, 50), 2);     // rank ceil(2.0) = 2
    EXPECT_EQ(possim::Percentile({1, 2, 3, 4, 5}, 50), 3);  // rank ceil(2.5) = 3
}

TEST(possimLoadStats, SummaryOfUnsortedLatencies) {
    // The input is out of order on purpose, as ranks mean something only after sorting. With ten
    // samples p99 has rank ceil(9.9) = 10, which is the maximum.
    const possim::LatencyFigures figures = possim::SummarizeLatencies({9, 1, 5, 3, 7, 2, 8, 4, 6, 10});
    EXPECT_EQ(figures.samples, 10u);
    EXPECT_EQ(figures.p50Ms, 5);
    EXPECT_EQ(figures.p90Ms, 9);
    EXPECT_EQ(figures.p99Ms, 10);
    EXPECT_EQ(figures.maxMs, 10);
    const possim::LatencyFigures none = possim::SummarizeLatencies({});
    EXPECT_EQ(none.samples, 0u);
    EXPECT_EQ(none.maxMs, 0);
}

TEST(possimLoadStats, FormattedResultNamesEveryFigure) {
    possim::LoadResult result;
    result.lanesLoggedIn = 2;
    result.loginSeconds = 0.5;
    result.completed = 10;
    result.seconds = 2;
    result.transactionsPerSecond = 5;
    // Three samples put p50 at rank ceil(1.5) = 2 and p90 at ceil(2.7) = 3.
    result.latency = possim::SummarizeLatencies({1, 2, 3});
    result.outcomes["000000 Approved"] = 10;
    const std::string text = possim::FormatLoadResult(result);
    for (const char* part :
         {"lanes logged in: 2 in 0.500 s", "completed: 10  failed: 0  in 2.000 s", "throughput: 5.0 transactions/s",
          "p50 2.00", "p90 3.00", "p99 3.00", "max 3.00", "000000 Approved: 10"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
}
