#pragma once
// A point in time kept in UTC as 100-nanosecond intervals since 1 January 1601 (two 32-bit halves),
// with the compact fourteen-digit form the deployment service reads, display forms and parsers.

#include <cstdint>
#include <string>

struct SDateParts {
    std::uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

class CDateTimeSpan {
public:
    CDateTimeSpan() = default;
    CDateTimeSpan(std::uint32_t low, std::uint32_t high) { Set(low, high); }
    virtual ~CDateTimeSpan() = default;
    void Set(std::uint32_t low, std::uint32_t high);
    std::int64_t Ticks() const { return m_nTicks; }
    // Whole minutes and whole days, truncated towards zero.
    std::int64_t GetMinutes() const { return m_nTicks / 600000000LL; }
    std::int64_t GetDays() const { return m_nTicks / 864000000000LL; }

private:
    std::int64_t m_nTicks = 0;
};

class CDateTime {
public:
    // The current UTC time.
    CDateTime();
    CDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond);
    virtual ~CDateTime() = default;

    // Takes the parts when they form a real date; otherwise the value stays as it was. Always true.
    bool Set(int year, int month, int day, int hour, int minute, int second, int millisecond);
    bool IsValid() const;
    bool IsBefore(const CDateTime& other) const { return Value() < other.Value(); }
    bool IsAfter(const CDateTime& other) const { return other.IsBefore(*this); }
    bool IsEqual(const CDateTime& other) const { return !IsBefore(other) && !other.IsBefore(*this); }
    bool IsNotEqual(const CDateTime& other) const { return !IsEqual(other); }
    CDateTimeSpan Subtract(const CDateTime& other) const;
    SDateParts GetParts() const;

    std::string FormatCompact() const;
    std::string FormatFields() const;
    std::string FormatDisplay() const;
    std::string FormatDisplayAlt() const;
    std::string FormatDate() const;
    std::string FormatLocalDate() const;
    std::string FormatLocalWithZone() const;

    bool ParseCompact(const std::string& text);
    bool ParseFields(const std::string& text);

    std::uint32_t Low() const { return m_nLow; }
    std::uint32_t High() const { return m_nHigh; }
    std::uint64_t Value() const { return (static_cast<std::uint64_t>(m_nHigh) << 32) | m_nLow; }

private:
    struct SValueTag {};
    CDateTime(SValueTag, std::uint64_t value);
    void SetValue(std::uint64_t value);
    // Parts from the parsers: a new value from them (0 when they are no real date), then IsValid.
    bool ParseParts(long year, long month, long day, long hour, long minute, long second, long millisecond);

    std::uint32_t m_nLow = 0;
    std::uint32_t m_nHigh = 0;
};
