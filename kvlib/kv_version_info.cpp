#include "kvlib/kv_version_info.h"

#include "kvlib/kv_buffers.h"
#include "kvlib/kv_pe_image.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint16_t Word(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::size_t Align4(std::size_t offset) {
    return (offset + 3) & ~static_cast<std::size_t>(3);
}

// One node of the version tree: wLength, wValueLength, wType, the zero-terminated UTF-16 key, its
// value from the next 32-bit boundary, then its children, each on a 32-bit boundary.
struct Block {
    std::size_t m_End = 0;
    std::size_t m_KeyBegin = 0;
    std::size_t m_KeyUnits = 0;
    std::size_t m_ValueBegin = 0;
    std::size_t m_ValueBytes = 0;
    std::size_t m_ChildrenBegin = 0;
};

// The block at begin, which must lie wholly before limit (limit <= bytes.size()).
bool ParseBlock(const Bytes& bytes, std::size_t begin, std::size_t limit, Block& block) {
    if (begin > limit || limit - begin < 6) return false;
    const std::size_t length = Word(bytes, begin);
    const std::uint16_t valueLength = Word(bytes, begin + 2);
    const std::uint16_t type = Word(bytes, begin + 4);
    if (length < 6 || length > limit - begin) return false;
    block.m_End = begin + length;
    block.m_KeyBegin = begin + 6;
    std::size_t at = block.m_KeyBegin;
    for (;;) {
        if (block.m_End - at < 2) return false;  // a key without its terminating zero
        if (Word(bytes, at) == 0) break;
        at += 2;
    }
    block.m_KeyUnits = (at - block.m_KeyBegin) / 2;
    block.m_ValueBegin = Align4(at + 2);
    if (block.m_ValueBegin > block.m_End) block.m_ValueBegin = block.m_End;
    // A text value counts UTF-16 units, a binary one bytes; neither reaches past its block.
    std::size_t valueBytes = type == 1 ? static_cast<std::size_t>(valueLength) * 2 : valueLength;
    if (valueBytes > block.m_End - block.m_ValueBegin) valueBytes = block.m_End - block.m_ValueBegin;
    block.m_ValueBytes = valueBytes;
    block.m_ChildrenBegin = Align4(block.m_ValueBegin + valueBytes);
    if (block.m_ChildrenBegin > block.m_End) block.m_ChildrenBegin = block.m_End;
    return true;
}

// The key equals the ASCII name without regard to case.
bool KeyIs(const Bytes& bytes, const Block& block, std::string_view name) {
    if (block.m_KeyUnits != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        std::uint16_t unit = Word(bytes, block.m_KeyBegin + 2 * i);
        char wanted = name[i];
        if (unit >= 'A' && unit <= 'Z') unit = static_cast<std::uint16_t>(unit - 'A' + 'a');
        if (wanted >= 'A' && wanted <= 'Z') wanted = static_cast<char>(wanted - 'A' + 'a');
        if (unit != static_cast<unsigned char>(wanted)) return false;
    }
    return true;
}

// Walks from the root block down the path of keys; each level takes its first child with the key.
// Every step moves forward by at least 8 bytes inside its parent, so each loop ends.
bool Query(const Bytes& bytes, std::initializer_list<std::string_view> path, Block& found) {
    Block current;
    if (!ParseBlock(bytes, 0, bytes.size(), current)) return false;
    for (const std::string_view key : path) {
        bool matched = false;
        std::size_t at = current.m_ChildrenBegin;
        while (!matched && at < current.m_End) {
            Block child;
            if (!ParseBlock(bytes, at, current.m_End, child)) return false;
            if (KeyIs(bytes, child, key)) {
                current = child;
                matched = true;
            } else {
                at = Align4(child.m_End);
            }
        }
        if (!matched) return false;
    }
    found = current;
    return true;
}

// The UTF-16LE text of a value, up to its first zero unit, as UTF-8.
kvString TextOf(const Bytes& bytes, const Block& block) {
    std::wstring wide;
    const std::size_t units = block.m_ValueBytes / 2;
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t unit = Word(bytes, block.m_ValueBegin + 2 * i);
        if (unit == 0) break;
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const std::uint32_t next = Word(bytes, block.m_ValueBegin + 2 * (i + 1));
            if (next >= 0xDC00 && next <= 0xDFFF) {
                wide += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        // A lone surrogate stays one here; the narrowing writes U+FFFD for it.
        wide += static_cast<wchar_t>(unit);
    }
    const kvNarrowBuffer narrow(wide.data(), wide.size());
    if (narrow.m_Buffer == nullptr) throw std::bad_alloc();
    return kvString(narrow.m_Buffer.get(), narrow.m_Length);
}

}  // namespace

void kvVersionInfo::Read(const kvString& path, kvVersionMap& entries) noexcept {
    entries.clear();
    try {
        kvPeImage image;
        if (!image.Open(path.c_str())) return;
        Bytes bytes;
        if (!image.ReadVersionResource(bytes)) return;
        Block translation;
        if (!Query(bytes, {"VarFileInfo", "Translation"}, translation) || translation.m_ValueBytes < 4) return;
        // The first translation only: its language and code page name the string table.
        const unsigned int language = Word(bytes, translation.m_ValueBegin);
        const unsigned int codePage = Word(bytes, translation.m_ValueBegin + 2);
        const kvString table = kvString::Formatted("%04x%04x", language, codePage);
        for (const char* key : m_Keys) {
            Block entry;
            if (Query(bytes, {"StringFileInfo", table, key}, entry)) entries.emplace(kvString(key), TextOf(bytes, entry));
        }
    } catch (const std::exception&) {
        // Only a failed allocation reaches here; what was read is dropped rather than left half done.
        entries.clear();
    }
}
