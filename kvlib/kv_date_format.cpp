// The date's text forms and names: the numbered date and time format types, month and weekday names,
// the local zone's name, strftime patterns and ISO 8601. Nothing here throws: a type out of range, an
// unset date or a failing system conversion gives the empty text.

#include "kvlib/kv_date.h"

#include "kvlib/kv_c_locale.h"

#include <string.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr const char* kMonthNames[12] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kWeekdayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

kvString NameInKind(const char* name, int kind) {
    if (kind == kvDate::eShortName) return kvString(name, 3);
    if (kind == kvDate::eInitial) return kvString(name, 1);
    return kvString(name);
}

// printf-style formatting of a short field text, numbers with a point whatever the locale.
void AppendFormatted(kvString& text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendFormatted(kvString& text, const char* format, ...) {
    const kvCLocaleScope cLocale;
    va_list arguments;
    va_start(arguments, format);
    text += kvString::FormattedV(format, arguments);
    va_end(arguments);
}

// A field's decimal digits: at least two (three for a millisecond) with leading zeros, else plain.
void AppendNumber(kvString& text, int value, bool leadingZeros, bool millisecond = false) {
    if (!leadingZeros) AppendFormatted(text, "%d", value);
    else if (millisecond) AppendFormatted(text, "%03d", value);
    else AppendFormatted(text, "%02d", value);
}

// How much of the time a format shows.
enum class Precision { None, Hour, Minute, Second, Millisecond };

// A separator character as text: none for 0.
kvString SeparatorText(char separator) { return separator == '\0' ? kvString() : kvString(separator); }

// The time text of the parts: hour, then minute, second and millisecond as far as the precision asks,
// the separator between hour, minute and second and "." before the millisecond; on the 12-hour clock
// followed by " am" or " pm".
kvString TimeText(const kvDateParts& parts, Precision precision, bool twelveHour, char separator, bool leadingZeros) {
    if (precision == Precision::None) return kvString();
    int hour = parts.m_Hour;
    const kvString* marker = nullptr;
    if (twelveHour) {
        if (hour < 12) {
            marker = &kvDate::s_Am;
            if (hour == 0) hour = 12;
        } else {
            marker = &kvDate::s_Pm;
            if (hour > 12) hour -= 12;
        }
    }
    const kvString between = SeparatorText(separator);
    kvString text;
    AppendNumber(text, hour, leadingZeros);
    if (precision >= Precision::Minute) {
        text += between;
        AppendNumber(text, parts.m_Minute, leadingZeros);
    }
    if (precision >= Precision::Second) {
        text += between;
        AppendNumber(text, parts.m_Second, leadingZeros);
    }
    if (precision >= Precision::Millisecond) {
        text += '.';
        AppendNumber(text, parts.m_Millisecond, leadingZeros, true);
    }
    if (marker != nullptr) {
        text += ' ';
        text += *marker;
    }
    return text;
}

// The time precision of a group of four date types starting at first: seconds, minutes, hours, none.
Precision PrecisionInGroup(unsigned type, unsigned first) {
    switch ((type - first) % 4) {
        case 0: return Precision::Second;
        case 1: return Precision::Minute;
        case 2: return Precision::Hour;
        default: return Precision::None;
    }
}

}  // namespace

// ---- Names -----------------------------------------------------------------------------------------

kvString kvDate::GetMonthName(int month, int kind) {
    if (month < 1 || month > 12) return kvString();
    return NameInKind(kMonthNames[month - 1], kind);
}

kvString kvDate::GetWeekdayName(int weekday, int kind) {
    if (weekday < 1 || weekday > 7) return kvString();
    return NameInKind(kWeekdayNames[weekday - 1], kind);
}

kvString kvDate::GetMonthNameText(int kind) const {
    if (m_Value == 0.0) return kvString();
    kvDateParts parts;
    GetParts(parts);
    return GetMonthName(parts.m_Month, kind);
}

