/*
 * Converts between UTF-8 and wide text in two passes: the first measures the result, the second
 * fills a buffer of exactly that size plus the terminating zero. Widening runs the same walk,
 * Widen, for both passes, with DecodeOne judging each sequence. Narrowing measures with
 * EncodedLength and writes with EncodeOne, so these two have to agree on every character or the
 * write would leave the buffer. Input that cannot be converted is replaced, not reported, and
 * m_Length is set only once the buffer is filled.
 */
#include "kvlib/kv_buffers.h"

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of a sequence that a lead byte opens, or 0 for a byte that opens none.
std::size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Decodes the sequence at text[0..available); returns the bytes it takes, or 0 when no complete,
// valid sequence starts there.
std::size_t DecodeOne(const unsigned char* text, std::size_t available, char32_t& codePoint) {
    const std::size_t length = SequenceLength(text[0]);
    // Checked before any continuation byte is read, so a sequence cut off at the end is never read
    // past available.
    if (length == 0 || length > available) return 0;
    if (length == 1) {
        codePoint = text[0];
        return 1;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. For E2 82
    // AC the value goes from 0x2 to 0x82 to 0x20AC.
    char32_t value = text[0] & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (text[i] & 0x3F);
    }
    // Over-long forms, surrogates and values above the last code point are not valid UTF-8.
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    codePoint = value;
    return length;
}

// Walks the bytes once; with output null it only counts the wide characters.
std::size_t Widen(const unsigned char* text, std::size_t count, wchar_t* output) {
    std::size_t written = 0;
    std::size_t i = 0;
    while (i < count) {
        char32_t codePoint = kReplacement;
        const std::size_t taken = DecodeOne(text + i, count - i, codePoint);
        // A failed decode still moves on by one byte, so the loop ends. E2 82 41 gives U+FFFD
        // twice and then 'A', as 82 is tried again by itself.
        i += taken == 0 ? 1 : taken;
        if (output != nullptr) output[written] = static_cast<wchar_t>(taken == 0 ? kReplacement : codePoint);
        ++written;
    }
    return written;
}

bool IsScalarValue(wchar_t character) {
    // The signed 64-bit type keeps a negative wchar_t negative, so the range test rejects it.
    const auto value = static_cast<std::int64_t>(character);
    return value >= 0 && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
}

std::size_t EncodedLength(wchar_t character) {
    if (!IsScalarValue(character)) return 3;  // U+FFFD
    const auto value = static_cast<char32_t>(character);
    if (value < 0x80) return 1;
    if (value < 0x800) return 2;
    if (value < 0x10000) return 3;
    return 4;
}

// Writes the UTF-8 of one wide character; returns the bytes written.
std::size_t EncodeOne(wchar_t character, char* output) {
    // The replacement falls into the three-byte branch below, matching the 3 that EncodedLength
    // returns for such characters.
    const char32_t value = IsScalarValue(character) ? static_cast<char32_t>(character) : kReplacement;
    auto* out = reinterpret_cast<unsigned char*>(output);
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (value >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (value >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | (value >> 18));
    out[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 4;
}

}  // namespace

kvWideBuffer::kvWideBuffer(const char* text, std::size_t count) noexcept {
    if (text == nullptr) return;
    if (count == std::string::npos) count = std::strlen(text);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t length = Widen(bytes, count, nullptr);
    // The constructor is noexcept, so a throwing new would end the program; here a failed
    // allocation leaves the buffer null.
    m_Buffer.reset(new (std::nothrow) wchar_t[length + 1]);
    if (!m_Buffer) return;
    Widen(bytes, count, m_Buffer.get());
    m_Buffer[length] = L'\0';
    m_Length = length;
}

kvNarrowBuffer::kvNarrowBuffer(const wchar_t* text, std::size_t count) noexcept {
    if (text == nullptr) return;
    if (count == std::string::npos) count = std::wcslen(text);
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) length += EncodedLength(text[i]);
    m_Buffer.reset(new (std::nothrow) char[length + 1]);
    if (!m_Buffer) return;
    std::size_t written = 0;
    // written is both the running total and the offset of the next character.
    for (std::size_t i = 0; i < count; ++i) written += EncodeOne(text[i], m_Buffer.get() + written);
    m_Buffer[written] = '\0';
    m_Length = written;
}
