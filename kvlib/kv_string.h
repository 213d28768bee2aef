#pragma once
// kvString: the text type of the utility library. It is the standard narrow string with a virtual
// destructor and a large set of members: construction from numbers and booleans, conversions back to
// numbers, formatting (kv_string_format.cpp), search, comparison and replacement (kv_string_search.cpp),
// trimming, case, splitting and editing (kv_string_edit.cpp) and the arithmetic evaluator
// (kv_math.cpp). It adds no data member: every standard string operation applies unchanged.
//
// Positions and counts are unsigned and zero-based; npos means no position or, as a count, the rest
// of the text. A text given as a pointer may be null wherever a constructor, an assignment or an
// append takes one: construction gives the empty string, assignment empties, appending changes
// nothing. Nothing takes a lock; a string is not shared between threads while one changes it.
//
// On this platform:
// - Narrow text is UTF-8 bytes and every member counts, compares and cases single bytes (the neutral
//   "C" locale classification, whatever locale the process runs in); wide text is wchar_t (see
//   kv_buffers.h for the conversions). Bytes of 0x80 and above, so every byte of a multi-byte UTF-8
//   character, belong to no character class and are never upper- or lower-cased.
// - long and unsigned long are 64 bits wide here, not 32: see each conversion below for what that
//   changes (no value is ever cut silently). The long and unsigned long constructors, appends,
//   ToLong and ToULong work at the platform's 64 bits (strtol, strtoul); IntToRadix takes a 32-bit
//   value, so its 33-character buffer always suffices; ToUInt reads as a 32-bit strtoul does (a value
//   above 4294967295 gives 4294967295, never its low bits); ToInt follows atoi but holds a value
//   outside int at INT_MIN or INT_MAX instead of cutting it.
// - SystemErrorText gives the C library's English texts for errno values.
// - NewUuid makes a random (version 4) UUID from the kernel's random source (getrandom).
// - printf-style formatting follows the C library's rules for this platform. The buffer is sized
//   by EstimateFormatLength; wherever that estimate falls short of the real result (conversions it
//   does not count, wide strings in UTF-8), the real length, measured first, wins: the formatting
//   never writes past its buffer and never cuts its result. The estimate takes each argument by its
//   real C type here (int, long, pointer, double, long double) and stops reading arguments at the
//   first conversion where its walk and the C library's would take different arguments.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

class kvString;
using kvStringVector = std::vector<kvString>;
struct kvMathVariable;  // kvlib/kv_math.h
class kvDate;           // kvlib/kv_date.h
class kvTime;           // kvlib/kv_time.h

class kvString : public std::string {
public:
    using std::string::npos;

    // ---- Construction ------------------------------------------------------------------------------
    kvString() = default;
    kvString(const std::string& text) : std::string(text) {}  // NOLINT: implicit, as the standard string converts
    kvString(const kvString& other) = default;
    kvString(kvString&& other) noexcept = default;
    // A copy of *other; null gives the empty string.
    explicit kvString(const kvString* other);
    // The first count characters of the text; count npos takes it up to its terminating zero; null gives
    // the empty string.
    kvString(const char* text, size_type count = npos);  // NOLINT: implicit, as the standard string converts
    kvString(const unsigned char* text, size_type count = npos);
    // count copies of the character; count npos is the standard length error.
    kvString(size_type count, char fill);
    explicit kvString(char character);
    // Decimal digits of the value ("0" to "255" for a byte; "-" in front of negative values).
    explicit kvString(unsigned char value);
    explicit kvString(short value);
    explicit kvString(int value);
    explicit kvString(long value);
    explicit kvString(unsigned short value);
    explicit kvString(unsigned int value);
    explicit kvString(unsigned long value);
    // DoubleToText of the value (a float widened to double).
    explicit kvString(float value);
    explicit kvString(double value);
    // SetBool of the value and style on an empty string.
    // Only a real bool takes this form, so that text with a count, kvString("text", 2), is never read
    // as a boolean.
    template <class TBool, std::enable_if_t<std::is_same_v<TBool, bool>, int> = 0>
    kvString(TBool value, int style) {
        SetBool(value, style);
    }
    // The text repeated count times; empty for an empty text or a count of 0.
    kvString(const kvString& text, size_type count);
    // The date's text as kvDate::ToText gives it (2024-01-05T13:45:07.123); empty for an unset date.
    // Defined with the date (kv_date_format.cpp).
    explicit kvString(const kvDate& date);
    // The time's text with leading zeros, on the 24-hour clock, ":" between the parts ("07:05:09");
    // empty for an invalid time.
    explicit kvString(const kvTime& time);

    virtual ~kvString() = default;

    // ---- Assignment and appending ------------------------------------------------------------------
    kvString& operator=(const kvString& other) = default;
    kvString& operator=(kvString&& other) noexcept = default;
    kvString& operator=(const std::string& text);
    // Null empties the string.
    kvString& operator=(const char* text);

