#pragma once
// kvGuid: new globally unique identifiers as upper-case hexadecimal text.
//
// A GUID here is the usual 16-byte identifier: a 32-bit group, two 16-bit groups and eight single
// bytes. On this platform a new one is a random (version 4) identifier whose 16 bytes come from the
// kernel's random source (getrandom); its version nibble is the high nibble of the second 16-bit
// group and its variant the top two bits of the first single byte, so the text reads
// XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX. (kvString::NewUuid is a different, lower-case form.)
// Nothing is shared between calls and nothing takes a lock; any thread may call it.

#include "kvlib/kv_string.h"

#include <cstdint>

struct kvGuidValue {
    std::uint32_t m_Data1 = 0;
    std::uint16_t m_Data2 = 0;
    std::uint16_t m_Data3 = 0;
    std::uint8_t m_Data4[8] = {};
};

class kvGuid {
public:
    // A new GUID as text: the opening character, the 32-bit group as "%08X", the separator, each
    // 16-bit group as "%04X" followed by the separator, the first two single bytes as "%02X" each, the
    // separator, the last six as "%02X" each, and the closing character. A character 0 writes nothing
    // in its place: '{', '}', '-' give the 38-character registry form, three 0 give 32 bare digits.
    // Throws kvException "Could not convert a GUID into a String." when no GUID could be made.
    static kvString NewText(char opening, char closing, char separator);

    // The text of a given GUID in the form NewText writes; empty only when no memory can be had.
    static kvString Text(const kvGuidValue& guid, char opening, char closing, char separator) noexcept;

    // A new random (version 4) GUID into *guid; false, with *guid unchanged, when the kernel gives no
    // random bytes.
    [[nodiscard]] static bool Create(kvGuidValue& guid) noexcept;
};
