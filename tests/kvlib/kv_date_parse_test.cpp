/*
 * Runs date texts through kvDate::Parse under numbered format types and compares the outcome,
 * either the resulting parts or the exception message, with a literal string. Parsed folds both
 * outcomes into one string, so a single table can hold accepted and refused inputs side by side.
 * The fixture fixes TZ around each test, because the round trip formats dates with zone names and
 * parses them again. Separate tests cover the minimum length, the date left behind by a failed
 * parse, and the text constructor.
 */
#include "kvlib/kv_date.h"

#include "kvlib/kv_exception.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// Pins the local time zone for the test and puts the previous one back, so that the zone names the
// formatting writes are known.
class KvDateParse : public ::testing::Test {
protected:
    // getenv returns a pointer into the environment that setenv may invalidate, so the old value
    // is copied into m_Previous before TZ is overwritten. EST5 is a POSIX zone five hours behind
    // UTC with no daylight saving rule, so its name is EST on every date.
    void SetUp() override {
        if (const char* previous = std::getenv("TZ")) m_Previous = previous;
        setenv("TZ", "EST5", 1);
        tzset();
    }
    void TearDown() override {
        if (m_Previous) setenv("TZ", m_Previous->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // Empty when TZ did not exist, which differs from TZ set to an empty text; TearDown then
    // removes the variable instead of setting it.
    std::optional<std::string> m_Previous;
};

// The widths are minimums: a year of 65535 prints five digits, a month of 1 prints as 01. Seven
// 16-bit fields of at most five digits plus six separators need 41 characters, so the buffer of 64
// holds invalid parts too.
std::string PartsText(const kvDateParts& p) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", p.m_Year, p.m_Month, p.m_Day, p.m_Hour,
                  p.m_Minute, p.m_Second, p.m_Millisecond);
    return text;
}

// The parts the text gives as that type, or "throws: " and the message.
std::string Parsed(const std::string& text, unsigned type) {
    try {
        kvDate date;
        date.Parse(kvString(text), type);
        kvDateParts parts;
        date.GetParts(parts);
        return PartsText(parts);
    } catch (const kvException& failure) {
        return "throws: " + failure.m_Message;
    }
}

struct ParseCase {
    const char* text;
    // The number passed to Parse: 0 asks it to detect the format, 1 to 35 name one, and the table
    // expects 36 to be refused as unknown.
    unsigned type;
    const char* expected;  // parts as PartsText writes them, or "throws: " and the message
};

