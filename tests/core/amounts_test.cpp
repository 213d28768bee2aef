/*
 * Checks the rules for money and quantity texts with tables of input and expected result. The
 * validators judge the form of a text strictly, while the converters to cents and to normal form
 * accept much looser input and always give a result. Amounts in cents are signed 32-bit numbers,
 * so the tables include both ends of that range.
 */
#include "core/amounts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

// The '.' must be third from the end. The length limit is 9 characters, or 8 when there is a '-',
// and a '-' is accepted at any place, not just in front.
TEST(Amounts, IsValidAmountTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"1.00", true},        {"100", false},  // '.' missing
        {"999999.99", true},                    // 9 characters
        {"1999999.99", false},                  // 10 characters
        {"-9999.99", true},                     // 8 characters with '-'
        {"-99999.99", false},                   // 9 characters with '-'
        {"1.000", false},                       // '.' not third from the end
        {"1.0.0", false},                       // two '.'
        {"12", false},                          // too short
        {"", false},           {".00", true},   {"-1.00", true}, {"1-0.00", true},
        {"--.00", true},       {"-5.00", true}, {"1.0-", true},  // a '-' may stand after the decimals too
        {"10-0", false},                                         // no '.'
        {"+1.00", false},                                        // no other sign
        {" 1.00", false},                                        // no blank
        {"1,000.00", false},                                     // no thousands separator
        {"1a.00", false},      {"1.0C", false}, {"..00", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidAmount(c.text), c.valid) << '"' << c.text << '"';
}

// Same idea with three decimals, so the '.' is fourth from the end, and the limit is 7 characters
// with or without a '-'.
TEST(Amounts, IsValidQuantityTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"1.000", true},     {".000", true},  {"999.999", true},  // 7 characters
        {"9999.999", false},                                      // 8 characters
        {"-99.999", true},                                        // no extra limit for '-'
        {"--1.000", true},   {"1.00", false},                     // '.' not fourth from the end
        {"100", false},      {"1000", false}, {"1.0.00", false}, {"1.00a", false}, {"+1.000", false}, {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidQuantity(c.text), c.valid) << '"' << c.text << '"';
}

// A '-' or a 'C' makes the result negative wherever it stands among the digits: "1-0.00" reads as
// 10.00 and gives -1000. With a '.', missing decimals are filled up, so "1.5" is 150. Text without
// digits gives 0, and values beyond 32 bits stop at the nearest limit.
TEST(Amounts, AmountToCentsTable) {
    struct Case {
        std::string text;
        std::int32_t cents;
    };
    const Case cases[] = {
        {"", 0},
        {" 12.34 ", 1234},
        {"-0.50", -50},
        {"12", 12},  // no '.': cents already
        {"150", 150},
        {"1.5", 150},
        {"1.567", 156},  // cut, not rounded
        {"2C", -2},
        {"C2.00", -200},
        {"+3.00", 300},
        {"1-0.00", -1000},
        {"--.00", 0},
        {"1.", 100},
        {".5", 50},
        {"12.34abc", 1234},
        {"abc", 0},
        {"-abc", 0},
        {"99999999999.99", std::numeric_limits<std::int32_t>::max()},
        {"-99999999999.99", std::numeric_limits<std::int32_t>::min()},
        {"99999999999999999999999", std::numeric_limits<std::int32_t>::max()},
        {"21474836.47", 2147483647},
        {"-21474836.48", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(AmountToCents(c.text), c.cents) << '"' << c.text << '"';
}

// Without a '.' the last two digits become the decimals, so "12345" is "123.45" and "5" is padded
// to "0.05". Leading zeros survive, as "0001" gives "00.01", so the result is not the same as
// going through cents and back. A 'C' at the end turns into a '-' in front.
TEST(Amounts, NormalizeAmountTable) {
    struct Case {
        std::string text;
        std::string amount;
    };
    const Case cases[] = {
        {"0", "0.00"},        {"", "0.00"},      {"12345", "123.45"}, {"1000", "10.00"}, {"5", "0.05"},
        {"10.5", "10.50"},    {"0001", "00.01"}, {"-150", "-1.50"},   {"150C", "-1.50"}, {"1.567", "1.56"},
        {" 12.34 ", "12.34"}, {"+7", "0.07"},    {".5", "0.50"},      {"-", "-0.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeAmount(c.text), c.amount) << '"' << c.text << '"';
}

// The sign has to be kept apart from the units: -7 has 0 units, and the minus must still appear.
// The smallest value is in the table because its positive counterpart does not fit into 32 bits.
TEST(Amounts, CentsToAmountTable) {
    struct Case {
        std::int32_t cents;
        std::string amount;
    };
    const Case cases[] = {
        {-7, "-0.07"},
        {0, "0.00"},
        {5, "0.05"},
        {12345, "123.45"},
        {-100, "-1.00"},
        {std::numeric_limits<std::int32_t>::max(), "21474836.47"},
        {std::numeric_limits<std::int32_t>::min(), "-21474836.48"},
    };
    for (const auto& c : cases) EXPECT_EQ(CentsToAmount(c.cents), c.amount) << c.cents;
}
