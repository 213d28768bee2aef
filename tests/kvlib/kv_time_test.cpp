/*
 * Checks a time of day kept as one count of seconds, from 0 for midnight to 86400 for the end of
 * the day, with -1 for no valid time. The tests go through the ways in (seconds, text, parts, day
 * fractions) and the ways out (parts, texts, fractions, comparison), and read m_Seconds directly
 * to see what was stored. Several setters can return true and still store -1, so result and stored
 * value are checked apart. Some paths skip the day's limit and store more than 86400. The last
 * test changes the process's time zone and restores it through its fixture.
 */
#include "kvlib/kv_time.h"

#include "kvlib/kv_string_constants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {

constexpr std::int32_t kInvalid = -1;

// Built while the program starts, after the library's constants: the suffix must already be there.
const kvString kStaticMidnight = kvTime(0).Format(true, true, ':');

TEST(KvTime, StaticTextsExistBeforeOrdinaryStaticObjects) {
    EXPECT_EQ(kvTimeAm, "am");
    EXPECT_EQ(kvTimePm, "pm");
    EXPECT_EQ(kStaticMidnight, "12:00:00 am");
}

TEST(KvTime, ConstructionFromSeconds) {
    EXPECT_EQ(kvTime().m_Seconds, kInvalid);
    struct SIntCase {
        int seconds;
        std::int32_t stored;
    };
    // 86400 is accepted as the end of the day, distinct from 0; 86401 is the first value refused.
    for (const SIntCase& c : {SIntCase{0, 0},
                              {1, 1},
                              {86399, 86399},
                              {86400, 86400},
                              {86401, kInvalid},
                              {-1, kInvalid},
                              {-5, kInvalid},
                              {std::numeric_limits<int>::max(), kInvalid}}) {
        EXPECT_EQ(kvTime(c.seconds).m_Seconds, c.stored) << c.seconds;
        kvTime assigned(100);
        assigned = c.seconds;
        EXPECT_EQ(assigned.m_Seconds, c.stored) << c.seconds;
    }
    struct SDoubleCase {
        double seconds;
        std::int32_t stored;
    };
    // Fractions are dropped toward zero, so a negative value above -1 counts as 0. The upper limit
    // applies before the fraction is dropped: 86400.5 is refused although its whole part would be
    // valid. NaN has to be caught too, as converting it to an integer is undefined.
    for (const SDoubleCase& c : {SDoubleCase{-0.5, 0},
                                 {-0.999, 0},
                                 {-1.0, kInvalid},
                                 {0.0, 0},
                                 {59.9, 59},
                                 {86399.99, 86399},
                                 {86400.0, 86400},
                                 {86400.5, kInvalid},
                                 {-5.0, kInvalid},
                                 {std::numeric_limits<double>::quiet_NaN(), kInvalid},
                                 {std::numeric_limits<double>::infinity(), kInvalid}}) {
        EXPECT_EQ(kvTime(c.seconds).m_Seconds, c.stored) << c.seconds;
    }
}

struct SParseCase {
    const char* text;
    bool result;
    std::int32_t stored;  // m_Seconds after SetText (invalid first)
};

TEST(KvTime, ParsesTexts) {
    // The result says that digits were found, not that the time is valid: "25:00" returns true and
    // stores -1. A group takes at most two characters, so "0730" is 7 and 30: 25200 + 1800 =
    // 27000. "pm" adds twelve hours when the hour is below 12: "7:05 pm" is 25500 + 43200 = 68700,
    // while "12:15 pm" stays 44100.
    const SParseCase cases[] = {
        {"7:05 pm", true, 68700},
        {"12:15 pm", true, 44100},
        {"12:15 am", true, 44100},  // "am" is not looked for
        {"7", true, 25200},
        {"0730", true, 27000},
        {"24:00", true, 86400},
        {"24:30", true, 88200},  // stored as read, beyond the day's end
        {"25:00", true, kInvalid},
        {"abc", false, kInvalid},
        {"", false, kInvalid},
        {" \t\r\n", false, kInvalid},
        {"123456", true, 12 * 3600 + 34 * 60 + 56},
        {"7.05.09", true, 7 * 3600 + 5 * 60 + 9},
        {"7:05:09 PM", true, 19 * 3600 + 5 * 60 + 9},
        {"11pm", true, 23 * 3600},
        {"0:00 pm", true, 12 * 3600},
        {"1 2", true, 3600 + 2 * 60},          // a blank counts toward the two characters of a group
        {"12:60:60", true, 12 * 3600 + 3660},  // 60 minutes and 60 seconds are still taken
        {"12:61", true, kInvalid},
        {"23:59:59:58", true, 86399},  // a fourth group is never read
        {"x7", true, 7 * 60},          // the first group ends at once at its separator: 7 is the minutes
    };
    for (const SParseCase& c : cases) {
        kvTime time(3600);
        EXPECT_EQ(time.SetText(kvString(c.text)), c.result) << c.text;
        EXPECT_EQ(time.m_Seconds, c.stored) << c.text;
        EXPECT_EQ(kvTime(kvString(c.text)).m_Seconds, c.stored) << c.text;
        kvTime assigned(3600);
        assigned = kvString(c.text);
        EXPECT_EQ(assigned.m_Seconds, c.stored) << c.text;
        // The static form leaves its target alone unless it stores.
        std::int32_t target = 1234;
        EXPECT_EQ(kvTime::ParseText(kvString(c.text), target), c.result) << c.text;
        EXPECT_EQ(target, c.stored == kInvalid ? 1234 : c.stored) << c.text;
    }
}

