/*
 * Checks kvDate's value model: a double whose whole part is a Julian day number and whose fraction
 * is the share of the day gone by, with 0 standing for a date that is not set. The tests build
 * dates from parts, from moves by days or smaller units and from time_t, then read them back
 * through GetParts, ToNumber or the calendar queries. Small helpers turn calendar fields into
 * parts and text, and a refusal into a comparable message. Tests that depend on local time hold a
 * PinnedZone for as long as they need the zone.
 */
#include "kvlib/kv_date.h"

#include "kvlib/kv_exception.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// A static object of the program, built with the default priority: the date module's tables already
// stand when it is built.
const std::size_t g_monthNamesAtStartUp = kvDate::s_FullMonthNames.size() + kvDate::s_ShortMonthNames.size();

// Pins the local time zone for one test and puts the previous one back.
class PinnedZone {
public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. The
    // change affects the whole process, so pins must not overlap across threads, and nested ones
    // must end in reverse order, as scopes do.
    explicit PinnedZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) m_Previous = previous;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~PinnedZone() {
        if (m_Previous) setenv("TZ", m_Previous->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    PinnedZone(const PinnedZone&) = delete;
    PinnedZone& operator=(const PinnedZone&) = delete;

private:
    std::optional<std::string> m_Previous;
};

// Builds parts without checking them, so the refusal tests can make a month 13 or an hour 24. The
// casts keep the low 16 bits, so an argument has to lie in 0 through 65535 to arrive unchanged.
kvDateParts Parts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    kvDateParts parts;
    parts.m_Year = static_cast<std::uint16_t>(year);
    parts.m_Month = static_cast<std::uint16_t>(month);
    parts.m_Day = static_cast<std::uint16_t>(day);
    parts.m_Hour = static_cast<std::uint16_t>(hour);
    parts.m_Minute = static_cast<std::uint16_t>(minute);
    parts.m_Second = static_cast<std::uint16_t>(second);
    parts.m_Millisecond = static_cast<std::uint16_t>(ms);
    return parts;
}

// The message of the kvException the call throws, or "(nothing thrown)".
template <class Call>
std::string Thrown(Call call) {
    // Only kvException is caught. Another exception type leaves the helper and fails the test in
    // GoogleTest instead of being mistaken for a refusal.
    try {
        call();
    } catch (const kvException& failure) {
        return failure.m_Message;
    }
    return "(nothing thrown)";
}

std::string PartsText(const kvDateParts& p) {
    return std::to_string(p.m_Year) + "-" + std::to_string(p.m_Month) + "-" + std::to_string(p.m_Day) + " " +
           std::to_string(p.m_Hour) + ":" + std::to_string(p.m_Minute) + ":" + std::to_string(p.m_Second) + "." +
           std::to_string(p.m_Millisecond);
}

}  // namespace

TEST(KvDate, TheModuleTablesStandBeforeOtherStaticObjects) {
    // C++ does not fix the initialisation order of ordinary static objects across source files, so
    // the count was taken during start-up: 12 full and 12 short names give 24.
    EXPECT_EQ(g_monthNamesAtStartUp, 24u);
    EXPECT_EQ(kvDate::s_DaysInMonth, (std::vector<int>{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}));
    EXPECT_EQ(kvDate::s_ShortMonthNames.at(kvString("jan")), 1);
    EXPECT_EQ(kvDate::s_ShortMonthNames.at(kvString("sep")), 9);
    EXPECT_EQ(kvDate::s_FullMonthNames.at(kvString("september")), 9);
    EXPECT_EQ(kvDate::s_FullMonthNames.at(kvString("december")), 12);
    EXPECT_EQ(kvDate::s_ShortMonthNames.count(kvString("Jan")), 0u) << "keys are lower case";
    EXPECT_EQ(kvDate::s_Am, "am");
    EXPECT_EQ(kvDate::s_Pm, "pm");
    EXPECT_EQ(kvDate::s_CreateFailed, "Failed to properly create an instance of \"kvDate\".");
}

