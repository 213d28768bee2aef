/*
 * Pins the edge cases of the text helpers: substrings at positions outside the text, splitting
 * into fields numbered from 1, and padding with zeros.
 */
#include "core/text_fields.h"

#include <gtest/gtest.h>

TEST(TextFields, MidFromAndMidRangeAtTheEdges) {
    struct Case {
        std::string text;
        long start;
        long count;
        std::string from, range;
    };
    // count < 0 means: only MidFrom is checked.
    const Case cases[] = {
        {"abc", 1, -1, "bc", ""},       {"abc", 3, -1, "", ""},           {"abc", 10, -1, "", ""},
        {"abc", -1, -1, "abc", ""},     {"abcdef", 4, 10, "ef", "ef"},    {"abcdef", 6, 1, "", ""},
        {"abcdef", 0, 0, "abcdef", ""}, {"abcdef", 1, 3, "bcdef", "bcd"}, {"abcdef", -2, 2, "abcdef", "ab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MidFrom(c.text, c.start), c.from) << c.text << " from " << c.start;
        if (c.count >= 0) {
            EXPECT_EQ(MidRange(c.text, c.start, c.count), c.range) << c.text << " " << c.start;
        }
    }
    // Checked apart because a negative count in the table means that MidRange is skipped.
    EXPECT_EQ(MidRange("abcdef", 2, -1), "");
}

TEST(TextFields, SplitFieldsKeepsInnerEmptyFieldsAndDropsTrailingOne) {
    CFieldMap f;
    // A separator ends a field, so the last one opens no fifth field, while the two in a row
    // enclose an empty third.
    ASSERT_TRUE(SplitFields(';', "1;a;;b;", f));
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(GetField(f, 1), "1");
    EXPECT_EQ(GetField(f, 2), "a");
    EXPECT_EQ(GetField(f, 3), "");
    EXPECT_EQ(GetField(f, 4), "b");
    EXPECT_EQ(f.count(5), 0u);

    ASSERT_TRUE(SplitFields(';', ";", f));
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(GetField(f, 1), "");

    ASSERT_TRUE(SplitFields(';', ";x", f));
    EXPECT_EQ(GetField(f, 1), "");
    EXPECT_EQ(GetField(f, 2), "x");

    // The old entry shows that a failed split also empties the map.
    f[7] = "stale";
    EXPECT_FALSE(SplitFields(';', "", f));
    EXPECT_TRUE(f.empty());
}

TEST(TextFields, GetFieldOutsideTheFieldsIsEmpty) {
    CFieldMap f;
    SplitFields('|', "a|b", f);
    EXPECT_EQ(GetField(f, 0), "");
    EXPECT_EQ(GetField(f, -3), "");
    EXPECT_EQ(GetField(f, 3), "");
}

TEST(TextFields, ZeroPaddingPadsCutsAndZeroesNonNumbers) {
    EXPECT_EQ(FormatZeroPadded(42, 6), "000042");
    // Too long a number loses its leading digits, so 1234567 becomes 234567.
    EXPECT_EQ(FormatZeroPadded(1234567, 6), "234567");
    EXPECT_EQ(FormatZeroPadded(0, 6), "000000");
    // The sign is padded like any other character.
    EXPECT_EQ(FormatZeroPadded(-5, 4), "00-5");
    EXPECT_EQ(ZeroPad("abc", 4), "0000");
    EXPECT_EQ(ZeroPad("7", 0), "");
    EXPECT_EQ(ZeroPad("  12x", 6), "0  12x");  // a leading number keeps the text as it is
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int.
    EXPECT_EQ(FormatInt(-2147483647 - 1), "-2147483648");
}
