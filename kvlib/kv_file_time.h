#pragma once
// File times of the utility library: 100-nanosecond intervals since 1 January 1601 (UTC unless said
// local), as the library's file functions give them, with their exact conversions to a calendar record,
// to DOS dates and to local time. Every function is pure arithmetic except the local-time conversion,
// which asks the C library's time zone (TZ) for the offset that holds at the instant converted, so a
// summer time in force then is applied even when it is not in force now.

#include "kvlib/kv_date.h"

#include <cstdint>
#include <ctime>

// One point in time as calendar fields, UTC or local as its producer says.
struct kvFileCalendar {
    int m_Year = 0;         // e.g. 2024
    int m_Month = 0;        // 1 to 12
    int m_Day = 0;          // 1 to 31
    int m_DayOfWeek = 0;    // 0 Sunday to 6 Saturday
    int m_Hour = 0;         // 0 to 23
    int m_Minute = 0;       // 0 to 59
    int m_Second = 0;       // 0 to 59
    int m_Millisecond = 0;  // 0 to 999

    bool operator==(const kvFileCalendar& other) const = default;
};

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr std::uint64_t kvFileTimeUnixEpoch = 116444736000000000ULL;

// The file time of a POSIX instant; instants before 1601 give 0.
std::uint64_t kvFileTimeFromUnix(std::int64_t seconds, std::int64_t nanoseconds) noexcept;
// The current system time (UTC) as a file time.
std::uint64_t kvFileTimeNow() noexcept;
// The calendar fields of a file time, exactly (the proleptic Gregorian calendar); false for a value of
// 2^63 or more, which has no calendar form.
[[nodiscard]] bool kvFileTimeToCalendar(std::uint64_t fileTime, kvFileCalendar& calendar) noexcept;
// The local file time of a UTC file time: the zone's offset at that instant added. False when the C
// library cannot place the instant in the zone or the result leaves the file-time range.
[[nodiscard]] bool kvFileTimeToLocal(std::uint64_t utcFileTime, std::uint64_t& localFileTime) noexcept;
// DOS date (bits 15-9 years since 1980, 8-5 month, 4-0 day) and time (15-11 hour, 10-5 minute, 4-0 two-
// second count) of a file time, without zone conversion; false for a year outside 1980 to 2107.
[[nodiscard]] bool kvFileTimeToDos(std::uint64_t fileTime, std::uint16_t& dosDate, std::uint16_t& dosTime) noexcept;

// The date of the calendar fields (the day of the week is the date's own); an unset date for all-zero
// fields or fields that are no date.
kvDate kvCalendarToDate(const kvFileCalendar& calendar) noexcept;
