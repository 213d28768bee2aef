/*
 * Holds a moment as one double, whole days plus a fraction of a day, and converts it to and from
 * calendar fields, the system clock and time_t. Fields go in through SetParts, which validates
 * them and then joins DayNumber and PartsToDayFraction; GetParts is the way back, and the field
 * setters use both in turn. Day and unit arithmetic works on the number directly and checks no
 * result, so queries test for the range or for 0 before they unpack it. The table of month lengths
 * is shared by every date and must be filled before the first validation.
 */
#include "kvlib/kv_date.h"

#include "kvlib/kv_exception.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

// ---- Module statics ------------------------------------------------------------------------------
// Built after the string module's constants (101, 102) and the file-system module's path constants
// (103), before the time-of-day words (105) and every static object without a priority. Within this
// file they are built in the order written: the empty tables, the words, then InitMonthNameMaps fills
// the tables immediately before s_CreateFailed is built. Destruction runs in reverse.

#define KV_DATE_STATIC __attribute__((init_priority(104)))

// Indexed by month - 1, so it must hold its twelve entries before GetMonthLength runs.
KV_DATE_STATIC std::vector<int> kvDate::s_DaysInMonth;
KV_DATE_STATIC std::map<kvString, int> kvDate::s_ShortMonthNames;
KV_DATE_STATIC std::map<kvString, int> kvDate::s_FullMonthNames;
KV_DATE_STATIC const kvString kvDate::s_Am("am");
KV_DATE_STATIC const kvString kvDate::s_Pm("pm");
// The initializer is called for its side effect as well as its text: it writes to the three
// tables, so this definition has to stay below theirs.
KV_DATE_STATIC const kvString kvDate::s_CreateFailed(kvDate::InitMonthNameMaps());

const char* kvDate::InitMonthNameMaps() {
    for (int month = eJanuary; month <= eDecember; ++month) {
        // Keys are stored in lower case, so a lookup must lower its text first. Short and full
        // names have separate maps because a name such as "may" is the same in both forms.
        s_FullMonthNames.emplace(kvString::LowerCopy(GetMonthName(month, eFullName)), month);
        s_ShortMonthNames.emplace(kvString::LowerCopy(GetMonthName(month, eShortName)), month);
    }
    for (int length : {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}) s_DaysInMonth.push_back(length);
    return "Failed to properly create an instance of \"kvDate\".";
}

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// The Julian Day Number of a calendar date, in whole numbers; the year is at least 1.
long DayNumber(long year, long month, long day) {
    // The year is counted from March, so a leap day falls at its end and shifts no later month.
    // January and February therefore belong to the year before: January 2000 becomes y = 1999, mm
    // = 10.
    const long a = month < 3 ? 1 : 0;
    const long y = year - a;
    const long mm = month < 3 ? month + 9 : month - 3;
    // Centuries are split off because three of every four have no leap day in their last year; the
    // 146097 days of 400 years account for that.
    const long c = y / 100;
    const long ya = y - 100 * c;
    // The divisions must truncate. (153 * mm + 2) / 5 gives the days before the month, counted
    // from March: 0, 31, 61 and so on. For 1 January 2000, c = 19 and ya = 99: 693960 + 36159 +
    // 306 + 1 + 1721119 = 2451545.
    return (146097 * c) / 4 + (1461 * ya) / 4 + (153 * mm + 2) / 5 + day + 1721119;
}

// The time fields of a millisecond of the day: all of them from a whole second on, else only the
// millisecond (hour, minute and second 0).
void SetTimeFields(std::uint32_t ms, kvDateParts& parts) {
    if (ms >= 1000) {
        parts.m_Hour = static_cast<std::uint16_t>(ms / 3600000);
        parts.m_Minute = static_cast<std::uint16_t>((ms / 1000 % 3600) / 60);
        parts.m_Second = static_cast<std::uint16_t>((ms / 1000) % 60);
        parts.m_Millisecond = static_cast<std::uint16_t>(ms % 1000);
    } else {
        // The zeros are needed, as SetDayFraction passes parts that still hold the old time. A
        // fraction of 0.000005 is 432 ms and must not keep the former hour.
        parts.m_Hour = 0;
        parts.m_Minute = 0;
        parts.m_Second = 0;
        parts.m_Millisecond = static_cast<std::uint16_t>(ms);
    }
}