TEST(KvDate, PartsGiveTheJulianDayNumberAndTheDayFraction) {
    const kvDate millennium(2000, 1, 1);
    // The value is whole at midnight, so noon adds .5. An astronomical Julian date is whole at
    // noon instead, half a day apart from this convention.
    EXPECT_EQ(millennium.GetValue(), 2451545.0);
    EXPECT_EQ(millennium.GetDayOfWeek(), 7) << "a Saturday";
    EXPECT_EQ(millennium.ToNumber(), 20000101.0);
    EXPECT_TRUE(millennium.HasNoTime());

    const kvDate noon(2024, 1, 5, 12);
    // ToNumber packs the date as year * 10000 + month * 100 + day, here 20240000 + 100 + 5, and
    // adds the day fraction; the integer conversions below drop that fraction.
    EXPECT_EQ(noon.ToNumber(), 20240105.5);
    EXPECT_EQ(static_cast<long>(noon), 20240105L);
    EXPECT_EQ(static_cast<int>(noon), 20240105);
    EXPECT_EQ(static_cast<unsigned int>(noon), 20240105u);
    EXPECT_EQ(static_cast<double>(noon), 20240105.5);
    EXPECT_FALSE(noon.HasNoTime());

    const kvDate time(2024, 1, 5, 13, 45, 7, 123);
    EXPECT_EQ(time.GetSecondOfDay(), 49507u);
    EXPECT_EQ(time.GetMillisecondOfDay(), 49507123u);
    EXPECT_EQ(kvDate::PartsToDayFraction(Parts(2024, 1, 5)), 0.0);
    EXPECT_EQ(kvDate::MillisecondsToDayFraction(43200000), 0.5);
    EXPECT_EQ(kvDate().GetSecondOfDay(), 0u);
}

// Every 13th day from 1583 to 2400, at a time that walks through the day, against the standard
// library's civil calendar.
TEST(KvDate, PartsAndValueConvertBothWaysOverFourCenturies) {
    using namespace std::chrono;
    const sys_days first = year{1583} / January / 1;
    const sys_days last = year{2400} / December / 31;
    const long epochDay = 2440588;  // 1970-01-01
    unsigned step = 0;
    // A step of 13 days shares no factor with 7, so successive dates run through the seven
    // weekdays. The time multipliers share none with 60 or 1000 either, so minutes, seconds and
    // milliseconds cover their ranges; step 5, for example, is 05:35:55.185.
    for (sys_days day = first; day <= last; day += days{13}, ++step) {
        const year_month_day ymd(day);
        const kvDateParts in = Parts(static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                                     static_cast<int>(unsigned(ymd.day())), step % 24, (step * 7) % 60,
                                     (step * 11) % 60, (step * 37) % 1000);
        const kvDate date(in);
        ASSERT_EQ(static_cast<long>(date.GetValue()), epochDay + day.time_since_epoch().count()) << PartsText(in);
        kvDateParts out;
        date.GetParts(out);
        ASSERT_EQ(PartsText(out), PartsText(in));
        const weekday wd(day);
        // c_encoding counts from Sunday as 0, while GetDayOfWeek counts from Sunday as 1 and keeps
        // 0 for a date that is not set.
        ASSERT_EQ(date.GetDayOfWeek(), static_cast<int>(wd.c_encoding()) + 1) << PartsText(in);
        const auto dayOfYear = (day - sys_days(ymd.year() / January / 1)).count() + 1;
        ASSERT_EQ(date.GetDayOfYear(), dayOfYear) << PartsText(in);
    }
}

struct InvalidPartsCase {
    kvDateParts parts;
    const char* message;
};

