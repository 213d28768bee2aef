/*
 * Checks the text a date object produces: numbered date and time layouts, month and weekday names,
 * zone names, strftime patterns and ISO 8601. Most tests format one fixed afternoon date, whose
 * differing day and month expose a swapped order and whose hour, 13, tells the two clocks apart.
 * The fixture pins the time zone before each test, since the layouts with a zone name depend on
 * it. Unset dates are expected to give empty text throughout.
 */
#include "kvlib/kv_date.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Pins the local time zone for one test and puts the previous one back. The rule is written out, so
// the zone does not depend on the machine's time-zone files.
class KvDateFormat : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (const char* previous = std::getenv("TZ")) m_Previous = previous;
        // Five hours behind UTC, with daylight time from the second Sunday of March to the first
        // Sunday of November.
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        // Makes the C library take up the changed variable; setenv alone does not promise that.
        tzset();
    }
    void TearDown() override {
        // A variable that was not set is removed again, not left as an empty string, which would
        // be a different setting.
        if (m_Previous) setenv("TZ", m_Previous->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    // Friday 5 January 2024, 13:45:07.123.
    const kvDate m_Date{2024, 1, 5, 13, 45, 7, 123};

private:
    // Empty when TZ was not set before the test.
    std::optional<std::string> m_Previous;
};

// One layout number with its expected text on each clock; the two texts are equal where the layout
// has no time or ignores the clock choice.
struct DateTypeCase {
    unsigned type;
    const char* twentyFourHour;
    const char* twelveHour;
};

}  // namespace

TEST_F(KvDateFormat, EveryDateTypeWithTheTwentyFourAndTwelveHourClocks) {
    // Types 2 and 14 differ only in order: 01/05 is month first, 05/01 day first. Types 30 and 35
    // stay on the 24-hour clock and print second 7 unpadded even with leading zeros requested.
    // Type 0 gives the time alone, and 36, past the last layout, gives nothing.
    const DateTypeCase cases[] = {
        {1, "2024-01-05T13:45:07.123", "2024-01-05T01:45:07.123 pm"},
        {2, "01/05/2024 13:45:07", "01/05/2024 01:45:07 pm"},
        {3, "01/05/2024 13:45", "01/05/2024 01:45 pm"},
        {4, "01/05/2024 13", "01/05/2024 01 pm"},
        {5, "01/05/2024", "01/05/2024"},
        {6, "2024/01/05 13:45:07", "2024/01/05 01:45:07 pm"},
        {7, "2024/01/05 13:45", "2024/01/05 01:45 pm"},
        {8, "2024/01/05 13", "2024/01/05 01 pm"},
        {9, "2024/01/05", "2024/01/05"},
        {10, "2024/05/01 13:45:07", "2024/05/01 01:45:07 pm"},
        {13, "2024/05/01", "2024/05/01"},
        {14, "05/01/2024 13:45:07", "05/01/2024 01:45:07 pm"},
        {16, "05/01/2024 13", "05/01/2024 01 pm"},
        {17, "05/01/2024", "05/01/2024"},
        {18, "Jan 5 2024 13:45:07 EST", "Jan 5 2024 01:45:07 pm EST"},
        {19, "Jan 5 2024 13:45:07", "Jan 5 2024 01:45:07 pm"},
        {20, "Jan 5 2024 13:45 EST", "Jan 5 2024 01:45 pm EST"},
        {21, "Jan 5 2024 13:45", "Jan 5 2024 01:45 pm"},
        {22, "Jan 5 2024 13 EST", "Jan 5 2024 01 pm EST"},
        {23, "Jan 5 2024 13", "Jan 5 2024 01 pm"},
        {24, "Jan 5 2024 EST", "Jan 5 2024 EST"},
        {25, "Jan 5 2024", "Jan 5 2024"},
        {26, "Fri, Jan 5, 2024 13:45:07", "Fri, Jan 5, 2024 01:45:07 pm"},
        {27, "Fri, Jan 5, 2024 13:45", "Fri, Jan 5, 2024 01:45 pm"},
        {28, "Fri, Jan 5, 2024 13", "Fri, Jan 5, 2024 01 pm"},
        {29, "Fri, Jan 5, 2024", "Fri, Jan 5, 2024"},
        {30, "Fri Jan 5 13:45:7 EST 2024", "Fri Jan 5 13:45:7 EST 2024"},
        {31, "Friday, January 5, 2024 13:45:07", "Friday, January 5, 2024 01:45:07 pm"},
        {33, "Friday, January 5, 2024 13", "Friday, January 5, 2024 01 pm"},
        {34, "Friday, January 5, 2024", "Friday, January 5, 2024"},
        {35, "Friday January 5 13:45:7 EST 2024", "Friday January 5 13:45:7 EST 2024"},
        {0, "13:45:07", "01:45:07 pm"},
        {36, "", ""},
    };
    for (const auto& c : cases) {
        // The second argument selects the 24-hour clock; the two final flags ask for leading
        // zeros.
        EXPECT_EQ(m_Date.FormatDateTime(c.type, true, '/', ':', " ", true, true), c.twentyFourHour) << c.type;
        EXPECT_EQ(m_Date.FormatDateTime(c.type, false, '/', ':', " ", true, true), c.twelveHour) << c.type;
    }
}

