/*
 * Checks the conversions from Unix instants to file times, which count 100-nanosecond intervals
 * since 1601, and from there to calendar fields, DOS date and time words and local time. Other
 * tests build their inputs with kvFileTimeFromUnix, whose own results are pinned first, so an
 * error there shows up in them as well. The local time test depends on the process-wide TZ
 * variable, which ZoneScope sets and restores.
 */
#include "kvlib/kv_file_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// One second in units of 100 nanoseconds.
constexpr std::uint64_t kSecond = 10000000ULL;

// Pins TZ for one test and gives the old value back afterwards.
class ZoneScope {
public:
    // The old value is copied before setenv can invalidate the pointer, and tzset makes the C
    // library take up the new zone.
    explicit ZoneScope(const char* zone) {
        const char* old = std::getenv("TZ");
        m_Had = old != nullptr;
        if (m_Had) m_Old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope() {
        if (m_Had) {
            ::setenv("TZ", m_Old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // Tells an unset variable from one set to an empty string, since m_Old is empty in both cases.
    bool m_Had = false;
    std::string m_Old;
};

TEST(KvFileTime, UnixInstantsBecomeIntervalsSince1601) {
    EXPECT_EQ(kvFileTimeFromUnix(0, 0), kvFileTimeUnixEpoch);
    // 999999999 nanoseconds are 9999999 whole intervals; the remaining 99 nanoseconds are cut off,
    // not rounded up.
    EXPECT_EQ(kvFileTimeFromUnix(1, 999999999), kvFileTimeUnixEpoch + kSecond + 9999999);
    EXPECT_EQ(kvFileTimeFromUnix(-1, 0), kvFileTimeUnixEpoch - kSecond);
    // This instant is the start of 1601. The result is unsigned, so one second earlier must also
    // give 0 instead of wrapping to a huge value.
    EXPECT_EQ(kvFileTimeFromUnix(-11644473600LL, 0), 0U);
    EXPECT_EQ(kvFileTimeFromUnix(-11644473601LL, 0), 0U);  // before 1601
}

TEST(KvFileTime, CalendarFieldsAreExact) {
    struct Case {
        const char* name;
        std::int64_t unixSeconds;
        std::int64_t nanoseconds;
        kvFileCalendar expected;
    };
    // The fourth number is the weekday, with Monday as 1; after it come hour, minute, second and
    // milliseconds.
    const Case cases[] = {
        {"the first instant, a Monday", -11644473600LL, 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {"the POSIX epoch, a Thursday", 0, 0, {1970, 1, 1, 4, 0, 0, 0, 0}},
        {"a leap day with milliseconds", 951827696, 789000000, {2000, 2, 29, 2, 12, 34, 56, 789}},
        {"the last instant of 1999", 946684799, 999999999, {1999, 12, 31, 5, 23, 59, 59, 999}},
        {"1900 is no leap year", -2203891200LL, 0, {1900, 3, 1, 4, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        kvFileCalendar calendar;
        ASSERT_TRUE(kvFileTimeToCalendar(kvFileTimeFromUnix(c.unixSeconds, c.nanoseconds), calendar)) << c.name;
        EXPECT_EQ(calendar, c.expected) << c.name;
    }
    kvFileCalendar none;
    EXPECT_FALSE(kvFileTimeToCalendar(1ULL << 63, none));
}

TEST(KvFileTime, DosDatesCoverTheYears1980To2107) {
    struct Case {
        const char* name;
        std::int64_t unixSeconds;
        bool converts;
        std::uint16_t date;
        std::uint16_t time;
    };
    // The date word is (year - 1980) << 9, month << 5 and day, so 1 January 1980 is 32 + 1 =
    // 0x0021. The time word stores seconds halved: 57 becomes 28.
    const Case cases[] = {
        {"the first DOS day", 315532800, true, 0x0021, 0x0000},
        {"odd seconds are counted in twos", 951827697, true, static_cast<std::uint16_t>((20 << 9) | (2 << 5) | 29),
         static_cast<std::uint16_t>((12 << 11) | (34 << 5) | 28)},
        {"the last DOS day", 4354819199LL, true, static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31),
         static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29)},
        {"1979 has no DOS date", 315532799, false, 0, 0},
        {"2108 has no DOS date", 4354819200LL, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Both words start with all bits set, so an expected 0 passes if the conversion really
        // wrote it.
        std::uint16_t date = 0xFFFF;
        std::uint16_t time = 0xFFFF;
        EXPECT_EQ(kvFileTimeToDos(kvFileTimeFromUnix(c.unixSeconds, 0), date, time), c.converts) << c.name;
        if (c.converts) {
            EXPECT_EQ(date, c.date) << c.name;
            EXPECT_EQ(time, c.time) << c.name;
        }
    }
}

TEST(KvFileTime, LocalTimeTakesTheOffsetInForceAtTheInstant) {
    // The rule is spelled out in full, five hours behind UTC in winter and four in summer, so no
    // zone database entry is needed.
    const ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
    const std::uint64_t winter = kvFileTimeFromUnix(1704110400, 0);  // 2024-01-01 12:00 UTC
    const std::uint64_t summer = kvFileTimeFromUnix(1719835200, 0);  // 2024-07-01 12:00 UTC
    std::uint64_t local = 0;
    ASSERT_TRUE(kvFileTimeToLocal(winter, local));
    EXPECT_EQ(local, winter - 5 * 3600 * kSecond);
    ASSERT_TRUE(kvFileTimeToLocal(summer, local));
    EXPECT_EQ(local, summer - 4 * 3600 * kSecond);
    kvFileCalendar calendar;
    ASSERT_TRUE(kvFileTimeToCalendar(local, calendar));
    // The summer instant is 12:00 UTC, and 12 - 4 = 8.
    EXPECT_EQ(calendar.m_Hour, 8);
}

TEST(KvFileTime, NowIsTheSystemClock) {
    // The precise clock on both sides (time() may read a coarser one that lags behind).
    timespec before{};
    timespec after{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &before), 0);
    const std::uint64_t now = kvFileTimeNow();
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &after), 0);
    EXPECT_GE(now, kvFileTimeFromUnix(before.tv_sec, before.tv_nsec));
    EXPECT_LE(now, kvFileTimeFromUnix(after.tv_sec, after.tv_nsec));
}

}  // namespace
