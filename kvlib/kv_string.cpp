/*
 * Builds and fills strings from text, numbers, times and random bytes, and reads numbers back out
 * of them. Null pointers and counts are settled here first, then the inherited assign, append and
 * insert do the storing. Numbers become text through std::to_string, IntToRadix or DoubleToText,
 * and the appending operators reuse those same routes, so a value reads alike whether constructed
 * or appended. The conversions back hand the zero-terminated text to the C library and then apply
 * their own range rules. Nearly all the mutators return the string itself, so calls can be
 * chained.
 */
#include "kvlib/kv_string.h"

#include "kvlib/kv_c_locale.h"

#include "kvlib/kv_buffers.h"
#include "kvlib/kv_string_constants.h"
#include "kvlib/kv_time.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include <sys/random.h>

namespace {

// count copies of text, checked against the standard string's maximum size so that the product
// cannot wrap around: a result that would be too long is the standard length error.
void AssignRepeated(std::string& target, const std::string& text, std::string::size_type count) {
    // The result is built apart and swapped in at the end, so a throw leaves target as it was, and
    // text may be the same string as target.
    std::string result;
    if (!text.empty() && count != 0) {
        // Dividing avoids the overflow that multiplying first could cause. With a maximum of 10
        // and a text of 3, 10 / 3 gives 3: three copies (9) pass and four (12) are refused.
        if (count > result.max_size() / text.size()) throw std::length_error("kvString: repeated text too long");
        result.reserve(text.size() * count);
        for (std::string::size_type i = 0; i < count; ++i) result += text;
    }
    target.swap(result);
}

// The length of a text given with a count: npos takes it up to its terminating zero.
std::string::size_type TextLength(const char* text, std::string::size_type count) {
    // Any other count is taken as it stands, so zero bytes inside it are kept and the caller must
    // have that many readable characters.
    return count == std::string::npos ? std::strlen(text) : count;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------------

kvString::kvString(const kvString* other) {
    if (other != nullptr) assign(*other);
}

kvString::kvString(const char* text, size_type count) {
    if (text != nullptr) assign(text, TextLength(text, count));
}

kvString::kvString(const unsigned char* text, size_type count) : kvString(reinterpret_cast<const char*>(text), count) {}

kvString::kvString(size_type count, char fill) : std::string(count, fill) {}

kvString::kvString(char character) : std::string(1, character) {}

// The byte is promoted to int before conversion, so 65 gives "65", whereas the char constructor
// above would give "A".
kvString::kvString(unsigned char value) : std::string(std::to_string(value)) {}
kvString::kvString(short value) : std::string(std::to_string(value)) {}
kvString::kvString(int value) : std::string(std::to_string(value)) {}
kvString::kvString(long value) : std::string(std::to_string(value)) {}
kvString::kvString(unsigned short value) : std::string(std::to_string(value)) {}

kvString::kvString(unsigned int value) {
    char digits[33];
    assign(IntToRadix(value, digits, 10));
}

kvString::kvString(unsigned long value) : std::string(std::to_string(value)) {}

kvString::kvString(float value) : kvString(static_cast<double>(value)) {}

// With store set, DoubleToText assigns the text to this string itself; the copy it returns is
// dropped.
kvString::kvString(double value) { DoubleToText(value, true); }

kvString::kvString(const kvString& text, size_type count) { AssignRepeated(*this, text, count); }

kvString::kvString(const kvTime& time) : std::string(time.Format(true, false, ':')) {}

// ---- Assignment and appending ----------------------------------------------------------------------

kvString& kvString::operator=(const std::string& text) {
    // The inherited assign is called by name because writing *this = text here would call this
    // same operator again.
    assign(text);
    return *this;
}

kvString& kvString::operator=(const char* text) {
    if (text == nullptr) {
        clear();
    } else {
        assign(text);
    }
    return *this;
}

kvString& kvString::Assign(const kvString* other) {
    if (other == nullptr) {
        clear();
    } else {
        assign(*other);
    }
    return *this;
}

kvString& kvString::Assign(const char* text, size_type count) {
    if (text == nullptr) {
        clear();
    } else {
        assign(text, TextLength(text, count));
    }
    return *this;
}

kvString& kvString::Assign(const kvString& other) {
    assign(other);
    return *this;
}

kvString& kvString::Assign(const kvString& other, size_type position, size_type count) {
    // The standard assign copes with other being this string.
    assign(other, position, count);
    return *this;
}

kvString& kvString::operator+=(const std::string& text) {
    append(text);
    return *this;
}

kvString& kvString::operator+=(const kvString& text) {
    append(text);
    return *this;
}

kvString& kvString::operator+=(const char* text) {
    if (text != nullptr) append(text);
    return *this;
}

kvString& kvString::operator+=(const wchar_t* text) {
    if (text == nullptr) return *this;
    const kvNarrowBuffer narrow(text);
    // A non-null text always gives a buffer; none means the allocation failed, which is reported as
    // the standard string reports its own.
    if (!narrow.m_Buffer) throw std::bad_alloc();
    // The buffer's own length is passed, so the narrowed text is not measured again.
    append(narrow.m_Buffer.get(), narrow.m_Length);
    return *this;
}

kvString& kvString::operator+=(char character) {
    push_back(character);
    return *this;
}

// An unsigned char is appended as a number and a plain char as a character: the value 65 adds
// "65", the character 'A' adds "A".
kvString& kvString::operator+=(unsigned char value) { return *this += kvString(value); }
kvString& kvString::operator+=(short value) { return *this += kvString(value); }
kvString& kvString::operator+=(unsigned short value) { return *this += kvString(value); }
kvString& kvString::operator+=(int value) { return *this += kvString(value); }
kvString& kvString::operator+=(unsigned int value) {
    char digits[33];
    append(IntToRadix(value, digits, 10));
    return *this;
}
kvString& kvString::operator+=(long value) { return *this += kvString(value); }
kvString& kvString::operator+=(unsigned long value) { return *this += kvString(value); }
// The conditional is evaluated first and its result appended, since += takes everything to its
// right.
kvString& kvString::operator+=(bool value) { return *this += value ? kvStrTrue : kvStrFalse; }
// Widening exposes the float's rounding: 0.1f is appended as "+0.100000001490116".
kvString& kvString::operator+=(float value) { return *this += static_cast<double>(value); }
kvString& kvString::operator+=(double value) {
    // store stays false here; with true the existing content would be replaced before the append.
    append(DoubleToText(value));
    return *this;
}
kvString& kvString::operator+=(const kvTime& time) { return *this += time.Format(true, false, ':'); }

kvString& kvString::Append(const char* text, size_type count) {
    if (text != nullptr) append(text, TextLength(text, count));
    return *this;
}

kvString& kvString::Append(const kvString& text) {
    append(text);
    return *this;
}

kvString& kvString::Append(const kvString& other, size_type position, size_type count) {
    append(other, position, count);
    return *this;
}

kvString& kvString::Prepend(const char* text, size_type count) {
    if (text != nullptr) insert(0, text, TextLength(text, count));
    return *this;
}

kvString& kvString::Prepend(const kvString& text) {
    insert(0, text);
    return *this;
}

kvString& kvString::Prepend(const kvString& other, size_type position, size_type count) {
    insert(0, other, position, count);
    return *this;
}

// ---- Conversions -----------------------------------------------------------------------------------

bool kvString::ToBool() const {
    if (empty()) return false;
    // The copy keeps this string unchanged. The lookup is for the whole text, so surrounding
    // blanks count as part of the word.
    kvString upper(*this);
    // toupper is defined only for unsigned char values and EOF, so a char that may be negative has
    // to be cast first.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return kvTrueWords.count(upper) != 0;
}

long kvString::ToLong() const {
    if (empty()) return 0;
    // Reading stops at the first character that does not fit: "12abc" gives 12 and "abc" gives 0.
    // A value beyond the range of long gives LONG_MAX or LONG_MIN.
    return std::strtol(c_str(), nullptr, 10);
}

unsigned long kvString::ToULong() const {
    if (empty()) return 0;
    return std::strtoul(c_str(), nullptr, 10);
}

unsigned int kvString::ToUInt() const {
    if (empty()) return 0;
    // The rules of a 32-bit strtoul: white space, an optional sign, decimal digits; a magnitude above
    // UINT_MAX gives UINT_MAX, a minus sign negates modulo 2^32.
    const char* p = c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // strtoull would accept white space and a sign of its own, so without this test "+-5" or "- 5"
    // would be read as numbers; here they give 0.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return 0;
    // strtoull leaves errno alone on success, so an old ERANGE would otherwise look like an
    // overflow.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 10);
    // This comes before the sign is applied, so "-4294967296" also gives UINT_MAX.
    if (errno == ERANGE || magnitude > UINT_MAX) return UINT_MAX;
    const auto value = static_cast<unsigned int>(magnitude);
    // Unsigned subtraction wraps by definition: "-1" gives 4294967295.
    return negative ? 0u - value : value;
}

int kvString::ToInt() const {
    if (empty()) return 0;
    // atoi's rules, with a value outside int held at INT_MIN or INT_MAX instead of being cut to its
    // low bits.
    const long value = std::strtol(c_str(), nullptr, 10);
    // long is wider than int here, so the excess is still visible: "3000000000" arrives whole and
    // is held at 2147483647.
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

double kvString::ToDouble() const {
    if (empty()) return 0.0;
    // The scope object lives until the function returns, so strtod runs inside it.
    const kvCLocaleScope point;
    return std::strtod(c_str(), nullptr);
}

// ---- Producers -------------------------------------------------------------------------------------

kvString& kvString::SetBool(bool value, int style) {
    switch (style) {
        case 1: assign(value ? "true" : "false"); break;
        case 2: assign(value ? "1" : "0"); break;
        case 3: assign(value ? "Y" : "N"); break;
        default: break;
    }
    return *this;
}

kvString kvString::DoubleToText(double value, bool store) {
    // Measured first: a large value has hundreds of integer digits.
    const kvCLocaleScope point;
    // The returned length leaves out the terminating zero: 1.5 gives "+1.500000000000000", 18
    // characters. The locale scope covers this call and the one that writes, so both format alike.
    const int length = std::snprintf(nullptr, 0, "%+2.15f", value);
    kvString text;
    if (length > 0) {
        // One extra character makes room for the zero snprintf writes; the second resize takes it
        // off again, 19 back to 18 for 1.5. If measuring fails, text stays empty, and store then
        // empties this string.
        text.resize(static_cast<size_type>(length) + 1);
        std::snprintf(text.data(), text.size(), "%+2.15f", value);
        text.resize(static_cast<size_type>(length));
    }
    if (store) assign(text);
    return text;
}

char* kvString::IntToRadix(std::uint32_t value, char* buffer, int radix) {
    if (buffer == nullptr) return nullptr;
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        return buffer;
    }
    // At most 32 digits (radix 2) and the terminating zero.
    char reversed[32];
    int count = 0;
    const auto base = static_cast<std::uint32_t>(radix);
    // The body runs at least once so that 0 gives "0". Digits come out lowest first: 26 in radix
    // 16 yields 'a' then '1', and the copy loop below turns them round to "1a".
    do {
        const std::uint32_t digit = value % base;
        reversed[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0);
    for (int i = 0; i < count; ++i) buffer[i] = reversed[count - 1 - i];
    buffer[count] = '\0';
    return buffer;
}

kvString kvString::NewUuid() noexcept {
    // A version 4 (random) UUID from the kernel's random source. The text allocates; a failure there
    // gives the empty text like any other.
    try {
        unsigned char bytes[16];
        // A short read counts as failure too, so a UUID is never made from partly filled bytes.
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
        // Only the upper half of the byte is fixed and the lower four bits stay random: 0xAB
        // becomes 0x4B. The next line fixes just the top two bits, so 0xFF becomes 0xBF.
        bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
        bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
        static constexpr char kDigits[] = "0123456789abcdef";
        kvString text;
        text.reserve(36);
        for (std::size_t i = 0; i < sizeof bytes; ++i) {
            // A hyphen goes in front of these bytes, giving groups of 4, 2, 2, 2 and 6 bytes; 32
            // digits and 4 hyphens make the 36 characters reserved.
            if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
            text += kDigits[bytes[i] >> 4];
            text += kDigits[bytes[i] & 0x0F];
        }
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

kvString kvString::SystemErrorText(int code, bool trim) {
    // glibc's own English texts for errno values, the same whatever the locale; null for a number it
    // has no text for.
    const char* text = strerrordesc_np(code);
    if (text == nullptr) return {};
    kvString result(text);
    if (trim) {
        const size_type last = result.find_last_not_of(kvStrWhiteSpace);
        // When the text is all white space the search gives npos and everything is erased;
        // otherwise erasing starts just behind the last character kept, which removes nothing if
        // that is the final one.
        result.erase(last == npos ? 0 : last + 1);
    }
    return result;
}