    // Null empties the string.
    kvString& Assign(const kvString* other);
    kvString& Assign(const char* text, size_type count);
    kvString& Assign(const kvString& other);
    // The range of other; a position past its end is the standard range error; a range of this string
    // itself keeps that range.
    kvString& Assign(const kvString& other, size_type position, size_type count);

    kvString& operator+=(const std::string& text);
    kvString& operator+=(const kvString& text);
    // Null: nothing.
    kvString& operator+=(const char* text);
    // Narrowed through kvNarrowBuffer; null: nothing.
    kvString& operator+=(const wchar_t* text);
    kvString& operator+=(char character);
    // Decimal digits.
    kvString& operator+=(unsigned char value);
    kvString& operator+=(short value);
    kvString& operator+=(unsigned short value);
    kvString& operator+=(int value);
    kvString& operator+=(unsigned int value);
    kvString& operator+=(long value);
    kvString& operator+=(unsigned long value);
    // kvStrTrue or kvStrFalse.
    kvString& operator+=(bool value);
    // DoubleToText.
    kvString& operator+=(float value);
    kvString& operator+=(double value);
    // The date's text as the kvDate constructor gives it (kv_date_format.cpp).
    kvString& operator+=(const kvDate& date);
    // The time's text, as the kvTime constructor writes it.
    kvString& operator+=(const kvTime& time);

    kvString& Append(const char* text, size_type count);
    kvString& Append(const kvString& text);
    // A position past other's end is the standard range error; a count past its end is cut to it.
    kvString& Append(const kvString& other, size_type position, size_type count);
    kvString& Prepend(const char* text, size_type count);
    kvString& Prepend(const kvString& text);
    kvString& Prepend(const kvString& other, size_type position, size_type count);

    // ---- Conversions (an empty string gives 0 or false) --------------------------------------------
    // True when the upper-cased whole text is one of kvTrueWords.
    bool ToBool() const;
    // strtol / strtoul / atoi / atof rules, decimal: ToLong and ToULong at 64 bits; ToUInt as a 32-bit
    // strtoul (above 4294967295: 4294967295); ToInt as atoi, held at INT_MIN / INT_MAX out of range.
    long ToLong() const;
    unsigned long ToULong() const;
    unsigned int ToUInt() const;
    int ToInt() const;
    double ToDouble() const;
    explicit operator long() const { return ToLong(); }
    explicit operator unsigned long() const { return ToULong(); }
    explicit operator double() const { return ToDouble(); }

    // ---- Producers ---------------------------------------------------------------------------------
    // Style 1 "true"/"false", 2 "1"/"0", 3 "Y"/"N"; any other style leaves the string unchanged.
    kvString& SetBool(bool value, int style);
    // The value as "%+2.15f"; with store also the string's new content.
    kvString DoubleToText(double value, bool store = false);
    // The value's digits in radix 2 to 36 (lower-case letters above 9), zero-terminated, into buffer
    // (33 characters at least); any other radix writes the empty text. Returns buffer.
    static char* IntToRadix(std::uint32_t value, char* buffer, int radix);
    // A new random UUID as 36 lower-case characters (8-4-4-4-12); empty when none could be made.
    static kvString NewUuid() noexcept;
    // The system's text for an error number (errno); with trim, without its trailing white space
    // (kvStrWhiteSpace). Empty for a number the system has no text for.
    static kvString SystemErrorText(int code, bool trim = true);