// The parts of a local broken-down time, with the millisecond given; false when the time has no
// representation as parts (a year outside 1 to 65535, a leap second).
bool PartsFromLocalTime(const std::tm& local, std::uint16_t millisecond, kvDateParts& parts) {
    const long year = static_cast<long>(local.tm_year) + 1900;
    // Refusing these here keeps SetParts from throwing on them, so a date made from the clock or a
    // time_t stays unset instead.
    if (year < 1 || year > 65535 || local.tm_sec > 59) return false;
    parts.m_Year = static_cast<std::uint16_t>(year);
    parts.m_Month = static_cast<std::uint16_t>(local.tm_mon + 1);
    parts.m_Day = static_cast<std::uint16_t>(local.tm_mday);
    parts.m_Hour = static_cast<std::uint16_t>(local.tm_hour);
    parts.m_Minute = static_cast<std::uint16_t>(local.tm_min);
    parts.m_Second = static_cast<std::uint16_t>(local.tm_sec);
    parts.m_Millisecond = millisecond;
    return true;
}

// The current local time as parts; false when the clock or the zone conversion fails.
bool LocalNow(kvDateParts& parts) {
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    std::tm local{};
    if (localtime_r(&now.tv_sec, &local) == nullptr) return false;
    return PartsFromLocalTime(local, static_cast<std::uint16_t>(now.tv_nsec / 1000000), parts);
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------------

kvDate::kvDate(const time_t* time) {
    if (!SetTimeT(time)) m_Value = 0.0;
}

kvDate::kvDate(const kvDateParts& parts) { SetParts(parts); }

kvDate::kvDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour, std::uint16_t minute,
               std::uint16_t second, std::uint16_t millisecond) {
    kvDateParts parts;
    parts.m_Year = year;
    parts.m_Month = month;
    parts.m_Day = day;
    parts.m_Hour = hour;
    parts.m_Minute = minute;
    parts.m_Second = second;
    parts.m_Millisecond = millisecond;
    SetParts(parts);
}

kvDate kvDate::Today() {
    kvDate date;
    kvDateParts parts;
    // If the clock cannot be read, the date is returned unset rather than as an error.
    if (LocalNow(parts)) {
        parts.m_Hour = parts.m_Minute = parts.m_Second = parts.m_Millisecond = 0;
        date.SetParts(parts);
    }
    return date;
}

kvDate kvDate::NowWithMilliseconds() {
    kvDate date;
    kvDateParts parts;
    if (LocalNow(parts)) date.SetParts(parts);
    return date;
}

// ---- Parts and raw value ---------------------------------------------------------------------------

void kvDate::ValidateParts(const kvDateParts& parts) {
    if (parts.m_Year == 0) throw kvException("Year cannot be zero.");
    // Month 0 passes this test and is refused by the length lookup below. The month has to be
    // settled before the day, whose limit depends on month and year: 29 February passes in 2024
    // and fails in 2023.
    if (parts.m_Month > 12) throw kvException("Invalid month: %d, valid months: %d through %d.", parts.m_Month, 1, 12);
    const int length = GetDaysInMonth(parts.m_Month, parts.m_Year);  // throws for month 0
    if (parts.m_Day == 0 || parts.m_Day > length)
        throw kvException("Invalid day: %d, valid days in %s: %d through %d.", parts.m_Day,
                          GetMonthName(parts.m_Month, eShortName).c_str(), 1, length);
    if (parts.m_Hour > 23) throw kvException("Invalid hour: %d, valid hours: %d through %d.", parts.m_Hour, 0, 23);
    if (parts.m_Minute > 59)
        throw kvException("Invalid minute: %d, valid minutes: %d through %d.", parts.m_Minute, 0, 59);
    if (parts.m_Second > 59)
        throw kvException("Invalid second: %d, valid seconds: %d through %d.", parts.m_Second, 0, 59);
    if (parts.m_Millisecond > 999)
        throw kvException("Invalid millisecond: %d, valid milliseconds: %d through %d.", parts.m_Millisecond, 0, 999);
}

void kvDate::SetParts(const kvDateParts& parts) {
    // Validation comes before the assignment, so a refused set of parts leaves the date as it was.
    ValidateParts(parts);
    m_Value = static_cast<double>(DayNumber(parts.m_Year, parts.m_Month, parts.m_Day)) + PartsToDayFraction(parts);
}