TEST(KvDate, InvalidPartsAreRefusedWithTheFirstFailingFieldsMessage) {
    // Several rows break more than one field to fix the checking order: year before month, day
    // before hour, hour before minute. The first row has a bad year, month, day and hour, yet only
    // the year is reported. Month 0 and month 13 are refused with different messages.
    const InvalidPartsCase cases[] = {
        {Parts(0, 13, 0, 24), "Year cannot be zero."},
        {Parts(2024, 13, 1), "Invalid month: 13, valid months: 1 through 12."},
        {Parts(2024, 0, 1), "Index (0) is an invalid eMonths enum."},
        {Parts(1900, 2, 29), "Invalid day: 29, valid days in Feb: 1 through 28."},
        {Parts(2023, 2, 29), "Invalid day: 29, valid days in Feb: 1 through 28."},
        {Parts(2024, 1, 0), "Invalid day: 0, valid days in Jan: 1 through 31."},
        {Parts(2024, 4, 31, 25), "Invalid day: 31, valid days in Apr: 1 through 30."},
        {Parts(2024, 1, 1, 24, 60), "Invalid hour: 24, valid hours: 0 through 23."},
        {Parts(2024, 1, 1, 23, 60), "Invalid minute: 60, valid minutes: 0 through 59."},
        {Parts(2024, 1, 1, 23, 59, 60), "Invalid second: 60, valid seconds: 0 through 59."},
        {Parts(2024, 1, 1, 23, 59, 59, 1000), "Invalid millisecond: 1000, valid milliseconds: 0 through 999."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Thrown([&] { kvDate date(c.parts); }), c.message) << PartsText(c.parts);
        kvDate kept(2020, 6, 15);
        EXPECT_EQ(Thrown([&] { kept.SetParts(c.parts); }), c.message);
        EXPECT_EQ(kept.ToNumber(), 20200615.0) << "a refused change leaves the date as it was";
    }
    EXPECT_EQ(Thrown([] { kvDate date(2000, 2, 29); }), "(nothing thrown)");
    EXPECT_EQ(Thrown([] { kvDate date(2024, 12, 31, 23, 59, 59, 999); }), "(nothing thrown)");
    EXPECT_EQ(Thrown([] { (void)kvDate::GetMonthLength(static_cast<kvDate::eMonths>(13), false); }),
              "Index (13) is an invalid eMonths enum.");
}

struct CalendarCase {
    kvDate date;
    int dayOfYear, weekOfYear, daysInYear;
    bool leap;
};

TEST(KvDate, CalendarQueriesCountDaysWeeksAndYears) {
    // Weeks are blocks of seven days counted from 1 January, whatever its weekday: (dayOfYear - 1)
    // / 7 + 1. Day 7 gives 1, day 8 gives 2, day 365 gives 53. The row for 1 March 2000 tells this
    // from weeks that begin on Sunday: 1 January 2000 was a Saturday, so day 61 would then fall in
    // week 10, not 9.
    const CalendarCase cases[] = {
        {kvDate(2023, 1, 1), 1, 1, 365, false},      {kvDate(2023, 1, 7), 7, 1, 365, false},
        {kvDate(2023, 1, 8), 8, 2, 365, false},      {kvDate(2023, 12, 30), 364, 52, 365, false},
        {kvDate(2023, 12, 31), 365, 53, 365, false}, {kvDate(2024, 12, 31, 18), 366, 53, 366, true},
        {kvDate(2000, 3, 1), 61, 9, 366, true},      {kvDate(1900, 3, 1), 60, 9, 365, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date.ToNumber());
        EXPECT_EQ(c.date.GetDayOfYear(), c.dayOfYear);
        EXPECT_EQ(c.date.GetWeekOfYear(), c.weekOfYear);
        EXPECT_EQ(c.date.GetDaysInYear(), c.daysInYear);
        EXPECT_EQ(c.date.IsLeapYear(), c.leap);
    }
    const kvDate date(2024, 1, 5);
    EXPECT_EQ(date.GetCentury(), 2000);
    EXPECT_EQ(date.GetTwoDigitYear(), 24);
    EXPECT_EQ(date.GetPreviousYear(), 2023);
    EXPECT_EQ(date.GetNextYear(), 2025);
    EXPECT_EQ(date.GetEndOfYear().ToNumber(), 20241231.0);
    EXPECT_EQ(kvDate::GetDaysInMonth(2, 1900), 28);
    EXPECT_EQ(kvDate::GetDaysInMonth(2, 2000), 29);
    EXPECT_EQ(kvDate::GetDaysInMonth(2, 2024), 29);
    EXPECT_EQ(kvDate::GetMonthLength(kvDate::eFebruary, true), 29);
    EXPECT_EQ(kvDate::GetMonthLength(kvDate::eDecember, true), 31);
    EXPECT_TRUE(kvDate(2024, 1, 6).IsWeekend());  // Saturday
    EXPECT_TRUE(kvDate(2024, 1, 7).IsWeekend());  // Sunday
    EXPECT_TRUE(kvDate(2024, 1, 8).IsWeekday());  // Monday
    kvDate end(2024, 3, 9, 10);
    // The time is dropped along with the date: 10:00 on 9 March becomes midnight on 31 December.
    end.SetToEndOfYear();
    EXPECT_EQ(end.GetValue(), kvDate(2024, 12, 31).GetValue());
}

