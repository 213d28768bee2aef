// Reading a kvDate back from the numbered date format types of Format, or finding the type (0).
//
// The reader is lenient about separators: apart from ISO 8601 (type 1) and the compact all-digit
// forms, any non-digit separates numbers, and a month may be a full name, three letters or a number.
// Every failure throws kvException; Parse is the one place of the library that catches one, to leave
// the date unset before it throws it again.
//
// Numbers of types 2 to 35 are read as unsigned decimals that stop at the first non-digit (an empty
// text gives 0). A number too large for its 16-bit field is never cut to its low bits: a month, day or
// time of day is held at 65535 and fails validation as written too large; a year, for which 65535 is
// valid, is held at 0 and fails as no year.
#include "kvlib/kv_date.h"

#include "kvlib/kv_char_class.h"
#include "kvlib/kv_exception.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::uint16_t kFieldMaximum = 65535;
// What a number too large for a 16-bit field reads as before it is put into its field.
constexpr std::uint32_t kTooLarge = kFieldMaximum + 1U;

bool IsDigitAt(const kvString& text, kvString::size_type position) {
    return position < text.size() && kv_char::IsDigit(text[position]);
}

bool AllDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!kv_char::IsDigit(c)) return false;
    return true;
}

// The leading decimal digits of the text, held at kTooLarge; 0 when it does not begin with a digit.
std::uint32_t ReadNumber(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        if (!kv_char::IsDigit(c)) break;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value >= kTooLarge) return kTooLarge;
    }
    return value;
}

// A number as a field other than the year: one too large is 65535, which no such field accepts.
std::uint16_t FieldValue(std::uint32_t number) {
    return number >= kTooLarge ? kFieldMaximum : static_cast<std::uint16_t>(number);
}

// A number as the year: one too large is 0, which validation refuses.
std::uint16_t YearValue(std::uint32_t number) { return number >= kTooLarge ? 0 : static_cast<std::uint16_t>(number); }

std::uint16_t ReadUnsigned(std::string_view text) { return FieldValue(ReadNumber(text)); }

std::uint16_t ReadYear(std::string_view text) { return YearValue(ReadNumber(text)); }

// A signed decimal (white space and a sign allowed in front); a value outside 0 to 65535 is held at
// 65535, which no field accepts but the year.
std::uint16_t ReadSigned(const kvString& text) {
    const long value = text.ToLong();
    if (value < 0 || value > kFieldMaximum) return kFieldMaximum;
    return static_cast<std::uint16_t>(value);
}

// True when the text ends in "am" or "pm", compared without case.
bool EndsWithMarker(const kvString& text) {
    return text.EndsWith(kvDate::s_Am, false) || text.EndsWith(kvDate::s_Pm, false);
}

// ---- Type 1: ISO 8601 ----------------------------------------------------------------------------

[[noreturn]] void ThrowNotIso8601(const kvString& text) {
    throw kvException("Date string does not conform to ISO8601 standard: \"%s\".", text.c_str());
}

// A basic (hhmmss) or extended (hh:mm:ss) time into the parts; false for any other form.
bool ReadIsoTime(std::string_view time, kvDateParts& parts) {
    if (time.size() == 6 && AllDigits(time)) {
        parts.m_Hour = ReadUnsigned(time.substr(0, 2));
        parts.m_Minute = ReadUnsigned(time.substr(2, 2));
        parts.m_Second = ReadUnsigned(time.substr(4, 2));
        return true;
    }
    if (time.size() == 8 && time[2] == time[5] && !kv_char::IsDigit(time[2]) && AllDigits(time.substr(0, 2)) &&
        AllDigits(time.substr(3, 2)) && AllDigits(time.substr(6, 2))) {
        parts.m_Hour = ReadUnsigned(time.substr(0, 2));
        parts.m_Minute = ReadUnsigned(time.substr(3, 2));
        parts.m_Second = ReadUnsigned(time.substr(6, 2));
        return true;
    }
    return false;
}

