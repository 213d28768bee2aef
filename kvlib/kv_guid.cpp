#include "kvlib/kv_guid.h"

#include "kvlib/kv_exception.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <exception>

bool kvGuid::Create(kvGuidValue& guid) noexcept {
    unsigned char bytes[16];
    std::size_t filled = 0;
    // A request of 16 bytes is answered whole once the kernel's pool is ready; before that a signal
    // may interrupt the wait, which is simply taken up again. Any other failure gives no GUID.
    while (filled < sizeof bytes) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    kvGuidValue made;
    made.m_Data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
                   static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
    made.m_Data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
    // Version 4 (random) in the high nibble of the third group, the RFC 4122 variant in the top two
    // bits of the first single byte.
    made.m_Data3 = static_cast<std::uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
    made.m_Data4[0] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    for (std::size_t i = 1; i < 8; ++i) made.m_Data4[i] = bytes[8 + i];
    guid = made;
    return true;
}

namespace {

// The value as exactly digits upper-case hexadecimal digits, as "%0<digits>X" writes it.
void AppendHex(kvString& text, std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0x0F];
}

}  // namespace

kvString kvGuid::Text(const kvGuidValue& guid, char opening, char closing, char separator) noexcept {
    try {
        kvString text;
        text.reserve(38);
        if (opening != '\0') text += opening;
        AppendHex(text, guid.m_Data1, 8);
        if (separator != '\0') text += separator;
        AppendHex(text, guid.m_Data2, 4);
        if (separator != '\0') text += separator;
        AppendHex(text, guid.m_Data3, 4);
        if (separator != '\0') text += separator;
        for (std::size_t i = 0; i < 2; ++i) AppendHex(text, guid.m_Data4[i], 2);
        if (separator != '\0') text += separator;
        for (std::size_t i = 2; i < 8; ++i) AppendHex(text, guid.m_Data4[i], 2);
        if (closing != '\0') text += closing;
        return text;
    } catch (const std::exception&) {
        return {};
    }
}

kvString kvGuid::NewText(char opening, char closing, char separator) {
    kvString text;
    kvGuidValue guid;
    if (Create(guid)) text = Text(guid, opening, closing, separator);
    if (text.empty()) throw kvException("Could not convert a GUID into a String.");
    return text;
}