TEST(KvDate, AnUnsetDateAnswersZeroAndStaysUnset) {
    kvDate unset;
    // Moves and setters leave a value of 0 alone instead of throwing. Without that, adding 5 days
    // would turn an unset date into day number 5, which no longer compares equal to 0.
    unset.AddDays(5);
    ++unset;
    unset.AddHours(3);
    unset.SetYear(2024);
    unset.SetDayFraction(0.5);
    EXPECT_EQ(unset.GetValue(), 0.0);
    EXPECT_EQ((unset + 3).GetValue(), 0.0);
    EXPECT_TRUE(unset.IsWeekday());
    EXPECT_FALSE(unset.IsWeekend());
    EXPECT_FALSE(unset.HasNoTime());
    EXPECT_FALSE(unset.IsLeapYear());
    EXPECT_EQ(unset.GetDayOfWeek(), 0);
    EXPECT_EQ(unset.GetDayOfYear(), 0);
    EXPECT_EQ(unset.GetWeekOfYear(), 0);
    EXPECT_EQ(unset.GetDaysInYear(), 0);
    EXPECT_EQ(unset.GetPreviousYear(), 0);
    EXPECT_EQ(unset.ToNumber(), 0.0);
    EXPECT_EQ(unset.GetEndOfYear().GetValue(), 0.0);
    EXPECT_EQ(unset.DaysBetween(kvDate(2024, 1, 1)), 0);
    // Filled with nonzero numbers first, so the zeros afterwards show that GetParts writes each
    // field even for an unset date.
    kvDateParts parts = Parts(1, 2, 3, 4, 5, 6, 7);
    unset.GetParts(parts);
    EXPECT_EQ(PartsText(parts), "0-0-0 0:0:0.0");
    time_t time = 0;
    EXPECT_FALSE(unset.GetTimeT(&time));
}

TEST(KvDate, ANegativeValueIsUnsetExceptForTheQueriesThatTestForZero) {
    kvDate negative(2000, 1, 1);
    // Lands at 2451545 - 3000000 = -548455, below zero and therefore different from the unset
    // value of exactly 0.
    negative.SubtractDays(3000000);
    ASSERT_LT(negative.GetValue(), 0.0);
    EXPECT_EQ(negative.ToNumber(), 0.0);
    EXPECT_EQ(negative.GetDayOfWeek(), 0);
    EXPECT_FALSE(negative.HasNoTime());
    // A query that guards only against exactly 0 goes on with the all-zero parts: 0 - 1 gives -1,
    // and 400 divides 0 evenly, so the year counts as leap.
    EXPECT_EQ(negative.GetPreviousYear(), -1) << "year 0 of all-zero parts";
    EXPECT_TRUE(negative.IsLeapYear()) << "year 0 of all-zero parts";
    EXPECT_EQ(Thrown([&] { (void)negative.GetEndOfYear(); }), "Year cannot be zero.");
    EXPECT_EQ(Thrown([&] { negative.SetMonth(3); }), "Year cannot be zero.");
    const double before = negative.GetValue();
    negative.AddHours(5);
    EXPECT_EQ(negative.GetValue(), before) << "AddUnits needs a value greater than 0";
}

