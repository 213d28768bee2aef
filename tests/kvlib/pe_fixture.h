#pragma once
// Small Windows executable images built byte by byte for the tests: a DOS header, the PE headers
// (PE32 or PE32+), one ".rsrc" section and a resource tree down to one version resource, whose
// VS_VERSIONINFO tree the test describes as nodes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pe_fixture {

using Bytes = std::vector<std::uint8_t>;

inline void Put16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}
inline void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}
inline std::uint32_t Get16(const Bytes& bytes, std::size_t at) {
    return bytes.at(at) | static_cast<std::uint32_t>(bytes.at(at + 1)) << 8;
}
inline void PadTo4(Bytes& bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}
inline void AppendUnits(Bytes& bytes, const std::u16string& text) {
    for (const char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
}

// One node of a version tree: wLength is computed, the rest is as given.
struct Node {
    std::u16string key;
    std::uint16_t type = 1;
    std::uint16_t valueLength = 0;
    Bytes value;
    std::vector<Node> children;
};

inline Bytes Encode(const Node& node) {
    Bytes out(6, 0);
    AppendUnits(out, node.key);
    out.push_back(0);
    out.push_back(0);
    PadTo4(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children) {
        PadTo4(out);
        const Bytes encoded = Encode(child);
        out.insert(out.end(), encoded.begin(), encoded.end());
    }
    Put16(out, 0, static_cast<std::uint32_t>(out.size()));
    Put16(out, 2, node.valueLength);
    Put16(out, 4, node.type);
    return out;
}

// A String entry whose text carries its terminating zero, its length counted in UTF-16 units.
inline Node Text(const std::u16string& key, const std::u16string& value) {
    Node node{key, 1, static_cast<std::uint16_t>(value.size() + 1), {}, {}};
    AppendUnits(node.value, value);
    node.value.push_back(0);
    node.value.push_back(0);
    return node;
}

using Strings = std::vector<std::pair<std::u16string, std::u16string>>;

inline Node Table(const std::u16string& name, const Strings& strings) {
    Node table{name, 1, 0, {}, {}};
    for (const auto& [key, value] : strings) table.children.push_back(Text(key, value));
    return table;
}

inline Node StringFileInfo(std::vector<Node> tables) {
    return Node{u"StringFileInfo", 1, 0, {}, std::move(tables)};
}

inline Node VarFileInfo(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& translations) {
    Node translation{u"Translation", 0, static_cast<std::uint16_t>(translations.size() * 4), {}, {}};
    for (const auto& [language, codePage] : translations) {
        translation.value.push_back(static_cast<std::uint8_t>(language));
        translation.value.push_back(static_cast<std::uint8_t>(language >> 8));
        translation.value.push_back(static_cast<std::uint8_t>(codePage));
        translation.value.push_back(static_cast<std::uint8_t>(codePage >> 8));
    }
    return Node{u"VarFileInfo", 1, 0, {}, {translation}};
}

// The root with a VS_FIXEDFILEINFO value (its signature and structure version, the rest zero).
inline Node Root(std::vector<Node> children) {
    Node root{u"VS_VERSION_INFO", 0, 52, Bytes(52, 0), std::move(children)};
    Put32(root.value, 0, 0xFEEF04BD);
    Put32(root.value, 4, 0x00010000);
    return root;
}

// The usual tree: the strings in table "040904b0" and one translation 0x0409, 0x04B0.
inline Bytes UsualVersion(const Strings& strings) {
    return Encode(Root({StringFileInfo({Table(u"040904b0", strings)}), VarFileInfo({{0x0409, 0x04B0}})}));
}

// Where the image's pieces lie in the file.
constexpr std::size_t kNewHeader = 0x40;
constexpr std::size_t kFileHeader = kNewHeader + 4;
constexpr std::size_t kOptionalHeader = kFileHeader + 20;
constexpr std::size_t kSectionRaw = 0x200;
constexpr std::uint32_t kSectionAddress = 0x1000;
// Offsets inside the resource section.
constexpr std::size_t kRootDirectory = 0x00;
constexpr std::size_t kTypeDirectory = 0x18;
constexpr std::size_t kNameDirectory = 0x30;
constexpr std::size_t kDataEntry = 0x48;
constexpr std::size_t kVersionData = 0x58;

struct ImageOptions {
    bool pe32Plus = false;
    std::uint32_t resourceType = 16;
    std::uint32_t resourceName = 1;
    std::uint16_t language = 0x0409;
};

inline std::size_t OptionalSize(bool pe32Plus) {
    return pe32Plus ? 240 : 224;
}
inline std::size_t SectionTable(bool pe32Plus) {
    return kOptionalHeader + OptionalSize(pe32Plus);
}
// The file offset of a field of the optional header's resource directory entry.
inline std::size_t ResourceDirectoryField(bool pe32Plus) {
    return kOptionalHeader + (pe32Plus ? 112 : 96) + 2 * 8;
}

inline Bytes Image(const Bytes& version, const ImageOptions& options = {}) {
    const std::size_t resourceSize = kVersionData + version.size();
    const std::size_t rawSize = (resourceSize + 0x1FF) & ~static_cast<std::size_t>(0x1FF);
    Bytes file(kSectionRaw + rawSize, 0);
    file[0] = 'M';
    file[1] = 'Z';
    Put32(file, 0x3C, kNewHeader);
    file[kNewHeader] = 'P';
    file[kNewHeader + 1] = 'E';
    Put16(file, kFileHeader, options.pe32Plus ? 0x8664 : 0x014C);
    Put16(file, kFileHeader + 2, 1);  // one section
    Put16(file, kFileHeader + 16, static_cast<std::uint32_t>(OptionalSize(options.pe32Plus)));
    Put16(file, kFileHeader + 18, 0x0102);
    Put16(file, kOptionalHeader, options.pe32Plus ? 0x20B : 0x10B);
    Put32(file, kOptionalHeader + (options.pe32Plus ? 108 : 92), 16);  // directory count
    Put32(file, ResourceDirectoryField(options.pe32Plus), kSectionAddress);
    Put32(file, ResourceDirectoryField(options.pe32Plus) + 4, static_cast<std::uint32_t>(resourceSize));
    const std::size_t section = SectionTable(options.pe32Plus);
    const char name[] = ".rsrc";
    for (std::size_t i = 0; i < 5; ++i) file[section + i] = static_cast<std::uint8_t>(name[i]);
    Put32(file, section + 8, static_cast<std::uint32_t>(resourceSize));
    Put32(file, section + 12, kSectionAddress);
    Put32(file, section + 16, static_cast<std::uint32_t>(rawSize));
    Put32(file, section + 20, kSectionRaw);
    Put32(file, section + 36, 0x40000040);
    // The three directory levels, each with one entry with a numeric id.
    const std::size_t base = kSectionRaw;
    Put16(file, base + kRootDirectory + 14, 1);
    Put32(file, base + kRootDirectory + 16, options.resourceType);
    Put32(file, base + kRootDirectory + 20, 0x80000000u | kTypeDirectory);
    Put16(file, base + kTypeDirectory + 14, 1);
    Put32(file, base + kTypeDirectory + 16, options.resourceName);
    Put32(file, base + kTypeDirectory + 20, 0x80000000u | kNameDirectory);
    Put16(file, base + kNameDirectory + 14, 1);
    Put32(file, base + kNameDirectory + 16, options.language);
    Put32(file, base + kNameDirectory + 20, kDataEntry);
    Put32(file, base + kDataEntry, kSectionAddress + kVersionData);
    Put32(file, base + kDataEntry + 4, static_cast<std::uint32_t>(version.size()));
    std::copy(version.begin(), version.end(), file.begin() + static_cast<std::ptrdiff_t>(base + kVersionData));
    return file;
}

}  // namespace pe_fixture