kvString kvDate::GetDayName(int kind) const {
    if (m_Value == 0.0) return kvString();
    return GetWeekdayName(GetDayOfWeek(), kind);
}

kvString kvDate::GetTimeZoneName(bool abbreviate) const {
    time_t time = 0;
    if (!GetTimeT(&time)) return kvString();
    std::tm local{};
    if (localtime_r(&time, &local) == nullptr) return kvString();
    char buffer[80];
    const std::size_t length = std::strftime(buffer, sizeof buffer, "%Z", &local);
    const kvString name(buffer, length);
    // The C library names a zone by its abbreviation already ("EST", "CET", "+03"): a name of one word
    // is kept whole; a name of several words becomes the first letter of each.
    if (!abbreviate || name.find(' ') == kvString::npos) return name;
    kvStringVector words;
    name.Split(" ", words);
    kvString initials;
    for (const kvString& word : words)
        if (!word.empty()) initials += word[0];
    return initials;
}

// ---- Text forms ------------------------------------------------------------------------------------

kvString kvDate::FormatWithPattern(const kvString& pattern) const {
    if (!IsInRange()) return kvString();
    kvDateParts parts;
    GetParts(parts);
    std::tm broken{};
    broken.tm_sec = parts.m_Second;
    broken.tm_min = parts.m_Minute;
    broken.tm_hour = parts.m_Hour;
    broken.tm_mday = parts.m_Day;
    broken.tm_mon = parts.m_Month - 1;
    broken.tm_year = parts.m_Year - 1900;
    broken.tm_wday = GetDayOfWeek() - 1;
    broken.tm_yday = GetDayOfYear() - 1;
    broken.tm_isdst = 0;  // %Z then names the local standard zone
    // Names in the neutral locale, as the date's own names are.
    const kvCLocaleScope cLocale;
    std::string buffer(pattern.size() + 1000, '\0');
    // The pattern is the caller's: strftime reads no arguments, so it cannot reach past the record.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t length = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &broken);
#pragma GCC diagnostic pop
    return kvString(buffer.data(), length);
}

kvString kvDate::FormatDate(unsigned dateType, char dateSeparator, bool dateLeadingZeros) const {
    return Format(dateType, 0, dateSeparator, '\0', nullptr, dateLeadingZeros, true);
}

kvString kvDate::FormatTime(unsigned timeType, char timeSeparator, bool timeLeadingZeros) const {
    return Format(0, timeType, '\0', timeSeparator, nullptr, false, timeLeadingZeros);
}

kvString kvDate::FormatDateTime(unsigned dateType, bool twentyFourHour, char dateSeparator, char timeSeparator,
                                const char* between, bool dateLeadingZeros, bool timeLeadingZeros) const {
    return Format(dateType, twentyFourHour ? 6 : 2, dateSeparator, timeSeparator, between, dateLeadingZeros,
                  timeLeadingZeros);
}