// Some rows pin results that are easy to change by accident. Digits after the ISO second are read
// as a count of milliseconds, not a decimal fraction, so .00012 gives 012. With type 0, 01/05/2024
// is 5 January, but 13/05/2024 is 13 May because 13 cannot be a month. A month of 65537 is
// reported as 65535; cut to 16 bits it would become 1 and pass as January. A year above 65535
// becomes 0 and fails the year check.
const std::vector<ParseCase> kCases = {
    // Type 0 finds the type.
    {"20240105", 0, "2024-01-05 00:00:00.000"},
    {"2024-01-05T13:45:07", 0, "2024-01-05 13:45:07.000"},
    {"01/05/2024", 0, "2024-01-05 00:00:00.000"},
    {"13/05/2024", 0, "2024-05-13 00:00:00.000"},
    {"Jan 5 2024", 0, "throws: Year cannot be zero."},
    {"Jan 5 2024", 25, "2024-01-05 00:00:00.000"},
    {"Friday January 05 2024", 0, "2024-01-05 00:00:00.000"},

    // Type 1: ISO 8601.
    {"2024-01-05T13:45:07.123", 1, "2024-01-05 13:45:07.123"},
    {"20240105T134507", 1, "2024-01-05 13:45:07.000"},
    {"20240105T134507.00012", 1, "2024-01-05 13:45:07.012"},
    {"2024-01-05T13:45:07.5", 1,
     "throws: Date string does not conform to ISO8601 standard: \"2024-01-05T13:45:07.5\"."},
    {"2024-01-05t13:45:07", 1, "throws: Date string does not conform to ISO8601 standard: \"2024-01-05t13:45:07\"."},
    {"2024-01-05", 1, "2024-01-05 00:00:00.000"},
    {"2024.01.05", 1, "2024-01-05 00:00:00.000"},
    {"2024-01/05", 1, "throws: Date string does not conform to ISO8601 standard: \"2024-01/05\"."},
    {"2024-01-05T13-45-07", 1, "2024-01-05 13:45:07.000"},
    {"2024-01-05T13:45-07", 1, "throws: Date string does not conform to ISO8601 standard: \"2024-01-05T13:45-07\"."},
    {"2024-01-05 T 13:45:07", 1,
     "throws: Date string does not conform to ISO8601 standard: \"2024-01-05 T 13:45:07\"."},
    {"2024T0105", 1, "throws: Date string does not conform to ISO8601 standard: \"2024T0105\"."},
    {"2024-13-05", 1, "throws: Invalid month: 13, valid months: 1 through 12."},
    {"2024-01-05T13:45:07.-12", 1, "throws: Invalid millisecond: 65535, valid milliseconds: 0 through 999."},

    // Types 2 to 17, separated.
    {"01/05/2024 01:45:07 pm", 2, "2024-01-05 13:45:07.000"},
    {"01/05/2024 12:00:00 am", 2, "2024-01-05 00:00:00.000"},
    {"01/05/2024 12:30:00 pm", 2, "2024-01-05 12:30:00.000"},
    {"01/05/2024 01:45:07 PM", 2, "2024-01-05 13:45:07.000"},
    {"01/05/2024 01:45:07pm", 2, "2024-01-05 13:45:07.000"},
    {"01/05/2024 01:45:07\xC3pm", 2, "2024-01-05 13:45:07.000"},
    {"01/05/2024 01:45:07pam", 2,
     "throws: Date/Time string contains an unknown component at the end of the string: \"01/05/2024 01:45:07pam\"."},
    {"01/05/2024 01:45:07:5pm", 2,
     "throws: Date/Time string contains an unknown component at the end of the string: \"01/05/2024 01:45:07:5pm\"."},
    {"01/05/2024 01:45 pm", 3, "2024-01-05 01:45:00.000"},
    {"01/05/2024 01:45:07 pm", 4, "2024-01-05 13:45:07.000"},
    {"01/05/2024", 2, "throws: Date/Time string contains too few formatting characters: \"01/05/2024\""},
    {"01/05/2024 1:2:3:4", 2,
     "throws: Date/Time string contains too many formatting characters: \"01/05/2024 1:2:3:4\""},
    {"01/05/2024 ", 5, "throws: Date/Time string contains too many formatting characters: \"01/05/2024 \""},
    {"01/052024", 5, "throws: Date/Time string contains too few formatting characters: \"01/052024\""},
    {"1.5.2024", 5, "2024-01-05 00:00:00.000"},
    {"2024-01-05 13:45:07", 6, "2024-01-05 13:45:07.000"},
    {"2024-05-01 13:45", 11, "2024-01-05 13:45:00.000"},
    {"05.01.2024 13", 16, "2024-01-05 13:00:00.000"},
    {"05.01.2024", 17, "2024-01-05 00:00:00.000"},
    {"2024/02/30", 9, "throws: Invalid day: 30, valid days in Feb: 1 through 29."},
    {"65537/5/2024", 5, "throws: Invalid month: 65535, valid months: 1 through 12."},
    // A year too large for its field is no year; the largest one the field holds is one.
    {"01/05/70000", 5, "throws: Year cannot be zero."},
    {"01/05/65536", 5, "throws: Year cannot be zero."},
    {"01/05/65535", 5, "65535-01-05 00:00:00.000"},
    {"70000/01/05 13:45:07", 6, "throws: Year cannot be zero."},
    {"Jan 5 70000", 25, "throws: Year cannot be zero."},
    {"Fri, Jan 5, 99999", 29, "throws: Year cannot be zero."},
    {"Fri Jan 05 13:45:07 EST 70000", 30, "throws: Year cannot be zero."},

    // Types 2 to 17, compact.
    {"20240105134507", 6, "2024-01-05 13:45:07.000"},
    {"202401051345", 6, "throws: Date/Time string too short: \"202401051345\"."},
    {"202401051345071", 6, "throws: Date/Time string too long: \"202401051345071\"."},
    {"2024010512", 9, "2024-01-05 00:00:00.000"},
    {"01052024134507", 2, "2024-01-05 13:45:07.000"},
    {"01052024134507", 3, "2024-01-05 13:45:00.000"},
    {"01052024134507", 4, "2024-01-05 13:00:00.000"},
    {"20240501", 13, "2024-01-05 00:00:00.000"},
    {"05012024", 17, "2024-01-05 00:00:00.000"},

    // Types 18 to 25: month name first.
    {"Jan 5 2024 13:45:07 EST", 18, "2024-01-05 13:45:07.000"},
    {"JANUARY  5 2024 13:45", 20, "2024-01-05 13:45:00.000"},
    {"1 5 2024 13", 23, "2024-01-05 13:00:00.000"},
    {"Jan 5 2024 13::07", 19, "2024-01-05 13:00:07.000"},
    {"Jan 2024", 25,
     "throws: Dates of this format must contain at least three parts. Only 2 parts were found in: \"Jan 2024\"."},
    {"Jan 5 2024 13:45:07 EST x", 18,
     "throws: Dates of this format must contain at least three parts and no more than five. 6 parts were found in: "
     "\"Jan 5 2024 13:45:07 EST x\"."},
    {"13 5 2024", 25, "throws: Invalid month name: \"13\"."},

    // Types 26 to 29 and 31 to 34: weekday first.
    {"Fri, Jan 5, 2024", 29, "2024-01-05 00:00:00.000"},
    {"Friday January 05 2024", 29, "2024-01-05 00:00:00.000"},
    {"Fri, Sept 5, 2024", 29, "throws: Invalid month name: \"Sept\"."},
    {"Fri, Jan 5, 2024 13:45:07", 26, "2024-01-05 13:45:07.000"},
    {"Friday, January 5, 2024 13:45", 32, "2024-01-05 13:45:00.000"},
    {"Fri, Jan 5, 2024", 26,
     "throws: Dates of this format must contain at least three parts. Only 4 parts were found in: \"Fri, Jan 5, "
     "2024\"."},

    // Types 30 and 35: the time before the zone and the year.
    {"Fri Jan 5 13:45:7 EST 2024", 30, "throws: Date string too short: \"Fri Jan 5 13:45:7 EST 2024\"."},
    {"Fri Jan 05 13:45:7 EST 2024", 30, "2024-01-05 13:45:07.000"},
    {"Friday January 5 13:45:7 EST 2024", 35, "2024-01-05 13:45:07.000"},
    {"Fri Jan 05 13:45:07 EST 2024 x", 30,
     "throws: Dates of this format must contain six parts. 7 parts were found in: \"Fri Jan 05 13:45:07 EST 2024 "
     "x\"."},
    {"Fri Jan 05 13:45 EST     2024", 30,
     "throws: Dates of this format must contain three time parts. 2 time parts were found in: \"Fri Jan 05 13:45 "
     "EST     2024\"."},

    // The common checks come first, in this order.
    {"2024105", 1, "throws: Date string too short: \"2024105\"."},
    {"2024105", 36, "throws: Date string too short: \"2024105\"."},
    {"20240105", 36, "throws: Unknown date format type."},
};

