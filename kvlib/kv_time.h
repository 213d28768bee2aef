#pragma once
// kvTime: a time of day as a whole number of seconds since midnight, or invalid. It is built from
// seconds, a fraction of a day, hours, minutes and seconds, a text such as "7:05 pm" or the clock, and
// gives back its parts, its texts, a fraction of a day and comparisons with a tolerance.
//
// m_Seconds is 0 to 86400 (86400, the end of the day, is a valid value) or -1 for invalid; a
// default-built or failed value is invalid. A few setters store what they are given without checking
// the day's end (SetHour of 24 on 23:59:59 gives 89999; the text "24:30" gives 88200): such a value is
// kept and shown as it is. Every negative value counts as invalid. The parts are hours = seconds / 3600,
// minutes = (seconds / 60) mod 60 and seconds = seconds mod 60; 86400 has the parts 24, 0, 0.
//
// Nothing takes a lock; a value is not shared between threads while one changes it. Now() reads the
// local time zone through the C library (localtime_r).

#include "kvlib/kv_string.h"

#include <cstdint>

// "am" and "pm", the twelve-hour suffixes. They are built after the library's other constants and
// before every static object without a start-up priority, and are only read once built.
extern const kvString kvTimeAm;
extern const kvString kvTimePm;

class kvTime {
public:
    kvTime() = default;
    // 0 to 86400 is taken; anything else gives invalid.
    explicit kvTime(int seconds);
    // A value above -1 and not above 86400 is taken, cut toward zero (-0.5 gives 0); anything else,
    // NaN included, gives invalid.
    explicit kvTime(double seconds);
    // Invalid, then ParseText of the text.
    explicit kvTime(const kvString& text);

    // As the constructors.
    kvTime& operator=(int seconds);
    kvTime& operator=(const kvString& text);

    // Invalid, then ParseText of the text; returns its result.
    bool SetText(const kvString& text);
    // Invalid first. An hour above 24, a minute above 60 or a second above 60 returns false and leaves
    // the value invalid. Otherwise the value becomes the total and true is returned, but a total above
    // 86400 makes it invalid again (still returning true).
    bool Set(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds);
    // Each refuses (false, no change) an hour above 24, a minute of 60 or more, a second above 59.
    // Otherwise an invalid value first becomes 0, the part is replaced and the value recomputed from the
    // three parts, without a check of the day's end; true.
    bool SetHour(std::uint16_t hour);
    bool SetMinute(std::uint16_t minute);
    bool SetSecond(std::uint16_t second);

    // The part; 0 for an invalid value.
    std::uint16_t GetHour() const;
    std::uint16_t GetMinute() const;
    std::uint16_t GetSecond() const;
    // The part in decimal, with a "0" in front of a one-digit part when leadingZero is set; empty for an
    // invalid value.
    kvString GetHourText(bool leadingZero) const;
    kvString GetMinuteText(bool leadingZero) const;
    kvString GetSecondText(bool leadingZero) const;

    // Hours, minutes and seconds with leading zeros and no separators (3661 gives "010101"); empty when
    // invalid.
    kvString ToText() const;
    // Hour, separator, minute, separator, second, each part with a leading zero when leadingZeros is set.
    // On the twelve-hour clock an hour above 11 has the suffix " pm" (and loses 12 when above 12), any
    // other hour " am" (0 becoming 12): 13:05:09 gives "01:05:09 pm", 0 gives "12:00:00 am" and 86400
    // "12:00:00 pm". Empty when invalid.
    kvString Format(bool leadingZeros, bool twelveHour, char separator) const;

    // Seconds / 86400 for a value above 0; 0 for 0 and for an invalid value.
    double ToDayFraction() const;
    // The time of a fraction of a day: above 1 its whole part is dropped, a negative fraction (or NaN)
    // leaves the value invalid, exactly 1 gives 0.
    void SetDayFraction(double fraction);

    // The current local time of day (invalid should the clock give more than 86400 seconds).
    static kvTime Now();

    // True when either value is invalid, when both are equal, or when they differ by at most the
    // tolerance in seconds (a tolerance above 86400 counts as 86400).
    bool IsWithin(const kvTime& other, int tolerance) const;
    // 0 equal, -1 when this value is smaller, 1 when larger, on the raw values (invalid, -1, is below
    // every valid time).
    int Compare(const kvTime& other) const;

    // target = hours * 3600 + minutes * 60 + seconds, without any check; true.
    static bool PartsToSeconds(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds, std::int32_t& target);
    // Splits a count of seconds (0 or more) into its parts; returns whether the hours are below 24.
    static bool SecondsToParts(std::int32_t total, std::uint16_t& hours, std::uint16_t& minutes,
                               std::uint16_t& seconds);
    // Reads hours, minutes and seconds from a text such as "7:05 pm", "0730" or "24:00" into target
    // (seconds). Up to three groups are read, each of at most two characters that are digits or blanks
    // (blanks count toward the two but add nothing), so "1234" reads as 12 and 34. The first character
    // that is neither ends a group and is skipped as its separator (":", ".", a letter, ...). When the
    // lower-cased text holds "pm", hours below 12 gain 12 ("am" is not looked for: "12:30 am" is half
    // past noon). Hours at most 24, minutes at most 60 and seconds at most 60 are stored without a check
    // of the day's end; other parts leave the target unchanged. Returns whether the text held a digit;
    // an empty or blank text, or one without digits, leaves the target unchanged.
    static bool ParseText(const kvString& text, std::int32_t& target);

    // Seconds since midnight, or -1 for invalid.
    std::int32_t m_Seconds = -1;

private:
    bool IsInvalid() const { return m_Seconds < 0; }
};