// A date holds 1 January of year 1 to the last millisecond of 31 December 65535. A value beyond
// either end, infinite or NaN answers as the negative value above does: as not set.
TEST(KvDate, AValueBeyondTheCalendarAnswersAsNotSet) {
    const kvDate first(1, 1, 1);
    const kvDate last(65535, 12, 31, 23, 59, 59, 999);
    EXPECT_EQ(first.GetValue(), 1721426.0);
    EXPECT_EQ(first.ToNumber(), 10101.0);
    EXPECT_EQ(first.GetDayOfWeek(), 2) << "a Monday";
    EXPECT_EQ(static_cast<long>(kvDate(65535, 12, 31, 12)), 655351231L);
    EXPECT_EQ(last.GetDayOfYear(), 365);
    EXPECT_EQ(last.GetMillisecondOfDay(), 86399999U);
    EXPECT_EQ(first.DaysBetween(last), 23936165L);

    struct Case {
        const char* name;
        kvDate date;
    };
    auto moved = [](kvDate date, auto move) {
        move(date);
        return date;
    };
    // A units-per-day of 0.0 makes the quotient of count and units infinite under IEEE arithmetic,
    // which gives a nonfinite value through the public interface. The last argument chooses adding
    // or subtracting.
    const kvDate infinite = moved(first, [](kvDate& d) { d.AddUnits(1, 0.0, true); });
    const Case cases[] = {
        {"the day before year 1", moved(first, [](kvDate& d) { d.SubtractDays(1); })},
        {"the day after 65535", moved(last, [](kvDate& d) { d.AddDays(1); })},
        {"2.4e18 days on", moved(first, [](kvDate& d) { d.AddDays(2400000000000000000L); })},
        {"LONG_MAX days on", moved(first, [](kvDate& d) { d.AddDays(LONG_MAX); })},
        {"LONG_MAX days back", moved(first, [](kvDate& d) { d.AddDays(-LONG_MAX); })},
        {"infinity", infinite},
        {"minus infinity", moved(first, [](kvDate& d) { d.AddUnits(-1, 0.0, true); })},
        {"NaN", moved(first, [](kvDate& d) { d.AddUnits(1, std::nan(""), true); })},
        {"infinity, then less infinity", moved(infinite, [](kvDate& d) { d.AddUnits(1, 0.0, false); })},
    };
    for (const Case& c : cases) {
        const kvDate& d = c.date;
        // The value must differ from 0 here, or the row would only repeat the unset case. NaN
        // passes too, as it compares unequal to everything.
        ASSERT_NE(d.GetValue(), 0.0) << c.name;
        kvDateParts parts = Parts(1, 2, 3, 4, 5, 6, 7);
        d.GetParts(parts);
        EXPECT_EQ(PartsText(parts), "0-0-0 0:0:0.0") << c.name;
        EXPECT_EQ(d.ToNumber(), 0.0) << c.name;
        // Converting infinity, NaN or a too large double to an integer is undefined in C++, so the
        // range test has to come before the cast.
        EXPECT_EQ(static_cast<long>(d), 0L) << c.name;
        EXPECT_EQ(static_cast<unsigned int>(d), 0U) << c.name;
        EXPECT_EQ(d.GetDayOfWeek(), 0) << c.name;
        EXPECT_FALSE(d.IsWeekend()) << c.name;
        EXPECT_EQ(d.GetDayOfYear(), 0) << c.name;
        EXPECT_EQ(d.GetWeekOfYear(), 0) << c.name;
        EXPECT_EQ(d.GetDaysInYear(), 0) << c.name;
        EXPECT_EQ(d.GetSecondOfDay(), 0U) << c.name;
        EXPECT_EQ(d.GetMillisecondOfDay(), 0U) << c.name;
        EXPECT_FALSE(d.HasNoTime()) << c.name;
        EXPECT_EQ(d.GetPreviousYear(), -1) << "year 0 of all-zero parts: " << c.name;
        EXPECT_EQ(d.DaysBetween(first), 0) << c.name;
        EXPECT_EQ(first.DaysBetween(d), 0) << c.name;
        EXPECT_EQ(d.DaysBetween(d), 0) << c.name;
        time_t time = 0;
        EXPECT_FALSE(d.GetTimeT(&time)) << c.name;
        EXPECT_EQ(Thrown([&] { (void)d.GetEndOfYear(); }), "Year cannot be zero.") << c.name;
        EXPECT_EQ(d.FormatDate(9, '/', true), "00/00/00") << c.name;
        EXPECT_EQ(d.FormatTime(1, ':', true), "12:00:00.000 am") << c.name;
        EXPECT_EQ(d.GetDayName(), "") << c.name;
        EXPECT_EQ(d.FormatWithPattern("%j %a"), "") << c.name;
        EXPECT_EQ(std::string(d.ToIso8601().c_str()), "") << c.name;
        kvDate later = d;
        later.AddHours(5);
        // NaN is unequal even to itself, so an unchanged NaN needs the isnan branch.
        EXPECT_TRUE(later.GetValue() == d.GetValue() || (std::isnan(later.GetValue()) && std::isnan(d.GetValue())))
            << "AddUnits needs a date that is set: " << c.name;
    }
}