TEST_F(KvDateParse, EachCaseOfTheTable) {
    for (const ParseCase& c : kCases) EXPECT_EQ(Parsed(c.text, c.type), c.expected) << c.text << " as " << c.type;
}

TEST_F(KvDateParse, SevenCharactersAreTooShortForEveryType) {
    // The text has two slashes and three numbers, so without the length rule it would look like a
    // month/day/year date. The length check has to win before a format is tried.
    for (unsigned type = 0; type <= 35; ++type)
        EXPECT_EQ(Parsed("1/5/202", type), "throws: Date string too short: \"1/5/202\".") << type;
}

TEST_F(KvDateParse, AFailedParseLeavesTheDateUnset) {
    kvDate date(2024, 1, 5, 13);
    // Confirms that the date is set first; otherwise the zero expected after the failed parse
    // would prove nothing.
    ASSERT_GT(date.GetValue(), 0.0);
    try {
        date.Parse(kvString("13/13/2024"), 5);
        ADD_FAILURE() << "nothing thrown";
    } catch (const kvException& failure) {
        EXPECT_EQ(failure.m_Message, "Invalid month: 13, valid months: 1 through 12.");
    }
    EXPECT_EQ(date.GetValue(), 0.0);

    // The date was cleared above, so it is set again before the second failure, which comes by way
    // of format detection: this text parses as type 25 but not as type 0.
    date = kvDate(2024, 1, 5);
    EXPECT_THROW(date.Parse(kvString("Jan 5 2024"), 0), kvException);
    EXPECT_EQ(date.GetValue(), 0.0);
}