void ParseIso8601(const kvString& text, kvDateParts& parts) {
    kvString date;
    kvString time;
    bool hasTime = false;
    const kvString::size_type t = text.find('T');
    if (t == kvString::npos) {
        date = text;
    } else if (t >= 8 && text.size() > 9 &&
               ((IsDigitAt(text, 7) && IsDigitAt(text, 9)) || (IsDigitAt(text, 9) && IsDigitAt(text, 11)))) {
        // A basic (yyyymmdd) or an extended (yyyy-mm-dd) date stands in front of the "T".
        date = kvString::TrimCopy(text.Left(t));
        time = kvString::TrimCopy(text.Mid(t + 1));
        hasTime = true;
    }  // else: a "T" that separates nothing leaves both parts empty, and the date part fails below

    const std::string_view d(date);
    if (d.size() == 8 && AllDigits(d)) {
        parts.m_Year = ReadYear(d.substr(0, 4));
        parts.m_Month = ReadUnsigned(d.substr(4, 2));
        parts.m_Day = ReadUnsigned(d.substr(6, 2));
    } else if (d.size() == 10 && d[4] == d[7] && !kv_char::IsDigit(d[4]) && AllDigits(d.substr(0, 4)) &&
               AllDigits(d.substr(5, 2)) && AllDigits(d.substr(8, 2))) {
        parts.m_Year = ReadYear(d.substr(0, 4));
        parts.m_Month = ReadUnsigned(d.substr(5, 2));
        parts.m_Day = ReadUnsigned(d.substr(8, 2));
    } else {
        ThrowNotIso8601(text);
    }

    if (!hasTime) return;
    if (time.size() < 6 || time.size() > 12) ThrowNotIso8601(text);
    if (time.size() == 12) {
        const kvString::size_type point = time.find('.');
        if (point != kvString::npos) {
            parts.m_Millisecond = ReadSigned(time.Mid(point + 1));
            time.erase(point);
        }
    }
    if (!ReadIsoTime(time, parts)) ThrowNotIso8601(text);
}

// ---- Types 2 to 17: numbers in a fixed order ----------------------------------------------------

enum class eFieldOrder { eMonthDayYear, eYearMonthDay, eYearDayMonth, eDayMonthYear };

struct FixedOrderType {
    eFieldOrder m_Order;
    int m_TimeFields;  // 3 hour, minute, second; 2 hour, minute; 1 hour; 0 no time
};

FixedOrderType FixedOrderOf(unsigned formatType) {
    const unsigned group = (formatType - 2) / 4;
    const unsigned member = (formatType - 2) % 4;
    return {static_cast<eFieldOrder>(group), 3 - static_cast<int>(member)};
}

// The three date numbers, in the type's order, into the parts.
void SetDateFields(eFieldOrder order, const std::uint32_t (&numbers)[3], kvDateParts& parts) {
    std::uint16_t* fields[3] = {};
    switch (order) {
        case eFieldOrder::eMonthDayYear:
            fields[0] = &parts.m_Month, fields[1] = &parts.m_Day, fields[2] = &parts.m_Year;
            break;
        case eFieldOrder::eYearMonthDay:
            fields[0] = &parts.m_Year, fields[1] = &parts.m_Month, fields[2] = &parts.m_Day;
            break;
        case eFieldOrder::eYearDayMonth:
            fields[0] = &parts.m_Year, fields[1] = &parts.m_Day, fields[2] = &parts.m_Month;
            break;
        case eFieldOrder::eDayMonthYear:
            fields[0] = &parts.m_Day, fields[1] = &parts.m_Month, fields[2] = &parts.m_Year;
            break;
    }
    for (int i = 0; i < 3; ++i)
        *fields[i] = fields[i] == &parts.m_Year ? YearValue(numbers[i]) : FieldValue(numbers[i]);
}

