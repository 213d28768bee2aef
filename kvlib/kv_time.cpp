/*
 * Keeps a time of day as one count of seconds since midnight, m_Seconds, with -1 for no valid time
 * and 86400 standing for 24:00:00. Numbers, texts, single parts and day fractions are turned into
 * that count on the way in; getters and formatters split it again through SecondsToParts. Changing
 * one part means splitting, replacing and rejoining through PartsToSeconds, which checks no ranges
 * itself, so its callers do.
 */
#include "kvlib/kv_time.h"

#include "kvlib/kv_string_constants.h"

#include <cmath>
#include <ctime>

// After the constants of kv_string_constants.cpp (priorities 101 and 102), before every static object
// without a priority.
__attribute__((init_priority(105))) const kvString kvTimeAm("am");
// ParseText looks for this word in a lower-cased copy of its input, so it must stay lower case to
// be found.
__attribute__((init_priority(105))) const kvString kvTimePm("pm");

namespace {

constexpr std::int32_t kInvalid = -1;
constexpr std::int32_t kDaySeconds = 86400;

// The part in decimal, with a "0" in front of a single digit when asked.
kvString PartText(std::uint16_t part, bool leadingZero) {
    kvString text;
    if (leadingZero && part < 10) text = kvStrZero;
    text += part;
    return text;
}

bool IsDigit(char character) { return character >= '0' && character <= '9'; }

}  // namespace

// ---- Construction and setting ----------------------------------------------------------------------

kvTime::kvTime(int seconds) { *this = seconds; }

// The cast drops the fraction towards zero, so -0.5 becomes 0 and 59.9 becomes 59; that is why the
// lower bound is above -1 and not 0. NaN fails the comparison and leaves the member's initial
// value.
kvTime::kvTime(double seconds) {
    if (seconds > -1.0 && seconds <= kDaySeconds) m_Seconds = static_cast<std::int32_t>(seconds);
}

kvTime::kvTime(const kvString& text) { ParseText(text, m_Seconds); }

kvTime& kvTime::operator=(int seconds) {
    m_Seconds = seconds >= 0 && seconds <= kDaySeconds ? seconds : kInvalid;
    return *this;
}

kvTime& kvTime::operator=(const kvString& text) {
    SetText(text);
    return *this;
}

// ParseText leaves its target alone when the parts are out of range, so the old time is cleared
// first. True means that a digit was found, not that the time is valid: "25" returns true and
// leaves it invalid.
bool kvTime::SetText(const kvString& text) {
    m_Seconds = kInvalid;
    return ParseText(text, m_Seconds);
}

bool kvTime::Set(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds) {
    m_Seconds = kInvalid;
    // The upper limits are inclusive and carry over: 10, 60, 60 gives 39660, which reads back as
    // 11:01:00. The total is checked separately, so 24, 0, 1 returns true but stays invalid.
    if (hours > 24 || minutes > 60 || seconds > 60) return false;
    std::int32_t total = 0;
    (void)PartsToSeconds(hours, minutes, seconds, total);
    if (total <= kDaySeconds) m_Seconds = total;
    return true;
}

bool kvTime::SetHour(std::uint16_t hour) {
    if (hour > 24) return false;
    // An invalid time counts as midnight here, so the parts not being set become 0. On a valid
    // 12:34:56 (45296), hour 5 gives 20096, which is 05:34:56.
    if (IsInvalid()) m_Seconds = 0;
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    (void)SecondsToParts(m_Seconds, hours, minutes, seconds);
    return PartsToSeconds(hour, minutes, seconds, m_Seconds);
}

bool kvTime::SetMinute(std::uint16_t minute) {
    if (minute >= 60) return false;
    if (IsInvalid()) m_Seconds = 0;
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    (void)SecondsToParts(m_Seconds, hours, minutes, seconds);
    return PartsToSeconds(hours, minute, seconds, m_Seconds);
}