TEST_F(KvDateParse, TheTextConstructorParsesOrThrows) {
    const kvDate date(kvString("2024-01-05T13:45:07.123"), 0);
    // Both sides are doubles compared for exact equality, so the text route and the parts route
    // have to produce the same value down to the last bit.
    EXPECT_EQ(date.GetValue(), kvDate(2024, 1, 5, 13, 45, 7, 123).GetValue());
    EXPECT_THROW(kvDate(kvString("20240105"), -1), kvException) << "a negative type is a large unsigned one";
    try {
        const kvDate refused(kvString("20240105"), 99);
        ADD_FAILURE() << "nothing thrown";
    } catch (const kvException& failure) {
        EXPECT_EQ(failure.m_Message, "Unknown date format type.");
    }
}

// Each type reads back what the formatting writes in it (24-hour clock, leading zeros), to the time
// precision the type names; the weekday-first and month-first types carry no millisecond.
TEST_F(KvDateParse, TheFormatsReadBackToTheirPrecision) {
    // The fields are chosen to expose mix-ups: 25 cannot be a month, so swapped day and month
    // fail, and hour 13 shows whether the 24-hour clock survives the round trip.
    const kvDate written(2024, 11, 25, 13, 45, 17, 123);  // a Monday
    for (unsigned type = 1; type <= 35; ++type) {
        int timeFields = 3;  // hour, minute, second
        // The precision falls by one field per type and starts again after four: type 2 keeps
        // three time fields, 3 keeps two, 4 only the hour, 5 none, and type 6 is back at three.
        if (type >= 2 && type <= 17) timeFields = 3 - static_cast<int>((type - 2) % 4);
        // These types come in pairs of equal precision: 18 and 19 have three time fields, 20 and
        // 21 two, 24 and 25 none.
        if (type >= 18 && type <= 25) timeFields = 3 - static_cast<int>((type - 18) / 2);
        // The period is five because type 30 sits between the two runs: 31 gives (31 - 26) % 5 = 0
        // and so three fields, 34 gives 3 and so none. Types 30 and 35 skip the branch and keep
        // the initial three.
        if ((type >= 26 && type <= 29) || (type >= 31 && type <= 34))
            timeFields = 3 - static_cast<int>((type - 26) % 5);
        const kvString text = written.FormatDateTime(type, true, '/', ':', " ", true, true);
        kvDateParts expected{2024, 11, 25, 0, 0, 0, 0};
        // Fields below the type's precision stay 0, since the text carries nothing to read them
        // from.
        if (timeFields >= 1) expected.m_Hour = 13;
        if (timeFields >= 2) expected.m_Minute = 45;
        if (timeFields >= 3) expected.m_Second = 17;
        if (type == 1) expected.m_Millisecond = 123;
        EXPECT_EQ(Parsed(text, type), PartsText(expected)) << text << " as " << type;
    }
}

}  // namespace