kvString kvDate::Format(unsigned dateType, unsigned timeType, char dateSeparator, char timeSeparator,
                        const char* between, bool dateLeadingZeros, bool timeLeadingZeros) const {
    if (m_Value == 0.0) return kvString();
    kvDateParts parts;
    GetParts(parts);
    const int year = parts.m_Year;
    const int month = parts.m_Month;
    const int day = parts.m_Day;

    if (dateType == 0) {
        if (timeType < 1 || timeType > 8) return kvString();
        static constexpr Precision kTimePrecision[4] = {Precision::Millisecond, Precision::Second, Precision::Minute,
                                                        Precision::Hour};
        return TimeText(parts, kTimePrecision[(timeType - 1) % 4], timeType <= 4, timeSeparator, timeLeadingZeros);
    }
    if (dateType > 35) return kvString();
    const bool twelveHour = timeType >= 2 && timeType <= 4;

    kvString date;
    Precision precision = Precision::None;
    bool withZone = false;
    const kvString separator = SeparatorText(dateSeparator);
    auto threeNumbers = [&](int first, int second, int third) {
        AppendNumber(date, first, dateLeadingZeros);
        date += separator;
        AppendNumber(date, second, dateLeadingZeros);
        date += separator;
        AppendNumber(date, third, dateLeadingZeros);
    };

    if (dateType == 1) {
        // ISO 8601 shape whatever the separators and flags: the "T" joins date and time directly.
        AppendFormatted(date, "%02d-%02d-%02dT", year, month, day);
        return date + TimeText(parts, Precision::Millisecond, twelveHour, ':', timeLeadingZeros);
    }
    if (dateType <= 5) {
        threeNumbers(month, day, year);
        precision = PrecisionInGroup(dateType, 2);
    } else if (dateType <= 9) {
        threeNumbers(year, month, day);
        precision = PrecisionInGroup(dateType, 6);
    } else if (dateType <= 13) {
        threeNumbers(year, day, month);
        precision = PrecisionInGroup(dateType, 10);
    } else if (dateType <= 17) {
        threeNumbers(day, month, year);
        precision = PrecisionInGroup(dateType, 14);
    } else if (dateType <= 25) {
        AppendFormatted(date, "%s %d %d", GetMonthName(month, eShortName).c_str(), day, year);
        static constexpr Precision kNamePrecision[4] = {Precision::Second, Precision::Minute, Precision::Hour,
                                                        Precision::None};
        precision = kNamePrecision[(dateType - 18) / 2];
        withZone = dateType % 2 == 0;
    } else if (dateType == 30 || dateType == 35) {
        const int kind = dateType == 30 ? eShortName : eFullName;
        AppendFormatted(date, "%s %s %d %d:%d:%d %s %d", GetWeekdayName(GetDayOfWeek(), kind).c_str(),
                        GetMonthName(month, kind).c_str(), day, static_cast<int>(parts.m_Hour),
                        static_cast<int>(parts.m_Minute), static_cast<int>(parts.m_Second),
                        GetTimeZoneName(true).c_str(), year);
        return date;
    } else {
        const int kind = dateType <= 29 ? eShortName : eFullName;
        AppendFormatted(date, "%s, %s %d, %d", GetWeekdayName(GetDayOfWeek(), kind).c_str(),
                        GetMonthName(month, kind).c_str(), day, year);
        precision = PrecisionInGroup(dateType, dateType <= 29 ? 26 : 31);
    }

    kvString result = date;
    const kvString time = TimeText(parts, precision, twelveHour, timeSeparator, timeLeadingZeros);
    if (!time.empty()) {
        if (between != nullptr) result += between;
        result += time;
    }
    if (withZone && !result.empty()) {
        result += ' ';
        result += GetTimeZoneName(true);
    }
    return result;
}

kvString kvDate::ToText() const { return FormatDate(1, '\0', true); }

kvSecureString kvDate::ToIso8601() const {
    kvSecureString text;
    if (!IsInRange()) return text;
    text.reserve(26);
    kvDateParts parts;
    GetParts(parts);
    char buffer[64];
    int length = 0;
    {
        const kvCLocaleScope cLocale;
        length = std::snprintf(buffer, sizeof buffer, "%d-%02d-%02dT%02d:%02d:%02d.%03d", parts.m_Year, parts.m_Month,
                               parts.m_Day, parts.m_Hour, parts.m_Minute, parts.m_Second, parts.m_Millisecond);
    }
    if (length > 0) text.assign(buffer, static_cast<std::size_t>(length));
    explicit_bzero(buffer, sizeof buffer);
    return text;
}

// ---- The string class's forms of a date ------------------------------------------------------------

kvString::kvString(const kvDate& date) : std::string(date.ToText()) {}

kvString& kvString::operator+=(const kvDate& date) {
    append(date.FormatDate(1, '-', true));
    return *this;
}