void kvDate::GetParts(kvDateParts& parts) const {
    // Cleared first, so a value out of range gives all zeros and a midnight date keeps a zero
    // time.
    parts = kvDateParts{};
    if (!IsInRange()) return;
    const long j = static_cast<long>(m_Value);
    const std::uint32_t ms = GetDayFraction() != 0.0 ? GetMillisecondOfDay() : 0;
    // Reverses DayNumber in units of a quarter day, which keeps the leap-year arithmetic in
    // integers. For 2451545: c = 19, d = 145860, y = 99, e = 1535, m = 10 and the day is (2 + 5) /
    // 5 = 1.
    const long c = (4 * j - 6884477) / 146097;
    const long d = 4 * j - 4 * ((146097 * c) / 4) - 6884480;
    const long y = (d + 3) / 1461;
    const long e = 5 * ((d - 1461 * y + 7) / 4);
    const long m = (e - 3) / 153;
    parts.m_Day = static_cast<std::uint16_t>(((e - 3) % 153 + 5) / 5);
    // m counts from March = 0, so 10 and 11 are January and February of the following calendar
    // year: m = 10 with y = 99 and c = 19 gives month 1 of 2000.
    if (m > 9) {
        parts.m_Month = static_cast<std::uint16_t>(m - 9);
        parts.m_Year = static_cast<std::uint16_t>(y + 100 * c + 1);
    } else {
        parts.m_Month = static_cast<std::uint16_t>(m + 3);
        parts.m_Year = static_cast<std::uint16_t>(y + 100 * c);
    }
    if (ms > 0) SetTimeFields(ms, parts);
}

bool kvDate::SetTimeT(const time_t* time) {
    // -1 is what the C library's time functions return on failure, so the second before the 1970
    // epoch cannot be set either.
    if (time == nullptr || *time == static_cast<time_t>(-1)) return false;
    std::tm local{};
    if (localtime_r(time, &local) == nullptr) return false;
    kvDateParts parts;
    if (!PartsFromLocalTime(local, 0, parts)) return false;
    SetParts(parts);
    return true;
}

bool kvDate::GetTimeT(time_t* time) const {
    if (time == nullptr || !IsInRange()) return false;
    kvDateParts parts;
    GetParts(parts);
    std::tm broken{};
    broken.tm_year = parts.m_Year - 1900;
    broken.tm_mon = parts.m_Month - 1;
    broken.tm_mday = parts.m_Day;
    broken.tm_hour = parts.m_Hour;
    broken.tm_min = parts.m_Minute;
    broken.tm_sec = parts.m_Second;
    // The fields are taken as standard time even in summer: where clocks are then one hour ahead,
    // a date of 12:00 gives the time_t that those clocks show as 13:00.
    broken.tm_isdst = 0;
    const time_t converted = mktime(&broken);
    // The caller's variable is written only after this test, so a failure leaves it untouched.
    if (converted == static_cast<time_t>(-1)) return false;
    *time = converted;
    return true;
}

// Makes no range check: a negative value gives a negative or zero fraction and an infinity gives
// NaN, so callers that need a time of day test IsInRange first.
double kvDate::GetDayFraction() const { return m_Value - std::trunc(m_Value); }

bool kvDate::HasNoTime() const { return IsInRange() && GetDayFraction() == 0.0; }

std::uint32_t kvDate::GetSecondOfDay() const {
    if (!IsInRange()) return 0;
    const double fraction = GetDayFraction();
    if (fraction == 0.0) return 0;
    // Rounds to the nearest second, unlike the m_Second of GetParts, which drops the milliseconds:
    // 13:45:07.600 gives 49508 here, but second 7 there.
    return static_cast<std::uint32_t>(fraction * 86400.0 + 0.5);
}

std::uint32_t kvDate::GetMillisecondOfDay() const {
    if (!IsInRange()) return 0;
    const double fraction = GetDayFraction();
    if (fraction == 0.0) return 0;
    // The rounding is needed because most times have no exact binary fraction. Near 2451545
    // adjacent doubles lie about 0.04 ms apart, so the nearest millisecond is the one stored.
    return static_cast<std::uint32_t>(fraction * kMillisecondsPerDay + 0.5);
}