TEST(KvTime, SetFromParts) {
    struct SSetCase {
        std::uint16_t hours, minutes, seconds;
        bool result;
        std::int32_t stored;
    };
    // A part out of range, hours above 24 or minutes or seconds above 60, returns false. Parts in
    // range whose sum passes 86400 return true but store -1: 23:60:60 is 82800 + 3600 + 60 =
    // 86460. 23:59:60 gives exactly 86400 and is kept.
    for (const SSetCase& c : {SSetCase{24, 0, 1, true, kInvalid},
                              {23, 61, 0, false, kInvalid},
                              {24, 0, 0, true, 86400},
                              {0, 0, 0, true, 0},
                              {23, 60, 60, true, kInvalid},
                              {23, 59, 60, true, 86400},
                              {25, 0, 0, false, kInvalid},
                              {1, 2, 61, false, kInvalid},
                              {7, 5, 9, true, 25509}}) {
        kvTime time(100);
        EXPECT_EQ(time.Set(c.hours, c.minutes, c.seconds), c.result) << c.hours << ":" << c.minutes << ":" << c.seconds;
        EXPECT_EQ(time.m_Seconds, c.stored) << c.hours << ":" << c.minutes << ":" << c.seconds;
    }
}

TEST(KvTime, SetOnePart) {
    kvTime time(23 * 3600 + 59 * 60 + 59);
    EXPECT_TRUE(time.SetHour(24));
    EXPECT_EQ(time.m_Seconds, 24 * 3600 + 59 * 60 + 59);  // beyond the day's end, no check
    EXPECT_EQ(time.GetHour(), 24);

    struct SPartCase {
        int part;  // 0 hour, 1 minute, 2 second
        std::uint16_t value;
        bool result;
        std::int32_t stored;  // from 1:02:03
    };
    const std::int32_t start = 3600 + 2 * 60 + 3;
    // Setting one part is stricter than Set, which takes 60 minutes or seconds; here 60 is refused
    // and the old value stays. Hour 24 replaces the hour and keeps the rest: 86400 plus the 123
    // seconds of 2:03 gives 86523, beyond the day's end.
    for (const SPartCase& c : {SPartCase{0, 24, true, 24 * 3600 + 123},
                               {0, 25, false, start},
                               {0, 0, true, 123},
                               {1, 59, true, 3600 + 59 * 60 + 3},
                               {1, 60, false, start},
                               {2, 59, true, 3600 + 120 + 59},
                               {2, 60, false, start}}) {
        kvTime value(start);
        const bool result = c.part == 0   ? value.SetHour(c.value)
                            : c.part == 1 ? value.SetMinute(c.value)
                                          : value.SetSecond(c.value);
        EXPECT_EQ(result, c.result) << c.part << " " << c.value;
        EXPECT_EQ(value.m_Seconds, c.stored) << c.part << " " << c.value;
    }
    // An invalid value starts from midnight; a refused part leaves it invalid.
    kvTime invalid;
    EXPECT_FALSE(invalid.SetMinute(60));
    EXPECT_EQ(invalid.m_Seconds, kInvalid);
    EXPECT_TRUE(invalid.SetMinute(30));
    EXPECT_EQ(invalid.m_Seconds, 1800);
    kvTime second;
    EXPECT_TRUE(second.SetSecond(7));
    EXPECT_EQ(second.m_Seconds, 7);
}

