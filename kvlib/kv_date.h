#pragma once
// kvDate: the library's date-and-time value, a date of the proleptic Gregorian calendar with a time of
// day to the millisecond, held in one double: the Julian Day Number of the date (whole part) plus the
// time of day as a fraction of a day (1 January 2000 at midnight is 2451545.0). A value of 0 means not
// set; most queries treat any value not greater than 0 as not set, the few that test for 0 alone say
// so. Invalid parts are refused by throwing kvException; queries never throw.
//
// Range: a date holds midnight of 1 January of year 1 (1721426.0) up to the end of 31 December 65535,
// the largest year of its 16-bit field (below 25657592.0). Parts, the system's clock and texts give
// only such values; arithmetic can leave the range (even to an infinity or NaN, which a double
// holds). A value beyond either end answers as a negative value does: not set for every query that
// tests for a value greater than 0, all parts 0 for those that test for 0 alone; DaysBetween of it is
// 0, and AddUnits leaves it as it is. No such value is ever converted to an integer.
//
// Text: thirty-five numbered date format types and eight time format types (Format and its three
// wrappers), month and weekday names, the local time zone's name, strftime patterns and ISO 8601
// (kv_date_format.cpp). Parse reads the numbered types back (kv_date_parse.cpp).
//
// On this platform the local time zone is the C library's (TZ, /etc/localtime): conversions use
// localtime_r and mktime, so they do not share a static buffer, but the zone itself is process-wide
// state that a caller must not change (setenv("TZ")/tzset) while another thread converts.
//
// Start-up: the date module's statics (the month-name tables, the month lengths and the words below)
// are built after the string module's constants and the file-system module's path constants and
// before the time-of-day words, before any static object of the program; they are read-only afterwards.
// No lock is taken; a kvDate is not shared between threads while one of them changes it.

#include "kvlib/kv_secure_string.h"
#include "kvlib/kv_string.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

// A date and time broken into its fields.
struct kvDateParts {
    std::uint16_t m_Year = 0;
    std::uint16_t m_Month = 0;        // 1-12
    std::uint16_t m_Day = 0;          // 1-31
    std::uint16_t m_Hour = 0;         // 0-23
    std::uint16_t m_Minute = 0;       // 0-59
    std::uint16_t m_Second = 0;       // 0-59
    std::uint16_t m_Millisecond = 0;  // 0-999
};

class kvDate {
public:
    // Months 1 (January) to 12 (December). Weekdays are numbered 1 (Sunday) to 7 (Saturday).
    enum eMonths {
        eJanuary = 1,
        eFebruary,
        eMarch,
        eApril,
        eMay,
        eJune,
        eJuly,
        eAugust,
        eSeptember,
        eOctober,
        eNovember,
        eDecember
    };
    // The form of a month or weekday name; any other number gives the full name.
    enum eNameKind { eFullName = 1, eShortName = 2, eInitial = 3 };