double kvDate::MillisecondsToDayFraction(std::uint32_t milliseconds) {
    if (milliseconds == 0) return 0.0;
    return static_cast<double>(milliseconds) * (1.0 / kMillisecondsPerDay);
}

double kvDate::PartsToDayFraction(const kvDateParts& parts) {
    if (parts.m_Hour == 0 && parts.m_Minute == 0 && parts.m_Second == 0 && parts.m_Millisecond == 0) return 0.0;
    // The fields are not checked here. Within their ranges the sum is at most 86399999, which fits
    // 32 bits easily.
    return MillisecondsToDayFraction(static_cast<std::uint32_t>(parts.m_Millisecond) + 1000u * parts.m_Second +
                                     60000u * parts.m_Minute + 3600000u * parts.m_Hour);
}

// ---- Calendar queries ------------------------------------------------------------------------------

int kvDate::YearOfValue() const {
    kvDateParts parts;
    GetParts(parts);
    return parts.m_Year;
}

int kvDate::GetDayOfWeek() const {
    if (!IsInRange()) return 0;
    // Day numbers divisible by 7 are Mondays, so remainder 0 maps to 2 and remainder 6 wraps to
    // Sunday, 1. 2451545 leaves 5, which gives 7, a Saturday.
    const long w = static_cast<long>(m_Value) % 7;
    return w == 6 ? 1 : static_cast<int>(w + 2);
}

bool kvDate::IsWeekend() const {
    if (m_Value == 0.0) return false;
    const int day = GetDayOfWeek();
    return day == 1 || day == 7;
}

bool kvDate::IsWeekday() const { return !IsWeekend(); }

int kvDate::GetDayOfYear() const {
    if (!IsInRange()) return 0;
    const double firstOfYear = static_cast<double>(DayNumber(YearOfValue(), 1, 1));
    // The cast drops the time of day: noon on 1 January is 0.5 + 1.0 = 1.5, day 1.
    return static_cast<int>(m_Value - firstOfYear + 1.0);
}

// Weeks are counted in sevens from 1 January, whatever its weekday: day 7 is in week 1, day 8 in
// week 2 and day 365 in week 53. An unset date gives 6 / 7 = 0.
int kvDate::GetWeekOfYear() const { return (GetDayOfYear() + 6) / 7; }

int kvDate::GetDaysInYear() const {
    if (!IsInRange()) return 0;
    return IsLeapYear(YearOfValue()) ? 366 : 365;
}

bool kvDate::IsLeapYear() const { return m_Value != 0.0 && IsLeapYear(YearOfValue()); }

bool kvDate::IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int kvDate::GetDaysInMonth(int month, int year) {
    return GetMonthLength(static_cast<eMonths>(month), false) + (month == eFebruary && IsLeapYear(year) ? 1 : 0);
}

int kvDate::GetMonthLength(eMonths month, bool leapYear) {
    // Guards the table index below, and is also where month 0 of ValidateParts ends up.
    if (month < eJanuary || month > eDecember)
        throw kvException("Index (%d) is an invalid eMonths enum.", static_cast<int>(month));
    return s_DaysInMonth[static_cast<std::size_t>(month - 1)] + (month == eFebruary && leapYear ? 1 : 0);
}

int kvDate::GetPreviousYear() const { return m_Value == 0.0 ? 0 : YearOfValue() - 1; }

int kvDate::GetNextYear() const { return m_Value == 0.0 ? 0 : YearOfValue() + 1; }

int kvDate::GetTwoDigitYear() const { return m_Value == 0.0 ? 0 : YearOfValue() % 100; }

int kvDate::GetCentury() const { return m_Value == 0.0 ? 0 : YearOfValue() / 100 * 100; }

kvDate kvDate::GetEndOfYear() const {
    if (m_Value == 0.0) return kvDate();
    return kvDate(static_cast<std::uint16_t>(YearOfValue()), 12, 31);
}

void kvDate::SetToEndOfYear() { *this = GetEndOfYear(); }

// ---- Arithmetic and comparison ---------------------------------------------------------------------

void kvDate::AddDays(long days) {
    // Unset must stay unset: adding 5 to 0 would otherwise make a value that no longer tests as 0.
    // The time of day is kept.
    if (m_Value != 0.0) m_Value += static_cast<double>(days);
}