bool kvTime::SetSecond(std::uint16_t second) {
    if (second > 59) return false;
    if (IsInvalid()) m_Seconds = 0;
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    (void)SecondsToParts(m_Seconds, hours, minutes, seconds);
    return PartsToSeconds(hours, minutes, second, m_Seconds);
}

// ---- Parts and texts -------------------------------------------------------------------------------

std::uint16_t kvTime::GetHour() const {
    // An invalid time gives 0, the same as midnight; the text getters tell the two apart by
    // returning an empty text.
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    if (!IsInvalid()) (void)SecondsToParts(m_Seconds, hours, minutes, seconds);
    return hours;
}

std::uint16_t kvTime::GetMinute() const {
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    if (!IsInvalid()) (void)SecondsToParts(m_Seconds, hours, minutes, seconds);
    return minutes;
}

std::uint16_t kvTime::GetSecond() const {
    std::uint16_t hours = 0, minutes = 0, seconds = 0;
    if (!IsInvalid()) (void)SecondsToParts(m_Seconds, hours, minutes, seconds);
    return seconds;
}

kvString kvTime::GetHourText(bool leadingZero) const {
    return IsInvalid() ? kvString() : PartText(GetHour(), leadingZero);
}

kvString kvTime::GetMinuteText(bool leadingZero) const {
    return IsInvalid() ? kvString() : PartText(GetMinute(), leadingZero);
}

kvString kvTime::GetSecondText(bool leadingZero) const {
    return IsInvalid() ? kvString() : PartText(GetSecond(), leadingZero);
}

kvString kvTime::ToText() const {
    if (IsInvalid()) return kvString();
    kvString text = GetHourText(true);
    text += GetMinuteText(true);
    text += GetSecondText(true);
    return text;
}

kvString kvTime::Format(bool leadingZeros, bool twelveHour, char separator) const {
    if (IsInvalid()) return kvString();
    std::uint16_t hour = GetHour();
    const kvString* suffix = nullptr;
    // Hour 0 is shown as 12 with the am suffix, 12 stays 12 with pm, and 13 becomes 1 with pm. A
    // null suffix means the 24-hour form.
    if (twelveHour) {
        if (hour > 11) {
            suffix = &kvTimePm;
            if (hour > 12) hour -= 12;
        } else {
            suffix = &kvTimeAm;
            if (hour == 0) hour = 12;
        }
    }
    kvString text = PartText(hour, leadingZeros);
    text += separator;
    text += GetMinuteText(leadingZeros);
    text += separator;
    text += GetSecondText(leadingZeros);
    if (suffix != nullptr) {
        text += kvStrSpace;
        text += *suffix;
    }
    return text;
}

// ---- Fractions of a day and the clock --------------------------------------------------------------

double kvTime::ToDayFraction() const { return m_Seconds > 0 ? m_Seconds / static_cast<double>(kDaySeconds) : 0.0; }

void kvTime::SetDayFraction(double fraction) {
    m_Seconds = kInvalid;
    // Whole days are dropped, so 2.75 becomes 0.75, or 18:00:00. Exactly 1.0 is not reduced here,
    // but the steps below bring it to 0 as well.
    if (fraction > 1.0) fraction -= std::trunc(fraction);
    // Negative, NaN (and what an infinity leaves behind) has no time of day.
    if (!(fraction >= 0.0)) return;
    // Each part is the total in its unit less the whole larger units: 0.53125 is 12.75 hours,
    // giving 12, then 765 - 720 = 45 minutes and 45900 - 45900 = 0 seconds.
    const double hours = std::trunc(24.0 * fraction - std::floor(fraction) * 24.0);
    const double minutes = std::trunc(1440.0 * fraction - std::floor(24.0 * fraction) * 60.0);
    const double seconds = std::trunc(86400.0 * fraction - std::floor(1440.0 * fraction) * 60.0);
    // With the fraction in [0, 1] each part lies in [0, 24], [0, 60) and [0, 60).
    const auto total = static_cast<std::int32_t>(hours) * 3600 + static_cast<std::int32_t>(minutes) * 60 +
                       static_cast<std::int32_t>(seconds);
    m_Seconds = total <= kDaySeconds ? total : kInvalid;
}

