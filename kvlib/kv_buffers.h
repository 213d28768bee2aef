#pragma once
// Two small owning buffers that convert text between narrow (UTF-8) and wide (wchar_t) characters.
//
// On this platform narrow text is UTF-8 and a wchar_t holds one UTF-32 code point, so the buffers
// convert between the two encodings instead of copying byte values:
// - kvWideBuffer decodes UTF-8. Where no complete, valid sequence starts at a byte (a stray
//   continuation byte, a lead byte whose sequence is cut short or broken, an over-long form, a
//   surrogate, a value above U+10FFFF, the bytes 0xC0, 0xC1 and 0xF5 to 0xFF) that one byte becomes
//   U+FFFD and decoding goes on at the next byte. m_Length counts the wide characters written.
// - kvNarrowBuffer encodes UTF-8. A wide character that is no Unicode scalar value (a surrogate,
//   a value above U+10FFFF or a negative value) becomes the three bytes of U+FFFD (EF BF BD).
//   m_Length counts the bytes written.
// Neither reads past the count it is given (or past the terminating zero for npos) nor writes past
// the buffer it allocates. A count of npos takes the text up to its terminating zero; any other count
// converts exactly that many units, a zero among them included. A null text, or a buffer that
// cannot be allocated, leaves m_Buffer null and m_Length 0; a non-null text always gives a buffer,
// even an empty one holding only the terminating zero. Neither constructor throws; neither buffer
// is copied or moved.

#include <cstddef>
#include <memory>
#include <string>

class kvWideBuffer {
public:
    kvWideBuffer(const char* text, std::size_t count = std::string::npos) noexcept;
    kvWideBuffer(const kvWideBuffer&) = delete;
    kvWideBuffer& operator=(const kvWideBuffer&) = delete;

    std::unique_ptr<wchar_t[]> m_Buffer;  // zero-terminated, or null
    std::size_t m_Length = 0;             // wide characters written, the terminating zero not counted
};

class kvNarrowBuffer {
public:
    kvNarrowBuffer(const wchar_t* text, std::size_t count = std::string::npos) noexcept;
    kvNarrowBuffer(const kvNarrowBuffer&) = delete;
    kvNarrowBuffer& operator=(const kvNarrowBuffer&) = delete;

    std::unique_ptr<char[]> m_Buffer;  // zero-terminated, or null
    std::size_t m_Length = 0;          // bytes written, the terminating zero not counted
};