TEST(KvTime, PartsAndTexts) {
    struct STextCase {
        std::int32_t seconds;
        std::uint16_t hour, minute, second;
        const char* text;        // ToText
        const char* plain;       // Format(false, false, '.')
        const char* twelveHour;  // Format(true, true, ':')
        const char* hourText;    // GetHourText(false)
        const char* minuteZero;  // GetMinuteText(true)
    };
    // On the twelve-hour clock hours 0, 12 and 24 are written as 12 and hour 13 becomes 1; "pm"
    // starts at hour 12 and also covers hour 24. An invalid time gives parts of 0 but empty texts,
    // so the texts tell it from midnight where the parts do not.
    const STextCase cases[] = {
        {3661, 1, 1, 1, "010101", "1.1.1", "01:01:01 am", "1", "01"},
        {13 * 3600 + 5 * 60 + 9, 13, 5, 9, "130509", "13.5.9", "01:05:09 pm", "13", "05"},
        {0, 0, 0, 0, "000000", "0.0.0", "12:00:00 am", "0", "00"},
        {12 * 3600, 12, 0, 0, "120000", "12.0.0", "12:00:00 pm", "12", "00"},
        {11 * 3600 + 59 * 60 + 59, 11, 59, 59, "115959", "11.59.59", "11:59:59 am", "11", "59"},
        {86400, 24, 0, 0, "240000", "24.0.0", "12:00:00 pm", "24", "00"},
        {88200, 24, 30, 0, "243000", "24.30.0", "12:30:00 pm", "24", "30"},
        {kInvalid, 0, 0, 0, "", "", "", "", ""},
    };
    for (const STextCase& c : cases) {
        kvTime time;
        // Written directly because the constructor refuses 88200.
        time.m_Seconds = c.seconds;
        EXPECT_EQ(time.GetHour(), c.hour) << c.seconds;
        EXPECT_EQ(time.GetMinute(), c.minute) << c.seconds;
        EXPECT_EQ(time.GetSecond(), c.second) << c.seconds;
        EXPECT_EQ(time.ToText(), c.text) << c.seconds;
        EXPECT_EQ(time.Format(false, false, '.'), c.plain) << c.seconds;
        EXPECT_EQ(time.Format(true, true, ':'), c.twelveHour) << c.seconds;
        EXPECT_EQ(time.GetHourText(false), c.hourText) << c.seconds;
        EXPECT_EQ(time.GetMinuteText(true), c.minuteZero) << c.seconds;
    }
    // The first flag pads each part to two digits, the second picks the twelve-hour clock with its
    // suffix.
    EXPECT_EQ(kvTime(25509).Format(false, true, '-'), "7-5-9 am");
    EXPECT_EQ(kvTime(25509).GetSecondText(true), "09");
    EXPECT_EQ(kvTime(25509).GetSecondText(false), "9");
}

TEST(KvTime, StringConstructionAndAppending) {
    const kvTime time(7 * 3600 + 5 * 60 + 9);
    // The string form pads each part and puts colons between them on the 24-hour clock, unlike
    // ToText, which writes the digits alone.
    EXPECT_EQ(kvString(time), "07:05:09");
    EXPECT_EQ(kvString(kvTime()), "");
    kvString text("at ");
    text += time;
    text += kvTime();
    EXPECT_EQ(text, "at 07:05:09");
    text += kvTime(86400);
    EXPECT_EQ(text, "at 07:05:0924:00:00");
}

TEST(KvTime, DayFractions) {
    struct SToCase {
        std::int32_t seconds;
        double fraction;
    };
    // An invalid time gives 0.0, the same as midnight, so the fraction alone does not show that no
    // time was set.
    for (const SToCase& c : {SToCase{43200, 0.5}, {0, 0.0}, {kInvalid, 0.0}, {86400, 1.0}, {21600, 0.25}}) {
        kvTime time;
        time.m_Seconds = c.seconds;
        EXPECT_DOUBLE_EQ(time.ToDayFraction(), c.fraction) << c.seconds;
    }
    struct SSetCase {
        double fraction;
        std::int32_t stored;
    };
    // Whole days are dropped and the rest counts: 2.25 keeps 0.25 of 86400, which is 21600. 1.0
    // therefore becomes midnight, and the end of the day does not survive ToDayFraction and back.
    // 3661 / 86400 has no exact binary form, so a product just below 3661 must not lose a second
    // by truncation.
    for (const SSetCase& c : {SSetCase{0.75, 64800},
                              {2.25, 21600},
                              {1.0, 0},
                              {0.0, 0},
                              {0.5, 43200},
                              {-0.25, kInvalid},
                              {-3.0, kInvalid},
                              {std::numeric_limits<double>::quiet_NaN(), kInvalid},
                              {std::numeric_limits<double>::infinity(), kInvalid},
                              {1.5, 43200},
                              {3661.0 / 86400.0, 3661}}) {
        kvTime time(100);
        time.SetDayFraction(c.fraction);
        EXPECT_EQ(time.m_Seconds, c.stored) << c.fraction;
    }
}

