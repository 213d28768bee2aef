/*
 * Converts instants between POSIX seconds, 100-nanosecond tick counts, calendar fields, DOS words
 * and dates by integer arithmetic. The tick count is the hub: the clock and POSIX values are
 * turned into it, and the calendar split starts from it. DOS packing runs through that same split,
 * so both share its upper limit. Neither applies a zone, so a caller wanting local fields must
 * shift the ticks with kvFileTimeToLocal first and then split the result.
 */
#include "kvlib/kv_file_time.h"

#include "kvlib/kv_exception.h"

#include <climits>

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
constexpr std::uint64_t kTicksPerDay = kTicksPerSecond * 86400ULL;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysTo1970 = 134774;

// Year, month and day of a day count since 1970-01-01 (Howard Hinnant's civil-from-days, exact for
// every day of the proleptic Gregorian calendar).
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of a counted year and
    // cannot shift the months before it.
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term is 1 only on day 146096, the
    // era's final day, which would otherwise give year 400 instead of 399.
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months counted from March repeat a 153-day pattern every five months. For 1970-01-01
    // dayOfYear is 306, giving index 10, day 1 and month 1; January and February then belong to
    // the next calendar year, 1969 + 1.
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
}

}  // namespace

std::uint64_t kvFileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) noexcept {
    constexpr std::int64_t kEarliest = -static_cast<std::int64_t>(kvFileTimeUnixEpoch / kTicksPerSecond);
    constexpr std::int64_t kLatest =
        static_cast<std::int64_t>((UINT64_MAX - kvFileTimeUnixEpoch) / kTicksPerSecond) - 1;
    if (seconds < kEarliest) return 0;
    if (seconds > kLatest) return UINT64_MAX;
    const std::int64_t ticks = seconds * static_cast<std::int64_t>(kTicksPerSecond) + nanoseconds / 100;
    if (ticks < 0 && static_cast<std::uint64_t>(-ticks) > kvFileTimeUnixEpoch) return 0;
    // The sign is handled apart because the epoch is unsigned. For -1 second and 500000000
    // nanoseconds, ticks is -5000000, half a second before 1970.
    return ticks < 0 ? kvFileTimeUnixEpoch - static_cast<std::uint64_t>(-ticks)
                     : kvFileTimeUnixEpoch + static_cast<std::uint64_t>(ticks);
}

std::uint64_t kvFileTimeNow() noexcept {
    timespec now{};
    // A failed clock read yields 0, the same value as an instant at or before the start of 1601.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
    return kvFileTimeFromUnix(now.tv_sec, now.tv_nsec);
}

bool kvFileTimeToCalendar(std::uint64_t fileTime, kvFileCalendar& calendar) noexcept {
    if (fileTime >= (1ULL << 63)) return false;
    const std::int64_t dayCount = static_cast<std::int64_t>(fileTime / kTicksPerDay);
    const std::uint64_t inDay = fileTime % kTicksPerDay;
    CivilFromDays(dayCount - kDaysTo1970, calendar.m_Year, calendar.m_Month, calendar.m_Day);
    // 1601-01-01 was a Monday.
    calendar.m_DayOfWeek = static_cast<int>((dayCount + 1) % 7);
    const std::uint64_t secondOfDay = inDay / kTicksPerSecond;
    calendar.m_Hour = static_cast<int>(secondOfDay / 3600);
    calendar.m_Minute = static_cast<int>(secondOfDay / 60 % 60);
    calendar.m_Second = static_cast<int>(secondOfDay % 60);
    calendar.m_Millisecond = static_cast<int>(inDay % kTicksPerSecond / 10000);
    return true;
}

bool kvFileTimeToLocal(std::uint64_t utcFileTime, std::uint64_t& localFileTime) noexcept {
    // Rounds down on both sides of 1970: one tick before the epoch becomes second -1, where plain
    // truncation would give 0 and could pick the wrong zone offset.
    const std::int64_t unixSeconds =
        utcFileTime >= kvFileTimeUnixEpoch
            ? static_cast<std::int64_t>((utcFileTime - kvFileTimeUnixEpoch) / kTicksPerSecond)
            : -static_cast<std::int64_t>((kvFileTimeUnixEpoch - utcFileTime + kTicksPerSecond - 1) / kTicksPerSecond);
    const time_t instant = static_cast<time_t>(unixSeconds);
    tm local{};
    if (::localtime_r(&instant, &local) == nullptr) return false;
    const std::int64_t offset = static_cast<std::int64_t>(local.tm_gmtoff) * static_cast<std::int64_t>(kTicksPerSecond);
    // Both range checks precede the unsigned arithmetic, which would wrap silently; on failure
    // localFileTime keeps its old value.
    if (offset < 0 && static_cast<std::uint64_t>(-offset) > utcFileTime) return false;
    if (offset > 0 && UINT64_MAX - utcFileTime < static_cast<std::uint64_t>(offset)) return false;
    localFileTime = offset < 0 ? utcFileTime - static_cast<std::uint64_t>(-offset)
                               : utcFileTime + static_cast<std::uint64_t>(offset);
    return true;
}

bool kvFileTimeToDos(std::uint64_t fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime) noexcept {
    kvFileCalendar calendar;
    if (!kvFileTimeToCalendar(fileTime, calendar)) return false;
    // The year has seven bits, so 1980 + 127 = 2107 is the last that fits.
    if (calendar.m_Year < 1980 || calendar.m_Year > 2107) return false;
    dosDate = static_cast<std::uint16_t>(((calendar.m_Year - 1980) << 9) | (calendar.m_Month << 5) | calendar.m_Day);
    // Halving drops an odd second: 13:45:31 packs as 13, 45 and 15, which reads back as 13:45:30.
    dosTime = static_cast<std::uint16_t>((calendar.m_Hour << 11) | (calendar.m_Minute << 5) | (calendar.m_Second / 2));
    return true;
}

kvDate kvCalendarToDate(const kvFileCalendar& calendar) noexcept {
    // All-zero fields mean "no time" and skip the constructor; the catch below keeps a kvException
    // from leaving this noexcept function, which would end the program.
    if (calendar == kvFileCalendar{}) return kvDate();
    try {
        return kvDate(static_cast<std::uint16_t>(calendar.m_Year), static_cast<std::uint16_t>(calendar.m_Month),
                      static_cast<std::uint16_t>(calendar.m_Day), static_cast<std::uint16_t>(calendar.m_Hour),
                      static_cast<std::uint16_t>(calendar.m_Minute), static_cast<std::uint16_t>(calendar.m_Second),
                      static_cast<std::uint16_t>(calendar.m_Millisecond));
    } catch (const kvException&) {
        // A year beyond the date's range (after 65535) has no date: the time is left unset.
        return kvDate();
    }
}