// Every character a digit: the date by position, the time from positions 8 to 13.
void ParseCompact(const kvString& text, const FixedOrderType& type, kvDateParts& parts) {
    if (type.m_TimeFields > 0 && text.size() != 14)
        throw kvException("Date/Time string too %s: \"%s\".", text.size() > 13 ? "long" : "short", text.c_str());
    const std::string_view t(text);
    std::uint32_t numbers[3] = {};
    switch (type.m_Order) {
        case eFieldOrder::eMonthDayYear:  // mmddyyyy
            numbers[0] = ReadNumber(t.substr(0, 2)), numbers[1] = ReadNumber(t.substr(2, 2));
            numbers[2] = ReadNumber(t.substr(4, 4));
            break;
        case eFieldOrder::eYearMonthDay:  // yyyymmdd
            numbers[0] = ReadNumber(t.substr(0, 4)), numbers[1] = ReadNumber(t.substr(4, 2));
            numbers[2] = ReadNumber(t.substr(6, 2));
            break;
        case eFieldOrder::eYearDayMonth:  // yyyyddmm
            numbers[0] = ReadNumber(t.substr(0, 4)), numbers[1] = ReadNumber(t.substr(4, 2));
            numbers[2] = ReadNumber(t.substr(6, 2));
            break;
        case eFieldOrder::eDayMonthYear:  // ddmmyyyy
            numbers[0] = ReadNumber(t.substr(0, 2)), numbers[1] = ReadNumber(t.substr(2, 2));
            numbers[2] = ReadNumber(t.substr(4, 4));
            break;
    }
    SetDateFields(type.m_Order, numbers, parts);
    if (type.m_TimeFields >= 1) parts.m_Hour = ReadUnsigned(t.substr(8, 2));
    if (type.m_TimeFields >= 2) parts.m_Minute = ReadUnsigned(t.substr(10, 2));
    if (type.m_TimeFields >= 3) parts.m_Second = ReadUnsigned(t.substr(12, 2));
}

[[noreturn]] void ThrowUnknownComponent(const kvString& text) {
    throw kvException("Date/Time string contains an unknown component at the end of the string: \"%s\".", text.c_str());
}

// At least one non-digit: runs of digits are the date numbers in the type's order, then hour, minute
// and second; after the seconds only an am/pm marker may follow.
void ParseSeparated(const kvString& text, const FixedOrderType& type, kvDateParts& parts) {
    const bool endsWithMarker = EndsWithMarker(text);
    kvString::size_type nonDigits = 0;
    for (char c : text)
        if (!kv_char::IsDigit(c)) ++nonDigits;
    const kvString::size_type fewest = type.m_TimeFields == 0 ? 2 : 3;
    const kvString::size_type most = type.m_TimeFields == 0 ? 2 : (endsWithMarker ? 8 : 5);
    if (nonDigits < fewest || nonDigits > most)
        throw kvException("Date/Time string contains too %s formatting characters: \"%s\"",
                          nonDigits < fewest ? "few" : "many", text.c_str());

    std::uint32_t numbers[6] = {};  // three date numbers, hour, minute, second
    int runs = 0;
    kvString::size_type i = 0;
    const kvString::size_type size = text.size();
    // The runs of digits, up to and including the seconds and the character that ends them.
    while (i < size && runs < 6) {
        if (!kv_char::IsDigit(text[i])) {
            ++i;
            continue;
        }
        const kvString::size_type start = i;
        while (i < size && kv_char::IsDigit(text[i])) ++i;
        numbers[runs++] = ReadNumber(std::string_view(text).substr(start, i - start));
    }

    if (runs == 6) {
        // Only an am/pm marker, spaces before it and other non-letters may follow the seconds. The
        // character that ended the seconds is a separator, or the first letter of a marker written
        // straight after them ("01:45:07pm").
        enum class eMarker { eNone, eStarted, eComplete } marker = eMarker::eNone;
        bool afternoon = false;
        if (i < size) {
            const char ending = kv_char::Lower(text[i]);
            if (endsWithMarker && (ending == 'a' || ending == 'p')) {
                marker = eMarker::eStarted;
                afternoon = ending == 'p';
            }
            ++i;
        }
        for (; i < size; ++i) {
            const char c = text[i];
            if (kv_char::IsDigit(c) || !endsWithMarker) ThrowUnknownComponent(text);  // a seventh run
            const char lower = kv_char::Lower(c);
            if (c == ' ') {
                if (marker != eMarker::eNone) ThrowUnknownComponent(text);
            } else if (lower == 'a' || lower == 'p') {
                if (marker != eMarker::eNone) ThrowUnknownComponent(text);
                marker = eMarker::eStarted;
                afternoon = lower == 'p';
            } else if (lower == 'm') {
                if (marker != eMarker::eStarted) ThrowUnknownComponent(text);
                marker = eMarker::eComplete;
            } else if ((kv_char::Class(c) & (kv_char::kUpper | kv_char::kLower)) != 0) {
                ThrowUnknownComponent(text);  // no letter of the marker
            }                                 // other characters, those with the high bit set included, are passed over
        }
        if (marker == eMarker::eComplete) {
            if (!afternoon && numbers[3] == 12) numbers[3] = 0;
            if (afternoon && numbers[3] < 12) numbers[3] += 12;
        }
    }

    const std::uint32_t date[3] = {numbers[0], numbers[1], numbers[2]};
    SetDateFields(type.m_Order, date, parts);
    parts.m_Hour = FieldValue(numbers[3]);
    parts.m_Minute = FieldValue(numbers[4]);
    parts.m_Second = FieldValue(numbers[5]);
}