    // ---- Construction and assignment ---------------------------------------------------------------
    // Not set (0).
    kvDate() = default;
    // SetTimeT of *time; stays 0 when that fails (null included).
    explicit kvDate(const time_t* time);
    kvDate(const kvDate& other) = default;
    kvDate& operator=(const kvDate& other) {
        if (this != &other) m_Value = other.m_Value;
        return *this;
    }
    kvDate& Assign(const kvDate& other) { return *this = other; }
    // SetParts: throws kvException on invalid parts.
    explicit kvDate(const kvDateParts& parts);
    kvDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour = 0, std::uint16_t minute = 0,
           std::uint16_t second = 0, std::uint16_t millisecond = 0);
    // Value 0, then Parse (throws kvException when the text is no date of that type; 0 finds the type).
    kvDate(const kvString& text, int formatType) { Parse(text, static_cast<unsigned>(formatType)); }
    ~kvDate() = default;

    // The current local date at midnight.
    static kvDate Today();
    // The current local date and time, with milliseconds.
    static kvDate NowWithMilliseconds();

    // ---- Parts and raw value -----------------------------------------------------------------------
    // Validates (ValidateParts, may throw), then sets the value.
    void SetParts(const kvDateParts& parts);
    // All fields 0 when the value is not greater than 0.
    void GetParts(kvDateParts& parts) const;
    // Throws the first failure of the parts, in the order year, month, day, hour, minute, second,
    // millisecond.
    static void ValidateParts(const kvDateParts& parts);
    // False for a null pointer, the value -1 or a time the system cannot convert to local time (the date
    // is then unchanged); else the local date and time of *time, millisecond 0.
    [[nodiscard]] bool SetTimeT(const time_t* time);
    // False for a null pointer, an unset date or a date the system cannot convert; else *time receives
    // the date read as local standard time (daylight-saving flag 0).
    [[nodiscard]] bool GetTimeT(time_t* time) const;
    double GetValue() const { return m_Value; }
    double GetDayFraction() const;
    // True when the date is set and its value is a whole number.
    bool HasNoTime() const;
    // The time of day in whole seconds or milliseconds (rounded); 0 when not set or at midnight.
    std::uint32_t GetSecondOfDay() const;
    std::uint32_t GetMillisecondOfDay() const;
    static double MillisecondsToDayFraction(std::uint32_t milliseconds);
    static double PartsToDayFraction(const kvDateParts& parts);

    // ---- Calendar queries (0 or false for an unset date unless said otherwise) --------------------
    // 1 (Sunday) to 7 (Saturday).
    int GetDayOfWeek() const;
    // Sunday or Saturday; tests the value for 0 only.
    bool IsWeekend() const;
    // !IsWeekend(), so an unset date counts as a weekday.
    bool IsWeekday() const;
    // 1 for 1 January.
    int GetDayOfYear() const;
    // The number of started weeks, 1 to 53.
    int GetWeekOfYear() const;
    int GetDaysInYear() const;
    // Tests the value for 0 only.
    bool IsLeapYear() const;
    static bool IsLeapYear(int year);
    static int GetDaysInMonth(int month, int year);
    // Throws kvException for a month outside 1-12.
    static int GetMonthLength(eMonths month, bool leapYear);
    // The year queries test the value for 0 only.
    int GetPreviousYear() const;
    int GetNextYear() const;
    int GetTwoDigitYear() const;
    // The first year of the century (2024 gives 2000).
    int GetCentury() const;
    // 31 December of the same year at midnight; an unset date (0) gives an unset date.
    kvDate GetEndOfYear() const;
    void SetToEndOfYear();

    // ---- Arithmetic and comparison -----------------------------------------------------------------
    // Whole days; nothing when the value is 0.
    void AddDays(long days);
    void SubtractDays(long days);
    // An unset date (0) gives 0.
    kvDate operator+(long days) const;
    kvDate operator-(long days) const;
    // One day later or earlier; nothing for an unset date.
    kvDate& operator++();
    kvDate operator++(int);
    kvDate& operator--();
    kvDate operator--(int);
    // Moves the date by count / unitsPerDay days (a negative count reverses the direction); nothing
    // when count is 0 or the date is not set.
    void AddUnits(long count, double unitsPerDay, bool add);
    void AddHours(long count) { AddUnits(count, 24.0, true); }
    void AddMinutes(long count) { AddUnits(count, 1440.0, true); }
    void AddSeconds(long count) { AddUnits(count, 86400.0, true); }
    void AddMilliseconds(long count) { AddUnits(count, 86400000.0, true); }
    void SubtractHours(long count) { AddUnits(count, 24.0, false); }
    void SubtractMinutes(long count) { AddUnits(count, 1440.0, false); }
    void SubtractSeconds(long count) { AddUnits(count, 86400.0, false); }
    void SubtractMilliseconds(long count) { AddUnits(count, 86400000.0, false); }
    // The absolute difference of the two whole day numbers; 0 when either date is not set or lies
    // beyond the range.
    long DaysBetween(const kvDate& other) const;
    // 0 equal, 1 this greater, -1 this smaller.
    int Compare(const kvDate& other) const;
    int CompareTo(const kvDate& other) const { return Compare(other); }
    // When the value is not 0: one field of the parts replaced, then SetParts (may throw).
    void SetYear(std::uint16_t year);
    void SetMonth(std::uint16_t month);
    void SetDay(std::uint16_t day);
    void SetHour(std::uint16_t hour);
    void SetMinute(std::uint16_t minute);
    void SetSecond(std::uint16_t second);
    void SetMillisecond(std::uint16_t millisecond);
    // The time of day set from a fraction of a day (0 clears it); nothing when the value is 0 or the
    // fraction is 1 or more. May throw as SetParts does.
    void SetDayFraction(double fraction);

    // ---- Conversions -------------------------------------------------------------------------------
    // year * 10000 + month * 100 + day + the day fraction (20240105.5); 0 when not set.
    double ToNumber() const;
    explicit operator double() const { return ToNumber(); }
    // ToNumber truncated (20240105).
    explicit operator long() const { return static_cast<long>(ToNumber()); }
    explicit operator unsigned long() const { return static_cast<unsigned long>(ToNumber()); }
    explicit operator int() const { return static_cast<int>(ToNumber()); }
    explicit operator unsigned int() const { return static_cast<unsigned int>(ToNumber()); }

    // ---- Names (kv_date_format.cpp) ----------------------------------------------------------------
    // The name in the kind's form (eNameKind); empty for a month outside 1-12 or a weekday outside 1-7.
    static kvString GetMonthName(int month, int kind = eFullName);
    static kvString GetWeekdayName(int weekday, int kind = eFullName);
    // This date's month or weekday name; empty when the value is 0.
    kvString GetMonthNameText(int kind = eFullName) const;
    kvString GetDayName(int kind = eFullName) const;
    // The local zone's name at this date ("%Z"); abbreviated to the first letter of each word. Empty
    // when the date is not set or cannot be converted.
    kvString GetTimeZoneName(bool abbreviate) const;

    // ---- Text forms (kv_date_format.cpp); none throws ----------------------------------------------
    // strftime of the date's parts; empty when the date is not set or the text cannot be made.
    kvString FormatWithPattern(const kvString& pattern) const;
    // Separators are single characters; 0 means none. Date types 1-35, time types 1-8; 0 means none.
    kvString FormatDate(unsigned dateType, char dateSeparator, bool dateLeadingZeros) const;
    kvString FormatTime(unsigned timeType, char timeSeparator, bool timeLeadingZeros) const;
    // Time type 6 (24-hour) or 2 (12-hour) after the date; between may be null.
    kvString FormatDateTime(unsigned dateType, bool twentyFourHour, char dateSeparator, char timeSeparator,
                            const char* between, bool dateLeadingZeros, bool timeLeadingZeros) const;
    // The formatting core behind the three above.
    kvString Format(unsigned dateType, unsigned timeType, char dateSeparator, char timeSeparator, const char* between,
                    bool dateLeadingZeros, bool timeLeadingZeros) const;
    // Date type 1: 2024-01-05T13:45:07.123.
    kvString ToText() const;
    // 2024-01-05T13:45:07.123, its intermediate texts wiped; empty when not set.
    kvSecureString ToIso8601() const;

    // ---- Parsing (kv_date_parse.cpp) ---------------------------------------------------------------
    // Value 0, then the text read as the date format type (0: the type is found); throws kvException
    // and leaves the value 0 when the text is no such date.
    void Parse(const kvString& text, unsigned formatType);
    // Fills parts from the text or throws kvException.
    static void ParseCore(const kvString& text, unsigned formatType, kvDateParts& parts);

    // ---- Module statics (read-only after start-up) -------------------------------------------------
    // The twelve month lengths of a common year.
    static std::vector<int> s_DaysInMonth;
    // Lower-case three-letter ("jan") and full ("january") month names to month numbers.
    static std::map<kvString, int> s_ShortMonthNames;
    static std::map<kvString, int> s_FullMonthNames;
    static const kvString s_Am;  // "am"
    static const kvString s_Pm;  // "pm"
    // "Failed to properly create an instance of \"kvDate\"."
    static const kvString s_CreateFailed;

private:
    // Fills the three tables above; runs immediately before s_CreateFailed is built and hands back
    // its text.
    static const char* InitMonthNameMaps();
    // The year of the parts, 0 for a value not greater than 0.
    int YearOfValue() const;
    // The value lies in the range above (false for 0, a negative value, NaN and the infinities).
    bool IsInRange() const { return m_Value >= kFirstValue && m_Value < kEndValue; }

    static constexpr double kFirstValue = 1721426.0;  // 1 January of year 1, midnight
    static constexpr double kEndValue = 25657592.0;   // 1 January 65536, midnight: the first value beyond

    double m_Value = 0.0;
};