void kvDate::SubtractDays(long days) {
    if (m_Value != 0.0) m_Value -= static_cast<double>(days);
}

kvDate kvDate::operator+(long days) const {
    kvDate result(*this);
    result.AddDays(days);
    return result;
}

kvDate kvDate::operator-(long days) const {
    kvDate result(*this);
    result.SubtractDays(days);
    return result;
}

kvDate& kvDate::operator++() {
    AddDays(1);
    return *this;
}

kvDate kvDate::operator++(int) {
    kvDate before(*this);
    AddDays(1);
    return before;
}

kvDate& kvDate::operator--() {
    SubtractDays(1);
    return *this;
}

kvDate kvDate::operator--(int) {
    kvDate before(*this);
    SubtractDays(1);
    return before;
}

void kvDate::AddUnits(long count, double unitsPerDay, bool add) {
    if (count == 0 || !IsInRange()) return;
    // The step is a plain part of a day, with no regard to clock changes, and is not rounded to a
    // millisecond. AddHours(36) on 2451545.0 adds 1.5 and gives 2451546.5, noon on 2 January 2000.
    double step = std::fabs(static_cast<double>(count)) / unitsPerDay;
    if (count < 0) step = -step;
    if (add) m_Value += step;
    else m_Value -= step;
}

long kvDate::DaysBetween(const kvDate& other) const {
    if (!IsInRange() || !other.IsInRange()) return 0;
    // Each value is truncated before the subtraction, so midnights crossed are counted, not
    // elapsed time: 23:59 and 00:01 on the next day are 1 day apart.
    return std::labs(static_cast<long>(m_Value) - static_cast<long>(other.m_Value));
}

int kvDate::Compare(const kvDate& other) const {
    // The comparison is exact, so dates that read the same to the millisecond can still differ if
    // they were reached by different arithmetic.
    if (m_Value == other.m_Value) return 0;
    return m_Value > other.m_Value ? 1 : -1;
}

// The whole date is validated again after one field changes: SetMonth(2) on 31 January throws and
// leaves the date as it was.
#define KV_DATE_SET_FIELD(function, field)       \
    void kvDate::function(std::uint16_t value) { \
        if (m_Value == 0.0) return;              \
        kvDateParts parts;                       \
        GetParts(parts);                         \
        parts.field = value;                     \
        SetParts(parts);                         \
    }

// When several fields change, the order of calls matters: to go from 31 January to 15 February,
// set the day before the month, or fill a kvDateParts and call SetParts once.
KV_DATE_SET_FIELD(SetYear, m_Year)
KV_DATE_SET_FIELD(SetMonth, m_Month)
KV_DATE_SET_FIELD(SetDay, m_Day)
KV_DATE_SET_FIELD(SetHour, m_Hour)
KV_DATE_SET_FIELD(SetMinute, m_Minute)
KV_DATE_SET_FIELD(SetSecond, m_Second)
KV_DATE_SET_FIELD(SetMillisecond, m_Millisecond)

#undef KV_DATE_SET_FIELD

void kvDate::SetDayFraction(double fraction) {
    // A negative fraction names no time of day: it is refused like one of 1 or more.
    if (m_Value == 0.0 || !(fraction >= 0.0 && fraction < 1.0)) return;
    if (fraction == 0.0) {
        m_Value = std::trunc(m_Value);
        return;
    }
    // Rounded to a whole millisecond, so 0.5 becomes 43200000, which is 12:00, and a fraction
    // under half a millisecond ends as midnight.
    const auto ms = static_cast<std::uint32_t>(fraction * kMillisecondsPerDay + 0.5);
    kvDateParts parts;
    GetParts(parts);
    SetTimeFields(ms, parts);
    SetParts(parts);
}

// ---- Conversions -----------------------------------------------------------------------------------

double kvDate::ToNumber() const {
    if (!IsInRange()) return 0.0;
    kvDateParts parts;
    GetParts(parts);
    // The largest whole part is 655351231, for 31 December 65535, which still fits the int
    // conversion in the header. The results sort in calendar order.
    return static_cast<double>(parts.m_Year) * 10000.0 + parts.m_Month * 100.0 + parts.m_Day + GetDayFraction();
}
