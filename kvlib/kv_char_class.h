#pragma once
// Byte classification and case mapping of the string members, fixed to the neutral "C" locale: the
// C library's <cctype> follows the process's locale once a program calls setlocale (the windowed
// program does), so the string members use these tables instead. Bytes of 0x80 and above belong to no
// class and have no case. Internal to the library.

#include <array>
#include <cstdint>
#include <string_view>

namespace kv_char {

// The class mask bits of kvString::FindCharOfClass and kvString::FindCharNotOfClass.
inline constexpr unsigned kSpace = 0x01;   // tab, line feed, vertical tab, form feed, carriage return, blank
inline constexpr unsigned kDigit = 0x02;   // 0-9
inline constexpr unsigned kXDigit = 0x04;  // 0-9, A-F, a-f
inline constexpr unsigned kUpper = 0x08;   // A-Z
inline constexpr unsigned kLower = 0x10;   // a-z
inline constexpr unsigned kCntrl = 0x20;   // 0x00-0x1F and 0x7F
inline constexpr unsigned kPrint = 0x40;   // 0x20-0x7E

constexpr unsigned ClassOf(unsigned char c) {
    unsigned bits = 0;
    if (c >= 0x80) return 0;
    if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= kSpace;
    if (c >= '0' && c <= '9') bits |= kDigit | kXDigit;
    if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kXDigit;
    if (c >= 'A' && c <= 'Z') bits |= kUpper;
    if (c >= 'a' && c <= 'z') bits |= kLower;
    if (c < 0x20 || c == 0x7F) bits |= kCntrl;
    if (c >= 0x20 && c < 0x7F) bits |= kPrint;
    return bits;
}

inline constexpr std::array<std::uint8_t, 256> kClassTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<std::uint8_t>(ClassOf(static_cast<unsigned char>(c)));
    return table;
}();

inline constexpr std::array<unsigned char, 256> kLowerTable = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return table;
}();

inline constexpr std::array<unsigned char, 256> kUpperTable = [] {
    std::array<unsigned char, 256> table{};
    for (unsigned c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    return table;
}();

inline unsigned Class(char c) { return kClassTable[static_cast<unsigned char>(c)]; }
inline bool IsSpace(char c) { return (Class(c) & kSpace) != 0; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return static_cast<char>(kLowerTable[static_cast<unsigned char>(c)]); }
inline char Upper(char c) { return static_cast<char>(kUpperTable[static_cast<unsigned char>(c)]); }

// A set of bytes, one bit per byte value, for the set searches, trims and splits.
class ByteSet {
public:
    // The bytes of the set; with fold, each letter stands for both of its cases.
    explicit ByteSet(std::string_view bytes, bool fold = false) {
        for (char c : bytes) {
            Add(c);
            if (fold) {
                Add(Lower(c));
                Add(Upper(c));
            }
        }
    }
    bool Contains(char c) const {
        const auto b = static_cast<unsigned char>(c);
        return (m_bits[b >> 6] >> (b & 63)) & 1u;
    }

private:
    void Add(char c) {
        const auto b = static_cast<unsigned char>(c);
        m_bits[b >> 6] |= std::uint64_t{1} << (b & 63);
    }
    std::array<std::uint64_t, 4> m_bits{};
};

}  // namespace kv_char