void ParseFixedOrder(const kvString& text, unsigned formatType, kvDateParts& parts) {
    const FixedOrderType type = FixedOrderOf(formatType);
    if (AllDigits(text)) ParseCompact(text, type, parts);
    else ParseSeparated(text, type, parts);
}

// ---- Types 18 to 35: month names ----------------------------------------------------------------

// A full or three-letter month name (any case) or a month number 1 to 12.
std::uint16_t ReadMonth(const kvString& piece) {
    const kvString lower = kvString::LowerCopy(piece);
    if (const auto found = kvDate::s_ShortMonthNames.find(lower); found != kvDate::s_ShortMonthNames.end())
        return static_cast<std::uint16_t>(found->second);
    if (const auto found = kvDate::s_FullMonthNames.find(lower); found != kvDate::s_FullMonthNames.end())
        return static_cast<std::uint16_t>(found->second);
    const std::uint16_t number = ReadUnsigned(piece);
    if (number < 1 || number > 12) throw kvException("Invalid month name: \"%s\".", piece.c_str());
    return number;
}

// The pieces of the text between spaces, each trimmed of white space, empty ones dropped.
kvStringVector SpacePieces(const kvString& text) {
    kvStringVector pieces;
    (void)text.Split(" ", pieces, true, false);
    return pieces;
}

// hour:minute:second, each piece that is missing read as 0.
void ReadClock(const kvString& clock, kvDateParts& parts) {
    kvStringVector pieces;
    (void)clock.Split(":", pieces, false, true);
    if (pieces.size() > 0) parts.m_Hour = ReadUnsigned(pieces[0]);
    if (pieces.size() > 1) parts.m_Minute = ReadUnsigned(pieces[1]);
    if (pieces.size() > 2) parts.m_Second = ReadUnsigned(pieces[2]);
}

[[noreturn]] void ThrowTooFewParts(std::size_t count, const kvString& text) {
    throw kvException("Dates of this format must contain at least three parts. Only %d parts were found in: \"%s\".",
                      static_cast<int>(count), text.c_str());
}

// Month, day, year, then an optional time and an optional zone that is not read.
void ParseMonthFirst(const kvString& text, kvDateParts& parts) {
    const kvStringVector pieces = SpacePieces(text);
    if (pieces.size() < 3) ThrowTooFewParts(pieces.size(), text);
    if (pieces.size() > 5)
        throw kvException(
            "Dates of this format must contain at least three parts and no more than five. %d parts "
            "were found in: \"%s\".",
            static_cast<int>(pieces.size()), text.c_str());
    parts.m_Month = ReadMonth(pieces[0]);
    parts.m_Day = ReadUnsigned(pieces[1]);
    parts.m_Year = ReadYear(pieces[2]);
    if (pieces.size() > 3 && !pieces[3].empty()) ReadClock(pieces[3], parts);
}