kvTime kvTime::Now() {
    kvTime now;
    const std::time_t clock = std::time(nullptr);
    std::tm local{};
    if (clock == static_cast<std::time_t>(-1) || ::localtime_r(&clock, &local) == nullptr) return now;
    // A leap second, where tm_sec is 60, still fits: 23:59:60 gives 86400.
    const std::int32_t total = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    if (total >= 0 && total <= kDaySeconds) now.m_Seconds = total;
    return now;
}

// ---- Comparison ------------------------------------------------------------------------------------

bool kvTime::IsWithin(const kvTime& other, int tolerance) const {
    // An invalid time on either side counts as within. Equal times do so even with a negative
    // tolerance, which fails for other valid pairs. The distance does not wrap at midnight:
    // 23:59:50 and 00:00:10 are 86380 seconds apart, not 20.
    if (IsInvalid() || other.IsInvalid() || m_Seconds == other.m_Seconds) return true;
    if (tolerance > kDaySeconds) tolerance = kDaySeconds;
    const std::int64_t difference = static_cast<std::int64_t>(m_Seconds) - other.m_Seconds;
    return (difference < 0 ? -difference : difference) <= tolerance;
}

int kvTime::Compare(const kvTime& other) const {
    // The raw counts are compared, so an invalid time (-1) sorts before midnight and equals
    // another invalid one.
    if (m_Seconds == other.m_Seconds) return 0;
    return m_Seconds < other.m_Seconds ? -1 : 1;
}

// ---- Static helpers --------------------------------------------------------------------------------

bool kvTime::PartsToSeconds(std::uint16_t hours, std::uint16_t minutes, std::uint16_t seconds, std::int32_t& target) {
    // At most 65535 * 3661 seconds, well inside 32 bits.
    target = static_cast<std::int32_t>(hours) * 3600 + static_cast<std::int32_t>(minutes) * 60 + seconds;
    return true;
}

// The parts are filled in even when the result is false: 86400 gives 24, 0, 0 and false, and the
// callers here use the parts regardless.
bool kvTime::SecondsToParts(std::int32_t total, std::uint16_t& hours, std::uint16_t& minutes, std::uint16_t& seconds) {
    hours = static_cast<std::uint16_t>(total / 3600);
    minutes = static_cast<std::uint16_t>((total / 60) % 60);
    seconds = static_cast<std::uint16_t>(total % 60);
    return hours < 24;
}

bool kvTime::ParseText(const kvString& text, std::int32_t& target) {
    if (text.find_first_not_of(kvStrWhiteSpace) == kvString::npos) return false;

    std::int32_t groups[3] = {0, 0, 0};
    bool sawDigit = false;
    kvString::size_type position = 0;
    const kvString::size_type length = text.size();
    for (std::int32_t& group : groups) {
        if (position >= length) break;
        int taken = 0;
        // A group takes up to two characters, and a blank uses up one without adding a digit. So
        // "9:05:07", "090507" and " 90507" all give 9, 5, 7, and groups that are absent stay 0.
        while (taken < 2 && position < length) {
            const char character = text[position];
            if (IsDigit(character)) {
                group = group * 10 + (character - '0');
                sawDigit = true;
            } else if (character != ' ') {
                break;
            }
            ++position;
            ++taken;
        }
        // The character that ends the group, when it is neither digit nor blank, is its separator.
        if (position < length && !IsDigit(text[position]) && text[position] != ' ') ++position;
    }
    if (!sawDigit) return false;

    std::int32_t& hours = groups[0];
    // The hour is raised before the range check: "9:05 pm" becomes 21:05:00, or 75900, while 12
    // with pm stays 12.
    if (kvString::LowerCopy(text).Find(kvTimePm) != kvString::npos && hours < 12) hours += 12;
    if (hours <= 24 && groups[1] <= 60 && groups[2] <= 60) target = hours * 3600 + groups[1] * 60 + groups[2];
    return true;
}
