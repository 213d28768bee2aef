/*
 * Converts between calendar dates, Unix time and a 64-bit count of 100-nanosecond ticks since
 * 1601, and formats and parses such moments. ToValue and PartsOf are the two directions of the
 * conversion, and both go through day numbers counted from 1970. CDateTime holds just the tick
 * count, split into two halves, so its formatters first work the parts out again. The parsers pass
 * numbers through ParseParts, which ends in IsValid; a value of 0 stands for a failed parse.
 */
#include "deployment/date_time.h"

#include "core/text_fields.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000ULL;
// Days from 1 January 1601 to 1 January 1970.
constexpr std::int64_t kDays1601To1970 = 134774;

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; ToValue tests it before calling.
int DaysInMonth(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1 January 1970 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    // Rounds down for negative years too, so that yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 turns into a large unsigned number and the sum wraps round to m - 3, so March is
    // month 0 and February month 11. For 1 January 1970 the month is 10 and doy is 1532 / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // A 400-year era has 146097 days, and 719468 days lie between 1 March of year 0 and 1 January
    // 1970. For that January day: 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, again with years that start in March. Day 0 gives era 4, doe
// 135080, yoe 369, doy 306 and mp 10, which is 1 January; the last line then raises the year from
// 1969 to 1970.
void CivilFromDays(std::int64_t z, int& year, unsigned& month, unsigned& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days gathered so far before dividing by 365; without these corrections
    // the last days of a long era would fall into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(y + (month <= 2));
}

// The value of a real date (the platform accepts years 1601 to 30827), or false.
bool ToValue(int year, int month, int day, int hour, int minute, int second, int millisecond, std::uint64_t& value) {
    // The order matters: the month is known to be in range before DaysInMonth uses it as an index.
    // On false, value is not written.
    if (year < 1601 || year > 30827 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999) {
        return false;
    }
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) + kDays1601To1970;
    // The year is at least 1601, so days is not negative here and the cast to unsigned keeps it.
    const std::uint64_t seconds = static_cast<std::uint64_t>(days) * 86400 + static_cast<std::uint64_t>(hour) * 3600 +
                                  static_cast<std::uint64_t>(minute) * 60 + static_cast<std::uint64_t>(second);
    value = seconds * kTicksPerSecond + static_cast<std::uint64_t>(millisecond) * 10000;
    return true;
}

// Accepts any 64-bit value: even the largest falls near the year 60000, which still fits the
// 16-bit year. Ticks below a millisecond are dropped, and 0 gives 1 January 1601, midnight.
SDateParts PartsOf(std::uint64_t value) {
    SDateParts parts;
    const std::uint64_t seconds = value / kTicksPerSecond;
    parts.millisecond = static_cast<std::uint16_t>((value % kTicksPerSecond) / 10000);
    const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) - kDays1601To1970;
    const std::uint64_t inDay = seconds % 86400;
    int year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    parts.year = static_cast<std::uint16_t>(year);
    parts.month = static_cast<std::uint16_t>(month);
    parts.day = static_cast<std::uint16_t>(day);
    parts.hour = static_cast<std::uint16_t>(inDay / 3600);
    parts.minute = static_cast<std::uint16_t>(inDay % 3600 / 60);
    parts.second = static_cast<std::uint16_t>(inDay % 60);
    return parts;
}

// Seconds since 1970 of a value (values before 1970 give negative numbers).
std::time_t UnixTime(std::uint64_t value) {
    // The unsigned division rounds down to a whole second before the shift to 1970, so moments
    // before 1970 round down as well.
    return static_cast<std::time_t>(static_cast<std::int64_t>(value / kTicksPerSecond) - kDays1601To1970 * 86400);
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    char text[128];
    va_list args;
    va_start(args, format);
    // Writes at most 127 characters and the final zero; a longer result is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

}  // namespace

// The halves are read as one signed number: both 0xFFFFFFFF make -1 tick.
void CDateTimeSpan::Set(std::uint32_t low, std::uint32_t high) {
    m_nTicks = static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

CDateTime::CDateTime() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // Brought to microseconds first, whatever the clock's own resolution, and ten ticks make one
    // microsecond.
    const auto ticks = std::chrono::duration_cast<std::chrono::microseconds>(now).count() * 10;
    SetValue(static_cast<std::uint64_t>(ticks) + static_cast<std::uint64_t>(kDays1601To1970) * 86400 * kTicksPerSecond);
}

// With parts that form no real date the halves keep their initial zeros, so the object stands at
// the start of 1601 and IsValid is false.
CDateTime::CDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    Set(year, month, day, hour, minute, second, millisecond);
}

CDateTime::CDateTime(SValueTag, std::uint64_t value) { SetValue(value); }

void CDateTime::SetValue(std::uint64_t value) {
    m_nLow = static_cast<std::uint32_t>(value & 0xFFFFFFFFu);
    m_nHigh = static_cast<std::uint32_t>(value >> 32);
}

bool CDateTime::Set(int year, int month, int day, int hour, int minute, int second, int millisecond) {
    std::uint64_t value = 0;
    if (ToValue(year, month, day, hour, minute, second, millisecond, value)) SetValue(value);
    return true;
}

SDateParts CDateTime::GetParts() const { return PartsOf(Value()); }