TEST(KvTime, WithinAndCompare) {
    struct SWithinCase {
        std::int32_t a, b;
        int tolerance;
        bool within;
        int compare;
    };
    // Compare orders the stored seconds, so the invalid -1 comes before a real time. IsWithin
    // accepts the pairs with an invalid member, even at tolerance 0. A negative tolerance still
    // accepts equal times, and at most 86400 seconds are bridged: 0 and 88200 are apart even when
    // the tolerance is 88200.
    for (const SWithinCase& c : {SWithinCase{100, 160, 60, true, -1},
                                 {100, 160, 59, false, -1},
                                 {160, 100, 60, true, 1},
                                 {160, 100, 59, false, 1},
                                 {100, 100, 0, true, 0},
                                 {100, 100, -5, true, 0},
                                 {kInvalid, 100, 0, true, -1},
                                 {100, kInvalid, 0, true, 1},
                                 {kInvalid, kInvalid, 0, true, 0},
                                 {0, 86400, 86400, true, -1},
                                 {0, 88200, 100000, false, -1},  // the tolerance counts as 86400
                                 {0, 88200, 88200, false, -1},
                                 {0, 86400, 86399, false, -1}}) {
        kvTime a, b;
        a.m_Seconds = c.a;
        b.m_Seconds = c.b;
        EXPECT_EQ(a.IsWithin(b, c.tolerance), c.within) << c.a << " " << c.b << " " << c.tolerance;
        EXPECT_EQ(a.Compare(b), c.compare) << c.a << " " << c.b;
    }
}

TEST(KvTime, StaticConversions) {
    std::int32_t target = -1;
    // No day limit applies here; the largest parts give 65535 * 3661 = 239923635, which still fits
    // 32 bits.
    EXPECT_TRUE(kvTime::PartsToSeconds(65535, 65535, 65535, target));
    EXPECT_EQ(target, 65535 * 3600 + 65535 * 60 + 65535);
    EXPECT_TRUE(kvTime::PartsToSeconds(1, 2, 3, target));
    EXPECT_EQ(target, 3723);

    struct SSplitCase {
        std::int32_t total;
        std::uint16_t hours, minutes, seconds;
        bool below24;
    };
    for (const SSplitCase& c : {SSplitCase{3723, 1, 2, 3, true},
                                {86399, 23, 59, 59, true},
                                {86400, 24, 0, 0, false},
                                {0, 0, 0, 0, true},
                                {89999, 24, 59, 59, false}}) {
        std::uint16_t h = 99, m = 99, s = 99;
        // A false result marks 24 hours or more and is no failure: the parts are filled in the
        // same way, 89999 giving 24:59:59.
        EXPECT_EQ(kvTime::SecondsToParts(c.total, h, m, s), c.below24) << c.total;
        EXPECT_EQ(h, c.hours) << c.total;
        EXPECT_EQ(m, c.minutes) << c.total;
        EXPECT_EQ(s, c.seconds) << c.total;
    }
}

// The local time zone is pinned for the test and put back afterwards.
class KvTimeZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        m_HadZone = zone != nullptr;
        // Copied because the setenv in Pin may invalidate the pointer getenv returned.
        if (m_HadZone) m_Zone = zone;
    }
    void TearDown() override {
        // An unset zone has to be removed again: an empty TZ does not mean the same as no TZ.
        if (m_HadZone) {
            ::setenv("TZ", m_Zone.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    static void Pin(const char* zone) {
        // setenv alone does not make the C library reread the zone; localtime_r, for one, need not
        // look at TZ again, so tzset follows.
        ASSERT_EQ(::setenv("TZ", zone, 1), 0);
        ::tzset();
    }
    bool m_HadZone = false;
    std::string m_Zone;
};

TEST_F(KvTimeZone, NowIsTheLocalTimeOfDay) {
    struct SZoneCase {
        const char* zone;
        long offset;  // seconds east of UTC, no daylight saving time
    };
    // POSIX writes the offset as what is added to local time to get UTC, so the signs are
    // reversed: XST-5:30 lies 5.5 hours east, 19800 seconds.
    for (const SZoneCase& c : {SZoneCase{"UTC0", 0}, {"XST-5:30", 5 * 3600 + 1800}, {"YST+10", -10 * 3600}}) {
        Pin(c.zone);
        // The clock may pass a second between the reads: take the value read between two equal clocks.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const std::time_t before = std::time(nullptr);
            const kvTime now = kvTime::Now();
            if (std::time(nullptr) != before) continue;
            const long expected = ((before + c.offset) % 86400 + 86400) % 86400;
            EXPECT_EQ(now.m_Seconds, expected) << c.zone;
            break;
        }
    }
}

}  // namespace