    // ---- Formatting (kv_string_format.cpp) ---------------------------------------------------------
    // Replaces the content by the formatted text; returns the new length. A null format empties the
    // string and returns 0; so does a format the C library cannot produce (an output error) or a
    // result for which no memory can be had.
    size_type Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    size_type FormatV(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    size_type FormatArgList(const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
    static kvString Formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static kvString FormattedV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
    // An upper bound of the formatted length plus one, by the library's estimate.
    static size_type EstimateFormatLength(const kvString& format, va_list arguments);
    static kvString FormatNumber(double value, std::uint16_t decimals, bool round, const kvString& separator,
                                 const kvString& prefix, const kvString& suffix);
    kvString& Pad(bool left, const kvString& padText, size_type width);
    kvString& Replicate(size_type count);
    static kvString ReplicateCopy(const kvString& text, size_type count);
    static void ToHex(const unsigned char* bytes, size_type count, kvString& output);
    static kvString XmlAttribute(const kvString& name, const kvString& value);
    static kvString XmlElement(const kvString& name, const kvString& value, bool lineEnd, int depth);
    static kvString XmlOpenTag(const kvString& name, bool lineEnd, int depth);
    static kvString XmlCloseTag(const kvString& name, bool lineEnd, int depth);

    // ---- Search, comparison and replacement (kv_string_search.cpp) ---------------------------------
    // Text searches look at every byte up to the length, zero bytes included, and find non-overlapping
    // occurrences (forward: the next search starts behind a match; reverse: the n-th counted from the
    // end, in front of the previous one). A pattern matches byte for byte over its whole length (case-
    // insensitive: after lower-casing both). Each takes one pass over the text.
    static size_type FindInText(const char* text, size_type length, const kvString& pattern, bool caseSensitive,
                                size_type occurrence, bool reverse);
    size_type Find(const kvString& pattern, bool caseSensitive = true, size_type occurrence = 1,
                   bool reverse = false) const;
    size_type Find(size_type start, const kvString& pattern, bool caseSensitive = true, size_type occurrence = 1,
                   bool reverse = false) const;
    // Appends every occurrence's position (a text longer than INT_MAX ends the list where positions stop
    // fitting an int).
    size_type FindAll(const kvString& pattern, std::vector<int>& positions, bool caseSensitive = true) const;
    // *first receives the first occurrence's position when at least one is counted.
    size_type Count(const kvString& pattern, bool caseSensitive = true, size_type maximum = npos,
                    int* first = nullptr) const;
    // Replaces occurrences first to last, at most maximum; returns the number replaced. Nothing when the
    // pattern equals the replacement. The new text is built in one pass.
    size_type Replace(const kvString& pattern, const kvString& replacement, bool caseSensitive = true,
                      size_type maximum = npos);
    size_type Replace(char character, char replacement, bool caseSensitive = true, size_type maximum = npos);
    static kvString ReplaceCopy(const kvString& source, const kvString& pattern, const kvString& replacement,
                                bool caseSensitive = true, size_type maximum = npos);
    static kvString ReplaceCopy(const kvString& source, char character, char replacement, bool caseSensitive = true,
                                size_type maximum = npos);
    size_type FindFirstOf(const kvString& set, size_type start = 0, bool caseSensitive = true,
                          bool reverse = false) const;
    size_type FindFirstNotOf(const kvString& set, size_type start = 0, bool caseSensitive = true,
                             bool reverse = false) const;
    size_type FindCharOfClass(unsigned classMask, size_type start = 0, bool reverse = false) const;
    size_type FindCharNotOfClass(unsigned classMask, size_type start = 0, bool reverse = false) const;
    bool StartsWith(const kvString& text, bool caseSensitive = true, bool skipWhiteSpace = false) const;
    bool EndsWith(const kvString& text, bool caseSensitive = true, bool skipWhiteSpace = false) const;
    // Bit 1: the first character belongs to the set; bit 2: the last one does (only the ends asked for).
    int EnclosedBy(const kvString& set, int ends = 3) const;
    int Compare(const kvString& other, bool caseSensitive = true, bool shorterLength = false,
                bool ignoreTrailingWhiteSpace = false) const;
    int CompareTo(const kvString& other, bool caseSensitive = true, bool shorterLength = false,
                  bool ignoreTrailingWhiteSpace = false) const;
    bool IsNumeric(bool digitsOnly = false) const;
    bool IsEmpty(bool whiteSpaceIsEmpty = false) const;

    // ---- Trimming, case, splitting and editing (kv_string_edit.cpp) --------------------------------
    kvString& TrimLeft();
    kvString& TrimLeft(const kvString& characters, bool characterSet);
    kvString& TrimRight();
    kvString& TrimRight(const kvString& characters, bool characterSet);
    kvString& Trim();
    kvString& Trim(const kvString& characters, bool characterSet);
    static kvString TrimCopy(const kvString& text);
    static kvString TrimCopy(const kvString& text, const kvString& characters, bool characterSet);
    kvString& MakeLower(size_type start = 0);
    // Returns the text, or null for an empty string.
    const char* MakeUpper(size_type start = 0);
    static kvString LowerCopy(const kvString& text, size_type start = 0);
    static kvString UpperCopy(const kvString& text, size_type start = 0);
    size_type Split(const kvString& delimiters, kvStringVector& parts, bool trimEach = false,
                    bool keepEmpty = false) const;
    size_type SplitRuns(kvStringVector& runs) const;
    kvString Cut(size_type position, size_type count);
    size_type Insert(size_type position, const kvString& other, size_type start = npos, size_type end = npos);
    kvString Left(size_type count) const;
    kvString Right(size_type count) const;
    kvString Mid(size_type position, size_type count = npos) const;
    kvString Substr(size_type position, size_type count = npos) const;
    kvString SubString(size_type position, size_type count = npos) const;
    // The character at the position; at the length, and past it, the terminating zero.
    char GetAt(size_type position) const;
    kvString GetDigits(size_type start, const kvString& stops) const;
    // Returns the text, or null for an empty string.
    const char* Reverse();
    kvString& Fill(char character, size_type first = npos, size_type last = npos);
    // With wipe, the old characters are overwritten with zero bytes first.
    kvString& Clear(bool wipe = false);
    // Overwrites every character with a zero byte (a write the optimiser keeps); the length stays.
    kvString& Wipe();

    // ---- Arithmetic evaluator (kv_math.cpp) --------------------------------------------------------
    double ProcessMathStatement(const std::vector<kvMathVariable>* variables = nullptr,
                                kvString* result = nullptr) const;
    static size_type EvaluateGroups(const kvString& statement, kvStringVector& groups);
    static double EvaluateFlat(const kvString& text);
    bool ContainsOperator() const;
};

// The first case-insensitive match of the pattern in the text, or null.
const char* kvStrIStr(const char* text, const char* pattern);