// Weekday, month, day, year and, for the types with a time, the time; further pieces are not read.
void ParseWeekdayFirst(const kvString& text, bool withTime, kvDateParts& parts) {
    kvStringVector pieces = SpacePieces(text);
    const std::size_t needed = withTime ? 5 : 4;
    if (pieces.size() < needed) ThrowTooFewParts(pieces.size(), text);
    for (kvString& piece : pieces) piece.Trim(" ,;.-_", true);
    parts.m_Month = ReadMonth(pieces[1]);
    parts.m_Day = ReadUnsigned(pieces[2]);
    parts.m_Year = ReadYear(pieces[3]);
    if (withTime) ReadClock(pieces[4], parts);
}

// Weekday, month, day, hour:minute:second, zone, year; the weekday and the zone are not read.
void ParseClockBeforeYear(const kvString& text, kvDateParts& parts) {
    if (text.size() < 27) throw kvException("Date string too short: \"%s\".", text.c_str());
    const kvStringVector pieces = SpacePieces(text);
    if (pieces.size() != 6)
        throw kvException("Dates of this format must contain six parts. %d parts were found in: \"%s\".",
                          static_cast<int>(pieces.size()), text.c_str());
    kvStringVector clock;
    (void)pieces[3].Split(":", clock, false, true);
    if (clock.size() != 3)
        throw kvException("Dates of this format must contain three time parts. %d time parts were found in: \"%s\".",
                          static_cast<int>(clock.size()), text.c_str());
    parts.m_Month = ReadMonth(pieces[1]);
    parts.m_Day = ReadUnsigned(pieces[2]);
    parts.m_Hour = ReadUnsigned(clock[0]);
    parts.m_Minute = ReadUnsigned(clock[1]);
    parts.m_Second = ReadUnsigned(clock[2]);
    parts.m_Year = ReadYear(pieces[5]);
}

}  // namespace

void kvDate::Parse(const kvString& text, unsigned formatType) {
    m_Value = 0.0;
    kvDateParts parts;
    try {
        const kvString copy(text);
        ParseCore(copy, formatType, parts);
        SetParts(parts);
    } catch (const kvException& failure) {
        m_Value = 0.0;
        throw kvException(failure);
    } catch (...) {
        m_Value = 0.0;
        throw kvException("%s", s_CreateFailed.c_str());
    }
}

void kvDate::ParseCore(const kvString& text, unsigned formatType, kvDateParts& parts) {
    if (text.size() < 8) throw kvException("Date string too short: \"%s\".", text.c_str());
    if (formatType > 35) throw kvException("Unknown date format type.");

    if (formatType == 0) {
        // The first type that reads the text into valid parts wins; a text that begins with a digit
        // is tried as the numeric types, any other as the types that begin with a weekday.
        const bool digitFirst = kv_char::IsDigit(text[0]);
        const unsigned first = digitFirst ? 1 : 26;
        const unsigned last = digitFirst ? 25 : 35;
        for (unsigned type = first; type <= last; ++type) {
            try {
                ParseCore(text, type, parts);
                ValidateParts(parts);
                return;
            } catch (const kvException&) {
                parts = kvDateParts();
            }
        }
        return;  // no type fits: the parts stay zero and the caller's validation refuses them
    }

    if (formatType == 1) ParseIso8601(text, parts);
    else if (formatType <= 17) ParseFixedOrder(text, formatType, parts);
    else if (formatType <= 25) ParseMonthFirst(text, parts);
    else if (formatType == 30 || formatType == 35) ParseClockBeforeYear(text, parts);
    else ParseWeekdayFirst(text, formatType != 29 && formatType != 34, parts);
}