// The year window does the deciding: a value of 0 falls in 1601 and is refused, which is how
// ParseParts reports parts that form no date.
bool CDateTime::IsValid() const {
    const SDateParts p = GetParts();
    return p.year >= 2010 && p.year <= 2115 && p.month >= 1 && p.month <= 12 && p.day >= 1 && p.day <= 31 &&
           p.hour <= 24 && p.minute <= 59 && p.second <= 59 && p.millisecond <= 999;
}

// An earlier moment minus a later one wraps: 10 - 30 ticks gives 2^64 - 20, which the span reads
// back as -20.
CDateTimeSpan CDateTime::Subtract(const CDateTime& other) const {
    const std::uint64_t difference = Value() - other.Value();  // modulo 2^64: a signed difference
    return CDateTimeSpan(static_cast<std::uint32_t>(difference & 0xFFFFFFFFu),
                         static_cast<std::uint32_t>(difference >> 32));
}

// The zero padding gives each part the fixed place where ParseCompact looks for it: 5 March 2024,
// 07:08:09 becomes 20240305070809. Milliseconds are lost.
std::string CDateTime::FormatCompact() const {
    const SDateParts p = GetParts();
    return Printf("%04d%02d%02d%02d%02d%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

// Keeps the part order that ParseFields expects, milliseconds included.
std::string CDateTime::FormatFields() const {
    const SDateParts p = GetParts();
    return Printf("%d:%d:%d:%d:%d:%d:%d", p.year, p.month, p.day, p.hour, p.minute, p.second, p.millisecond);
}

std::string CDateTime::FormatDisplay() const {
    const SDateParts p = GetParts();
    return Printf("%d/%d/%d %d:%02d:%02d", p.month, p.day, p.year, p.hour, p.minute, p.second);
}

std::string CDateTime::FormatDisplayAlt() const {
    const SDateParts p = GetParts();
    return Printf("%d/%d/%d %02d:%02d:%d", p.month, p.day, p.year, p.hour, p.minute, p.second);
}

std::string CDateTime::FormatDate() const {
    const SDateParts p = GetParts();
    return Printf("%d/%d/%d", p.month, p.day, p.year);
}

std::string CDateTime::FormatLocalDate() const {
    const std::time_t t = UnixTime(Value());
    std::tm local{};
    // When the local time can't be worked out, the UTC date is shown instead.
    if (!localtime_r(&t, &local)) return FormatDate();
    return Printf("%d/%d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
}

std::string CDateTime::FormatLocalWithZone() const {
    // localtime_r need not set the timezone and tzname globals read below, so tzset does it first.
    tzset();
    const std::time_t t = UnixTime(Value());
    std::tm local{};
    // Starts from the UTC parts, which stay in place if localtime_r fails.
    SDateParts p = GetParts();
    bool inDaylight = false;
    if (localtime_r(&t, &local)) {
        p.year = static_cast<std::uint16_t>(local.tm_year + 1900);
        p.month = static_cast<std::uint16_t>(local.tm_mon + 1);
        p.day = static_cast<std::uint16_t>(local.tm_mday);
        p.hour = static_cast<std::uint16_t>(local.tm_hour);
        p.minute = static_cast<std::uint16_t>(local.tm_min);
        p.second = static_cast<std::uint16_t>(local.tm_sec);
        inDaylight = local.tm_isdst > 0;
    }
    // The zone's bias in minutes, positive west of UTC, as the standard time of the zone has it; in
    // daylight time the name is the daylight name and the bias stays the zone's bias.
    const long biasMinutes = ::timezone / 60;
    // In New York timezone is 18000 seconds, so the bias is 300 minutes and the text ends in (5),
    // in summer too, when the name changes to the daylight one.
    const char* name = inDaylight ? ::tzname[1] : ::tzname[0];
    return Printf("%d/%d/%d %d:%02d:%02d %s (%ld)", p.month, p.day, p.year, p.hour, p.minute, p.second, name,
                  biasMinutes / 60);
}

// Unlike Set, this overwrites the old value even when it fails. A real date outside IsValid's
// years, such as one in 1999, is stored and still gives false.
bool CDateTime::ParseParts(long year, long month, long day, long hour, long minute, long second, long millisecond) {
    std::uint64_t value = 0;
    if (!ToValue(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day), static_cast<int>(hour),
                 static_cast<int>(minute), static_cast<int>(second), static_cast<int>(millisecond), value)) {
        value = 0;
    }
    SetValue(value);
    return IsValid();
}

bool CDateTime::ParseCompact(const std::string& text) {
    auto part = [&](int start, int count) { return static_cast<long>(LeadingNumber(MidRange(text, start, count))); };
    return ParseParts(part(0, 4), part(4, 2), part(6, 2), part(8, 2), part(10, 2), part(12, 2), 0);
}

// Field numbers start at 1, so field(1) is the year and field(7) the milliseconds.
bool CDateTime::ParseFields(const std::string& text) {
    CFieldMap fields;
    SplitFields(':', text, fields);
    auto field = [&](int n) { return static_cast<long>(LeadingNumber(GetField(fields, n))); };
    return ParseParts(field(1), field(2), field(3), field(4), field(5), field(6), field(7));
}