TEST(KvDate, DaysAndSmallerUnitsMoveTheDate) {
    const kvDate start(2024, 1, 5, 13, 45, 7, 123);
    struct MoveCase {
        const char* name;
        void (*move)(kvDate&);
        const char* expected;
    };
    // A negative count reverses the direction, so SubtractHours(-2) moves 13:45 to 15:45. Carries
    // run upwards: 123 + 877 milliseconds fill a second, and 7 + 53 seconds fill a minute. The
    // expected text demands exact milliseconds although a day fraction such as 49507123 / 86400000
    // has no exact double, so the reading back has to round rather than truncate. 366 days on is
    // the same day in 2025, because 2024 contains a 29 February.
    const MoveCase cases[] = {
        {"AddHours -2", [](kvDate& d) { d.AddHours(-2); }, "2024-1-5 11:45:7.123"},
        {"SubtractHours -2", [](kvDate& d) { d.SubtractHours(-2); }, "2024-1-5 15:45:7.123"},
        {"AddHours 12", [](kvDate& d) { d.AddHours(12); }, "2024-1-6 1:45:7.123"},
        {"SubtractMinutes 46", [](kvDate& d) { d.SubtractMinutes(46); }, "2024-1-5 12:59:7.123"},
        {"AddSeconds 53", [](kvDate& d) { d.AddSeconds(53); }, "2024-1-5 13:46:0.123"},
        {"AddMilliseconds 877", [](kvDate& d) { d.AddMilliseconds(877); }, "2024-1-5 13:45:8.0"},
        {"SubtractSeconds -3600", [](kvDate& d) { d.SubtractSeconds(-3600); }, "2024-1-5 14:45:7.123"},
        {"SubtractMilliseconds 123", [](kvDate& d) { d.SubtractMilliseconds(123); }, "2024-1-5 13:45:7.0"},
        {"AddDays 27", [](kvDate& d) { d.AddDays(27); }, "2024-2-1 13:45:7.123"},
        {"SubtractDays 5", [](kvDate& d) { d.SubtractDays(5); }, "2023-12-31 13:45:7.123"},
        {"++", [](kvDate& d) { ++d; }, "2024-1-6 13:45:7.123"},
        {"--", [](kvDate& d) { d--; }, "2024-1-4 13:45:7.123"},
        {"+ 366", [](kvDate& d) { d = d + 366; }, "2025-1-5 13:45:7.123"},
        {"- 365", [](kvDate& d) { d = d - 365; }, "2023-1-5 13:45:7.123"},
        {"AddHours 0", [](kvDate& d) { d.AddHours(0); }, "2024-1-5 13:45:7.123"},
    };
    for (const auto& c : cases) {
        kvDate date(start);
        c.move(date);
        kvDateParts parts;
        date.GetParts(parts);
        EXPECT_EQ(PartsText(parts), c.expected) << c.name;
    }
    const kvDate later(2024, 3, 1, 1);
    // Calendar days, not elapsed time: 26 to the end of January, 29 in February and 1 more make
    // 56, though only about 55.5 days pass between the two times. The order of the operands does
    // not matter.
    EXPECT_EQ(start.DaysBetween(later), 56);
    EXPECT_EQ(later.DaysBetween(start), 56);
    EXPECT_EQ(start.Compare(later), -1);
    EXPECT_EQ(later.CompareTo(start), 1);
    EXPECT_EQ(start.Compare(kvDate(start)), 0);
}