struct TimeTypeCase {
    unsigned type;
    const char* leadingZeros;
    const char* plain;
};

TEST_F(KvDateFormat, EveryTimeTypeWithAndWithoutLeadingZeros) {
    // Types 1 to 4 use the 12-hour clock and 5 to 8 the 24-hour clock, each group dropping one
    // more part from the end. Without leading zeros 01:45:07 becomes 1:45:7. Types outside 1 to 8
    // give empty text.
    const TimeTypeCase cases[] = {
        {1, "01:45:07.123 pm", "1:45:7.123 pm"},
        {2, "01:45:07 pm", "1:45:7 pm"},
        {3, "01:45 pm", "1:45 pm"},
        {4, "01 pm", "1 pm"},
        {5, "13:45:07.123", "13:45:7.123"},
        {6, "13:45:07", "13:45:7"},
        {7, "13:45", "13:45"},
        {8, "13", "13"},
        {0, "", ""},
        {9, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(m_Date.FormatTime(c.type, ':', true), c.leadingZeros) << c.type;
        EXPECT_EQ(m_Date.FormatTime(c.type, ':', false), c.plain) << c.type;
    }
    // Hour 0 must print as 12 am and hour 12 as 12 pm, the two places where hour modulo 12 would
    // give 0.
    const kvDate early(2024, 1, 5, 0, 30, 0, 5);
    EXPECT_EQ(early.FormatTime(4, ':', true), "12 am");
    // A zero separator is left out of the text, but the point before the milliseconds stays, and 5
    // ms is padded to 005.
    EXPECT_EQ(early.FormatTime(1, '\0', true), "123000.005 am") << "no separator, and 0 h on the 12-hour clock";
    EXPECT_EQ(kvDate(2024, 1, 5, 12, 30).FormatTime(4, ':', true), "12 pm");
    EXPECT_EQ(kvDate(2024, 1, 5, 11, 59).FormatTime(3, '.', false), "11.59 am");
}

TEST_F(KvDateFormat, DateOnlyFormsAndTheirEdges) {
    EXPECT_EQ(m_Date.FormatDate(5, '-', false), "1-5-2024");
    EXPECT_EQ(m_Date.FormatDate(2, '/', true), "01/05/2024134507") << "the time follows without separators";
    // Type 1 has a fixed form: it ignores both the slash and the request for no leading zeros.
    EXPECT_EQ(m_Date.FormatDate(1, '/', false), "2024-01-05T13:45:07.123");
    EXPECT_EQ(m_Date.FormatDate(9, '\0', true), "20240105");
    EXPECT_EQ(m_Date.FormatDate(40, '/', true), "");
    EXPECT_EQ(m_Date.ToText(), "2024-01-05T13:45:07.123");
    // Date type 6 already carries the full time, so time type 8, which alone prints only the hour,
    // does not shorten it to 13.
    EXPECT_EQ(m_Date.Format(6, 8, '.', '-', "T", false, false), "2024.1.5T13-45-7");
    // A null text between date and time counts as empty, so the day 5 runs straight into the hour
    // 13.
    EXPECT_EQ(m_Date.Format(6, 0, '.', '-', nullptr, false, false), "2024.1.513-45-7");
    // The year is padded to two digits, not four: 987 stays 987 and 7 becomes 07.
    EXPECT_EQ(kvDate(987, 3, 4).FormatDate(9, '/', true), "987/03/04");
    EXPECT_EQ(kvDate(7, 3, 4).FormatDate(9, '/', true), "07/03/04");

    const kvDate unset;
    // Runs past the last time type as well, so unknown types on an unset date are covered too.
    for (unsigned type = 0; type <= 36; ++type) {
        EXPECT_EQ(unset.FormatDateTime(type, true, '/', ':', " ", true, true), "") << type;
        EXPECT_EQ(unset.FormatTime(type, ':', true), "") << type;
    }
    EXPECT_EQ(unset.ToText(), "");
    EXPECT_EQ(unset.ToIso8601(), "");
    EXPECT_EQ(unset.FormatWithPattern("%Y"), "");
    EXPECT_EQ(unset.GetTimeZoneName(true), "");

    kvDate negative(2000, 1, 1);
    // Three million days is about 8,214 years, which puts the date well before year 1. It still
    // counts as set, so the result is zeros and not empty text.
    negative.SubtractDays(3000000);
    EXPECT_EQ(negative.FormatDate(9, '/', true), "00/00/00") << "formatted from all-zero parts";
}

TEST_F(KvDateFormat, MonthAndWeekdayNamesInTheirThreeKinds) {
    struct NameCase {
        kvString actual;
        const char* expected;
    };
    // Months run from 1 to 12 and weekdays from 1, Sunday, to 7; numbers outside give empty text.
    // Kinds 1, 2 and 3 are full, short and initial, and the unknown kind 7 falls back to the full
    // month name.
    const NameCase cases[] = {
        {kvDate::GetMonthName(1, kvDate::eFullName), "January"},
        {kvDate::GetMonthName(9, kvDate::eShortName), "Sep"},
        {kvDate::GetMonthName(5, kvDate::eInitial), "M"},
        {kvDate::GetMonthName(12, 7), "December"},
        {kvDate::GetMonthName(13, 1), ""},
        {kvDate::GetMonthName(0, 1), ""},
        {kvDate::GetWeekdayName(1, 1), "Sunday"},
        {kvDate::GetWeekdayName(4, 2), "Wed"},
        {kvDate::GetWeekdayName(7, 3), "S"},
        {kvDate::GetWeekdayName(0, 1), ""},
        {kvDate::GetWeekdayName(8, 1), ""},
        {m_Date.GetMonthNameText(1), "January"},
        {m_Date.GetDayName(2), "Fri"},
        {kvDate().GetMonthNameText(1), ""},
        {kvDate().GetDayName(1), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST_F(KvDateFormat, TheZoneNameIsTheLocalZonesAtThatDate) {
    EXPECT_EQ(m_Date.GetTimeZoneName(true), "EST");
    EXPECT_EQ(m_Date.GetTimeZoneName(false), "EST");
    // July falls inside the daylight period of the pinned rule, so the name follows the date and
    // not the day the test runs.
    EXPECT_EQ(kvDate(2024, 7, 5, 12).GetTimeZoneName(true), "EDT");
    EXPECT_EQ(kvDate(2024, 7, 5, 12).FormatDate(24, '/', true), "Jul 5 2024 EDT");
}

TEST_F(KvDateFormat, StrftimePatternsSeeTheDatesPartsInTheNeutralLocale) {
    EXPECT_EQ(m_Date.FormatWithPattern("%Y-%m-%d %H:%M:%S %A %B %j %a %Z"),
              "2024-01-05 13:45:07 Friday January 005 Fri EST");
    // strftime returns 0 both for an empty result and for a buffer that is too small, so an empty
    // pattern is an edge case of its own.
    EXPECT_EQ(m_Date.FormatWithPattern(""), "");
    // 2024 is a leap year, so its last day is number 366. %w counts from Sunday as 0, making
    // Tuesday 2, whereas the weekday names above count from 1.
    EXPECT_EQ(kvDate(2024, 12, 31).FormatWithPattern("%j %w"), "366 2");
    const std::string longPattern(3000, 'x');
    EXPECT_EQ(m_Date.FormatWithPattern(kvString(longPattern)), longPattern) << "the buffer follows the pattern";
}

TEST_F(KvDateFormat, Iso8601AndTheStringClassesFormsOfADate) {
    const kvSecureString iso = m_Date.ToIso8601();
    EXPECT_EQ(iso, "2024-01-05T13:45:07.123");
    // Time parts not given to the constructor are zero and are still printed.
    EXPECT_EQ(kvDate(2024, 1, 5).ToIso8601(), "2024-01-05T00:00:00.000");
    EXPECT_EQ(kvDate(987, 1, 5).ToIso8601(), "987-01-05T00:00:00.000");
    EXPECT_EQ(kvString(m_Date), "2024-01-05T13:45:07.123");
    kvString text("at ");
    text += m_Date;
    EXPECT_EQ(text, "at 2024-01-05T13:45:07.123");
    // An unset date has empty text, so appending it leaves the string as it was.
    text += kvDate();
    EXPECT_EQ(text, "at 2024-01-05T13:45:07.123");
}