TEST(KvDate, FieldSettersAndTheDayFractionGoThroughTheValidation) {
    kvDate date(2024, 1, 31, 13, 45, 7, 123);
    EXPECT_EQ(Thrown([&] { date.SetMonth(2); }), "Invalid day: 31, valid days in Feb: 1 through 29.");
    EXPECT_EQ(date.ToNumber(), kvDate(2024, 1, 31, 13, 45, 7, 123).ToNumber());
    // The order matters because each setter validates the complete date. Day 29 has to come before
    // February, and the year set after that has to be a leap year, which 2020 is.
    date.SetDay(29);
    date.SetMonth(2);
    date.SetYear(2020);
    date.SetHour(1);
    date.SetMinute(2);
    date.SetSecond(3);
    date.SetMillisecond(4);
    kvDateParts parts;
    date.GetParts(parts);
    EXPECT_EQ(PartsText(parts), "2020-2-29 1:2:3.4");
    EXPECT_EQ(Thrown([&] { date.SetYear(2021); }), "Invalid day: 29, valid days in Feb: 1 through 28.");

    // Replaces the whole time of day, so the minute, second and millisecond set before are gone.
    date.SetDayFraction(0.5);
    date.GetParts(parts);
    EXPECT_EQ(PartsText(parts), "2020-2-29 12:0:0.0");
    date.SetDayFraction(1.0);
    EXPECT_EQ(date.GetDayFraction(), 0.5) << "a fraction of 1 or more changes nothing";
    date.SetDayFraction(0.4 / 86400000.0);  // 0.4 ms rounds to 0
    date.GetParts(parts);
    EXPECT_EQ(PartsText(parts), "2020-2-29 0:0:0.0");
    date.SetDayFraction(500.0 / 86400000.0);
    date.GetParts(parts);
    EXPECT_EQ(PartsText(parts), "2020-2-29 0:0:0.500");
    date.SetDayFraction(0.0);
    EXPECT_TRUE(date.HasNoTime());
    EXPECT_EQ(date.ToNumber(), 20200229.0);
}

TEST(KvDate, CalendarTimesConvertInThePinnedLocalZone) {
    {
        // Each pin has its own block so that the first restores TZ before the second saves it.
        const PinnedZone utc("UTC0");
        const time_t epoch = 0;
        const kvDate date(&epoch);
        EXPECT_EQ(date.ToNumber(), 19700101.0);
        // Starts at a value other than the expected 0, so a GetTimeT that wrote nothing would be
        // noticed.
        time_t back = 1;
        ASSERT_TRUE(date.GetTimeT(&back));
        EXPECT_EQ(back, 0);
    }
    {
        // Daylight time runs from the second Sunday in March to the first Sunday in November. Both
        // instants tested fall outside it, so local time is UTC less 5 hours: 18:45:07 becomes
        // 13:45:07, and the epoch falls on the evening before.
        const PinnedZone eastern("EST5EDT,M3.2.0,M11.1.0");
        const time_t epoch = 0;
        kvDate date(&epoch);
        kvDateParts parts;
        date.GetParts(parts);
        EXPECT_EQ(PartsText(parts), "1969-12-31 19:0:0.0");
        const time_t january = 1704480307;  // 2024-01-05 18:45:07 UTC
        ASSERT_TRUE(date.SetTimeT(&january));
        date.GetParts(parts);
        EXPECT_EQ(PartsText(parts), "2024-1-5 13:45:7.0");
        time_t back = 0;
        ASSERT_TRUE(date.GetTimeT(&back));
        EXPECT_EQ(back, january);
        EXPECT_FALSE(date.GetTimeT(nullptr));
    }
    // -1 is what std::time returns on failure. The setter refuses it and keeps the old date,
    // whereas the constructor has no old date and yields an unset one.
    const time_t invalid = -1;
    kvDate kept(2024, 1, 5);
    EXPECT_FALSE(kept.SetTimeT(&invalid));
    EXPECT_FALSE(kept.SetTimeT(nullptr));
    EXPECT_EQ(kept.ToNumber(), 20240105.0);
    EXPECT_EQ(kvDate(&invalid).GetValue(), 0.0);
}

TEST(KvDate, TodayIsMidnightOfTheCurrentLocalDate) {
    const PinnedZone utc("UTC0");
    const kvDate today = kvDate::Today();
    const kvDate now = kvDate::NowWithMilliseconds();
    const time_t clock = std::time(nullptr);
    const kvDate fromClock(&clock);
    EXPECT_TRUE(today.HasNoTime());
    EXPECT_GT(today.GetValue(), kvDate(2024, 1, 1).GetValue());
    // A midnight may pass between the readings: at most one day apart.
    EXPECT_LE(today.DaysBetween(now), 1);
    EXPECT_LE(now.DaysBetween(fromClock), 1);
    // Comparing the values as day counts stays correct across midnight. 60.0 / 86400.0 is one
    // minute as a fraction of a day, which leaves room for the time between the readings and for
    // the part of a second that a time_t cannot hold.
    EXPECT_LT(std::abs(now.GetValue() - fromClock.GetValue()), 60.0 / 86400.0);
}
