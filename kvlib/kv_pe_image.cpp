#include "kvlib/kv_pe_image.h"

#include "kvlib/kv_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <new>

namespace {

// Little-endian fields of a byte buffer; the caller has checked that they lie inside it.
std::uint16_t Word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }
std::uint32_t Dword(const std::uint8_t* bytes) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

constexpr std::size_t kDosHeaderSize = 64;
constexpr std::size_t kNewHeaderOffsetField = 0x3C;
constexpr std::size_t kFileHeaderSize = 20;  // after the 4-byte signature
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
constexpr std::uint32_t kVersionResourceType = 16;
constexpr std::uint32_t kVersionResourceName = 1;
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kLongestVersionBlock = 0xFFFF;

}  // namespace

kvPeImage::~kvPeImage() { Close(); }

// Returns the object to its freshly constructed state, so each failure path of Open can call it
// and leave no half-filled fields behind. Calling it again does nothing more, since m_File is then
// -1.
void kvPeImage::Close() noexcept {
    if (m_File >= 0) ::close(m_File);
    m_File = -1;
    m_Size = 0;
    m_Characteristics = 0;
    m_Sections.clear();
    m_ResourceAddress = 0;
}

bool kvPeImage::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const noexcept {
    // Comparing with m_Size - offset avoids a sum that could wrap. For a size of 100, offset 90
    // and count 20, 20 exceeds the 10 bytes left and the read is refused; a count of 0 at the very
    // end succeeds.
    if (m_File < 0 || offset > m_Size || count > m_Size - offset) return false;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(m_File, out + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;  // a failure, or the file became shorter
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool kvPeImage::Open(const char* path) noexcept {
    Close();
    if (path == nullptr || *path == '\0') return false;
    // A FIFO or device never makes the open wait; it is refused as no regular file.
    const int file = kvOpenRegularFile(path, O_RDONLY);
    if (file < 0) return false;
    m_File = file;
    struct stat status {};
    if (::fstat(m_File, &status) != 0 || status.st_size < 0) {
        Close();
        return false;
    }
    m_Size = static_cast<std::uint64_t>(status.st_size);

    std::uint8_t dos[kDosHeaderSize];
    if (!ReadAt(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') {
        Close();
        return false;
    }
    const std::uint64_t newHeader = Dword(dos + kNewHeaderOffsetField);
    std::uint8_t header[4 + kFileHeaderSize];
    if (!ReadAt(newHeader, header, sizeof header) || header[0] != 'P' || header[1] != 'E' || header[2] != 0 ||
        header[3] != 0) {
        Close();
        return false;
    }
    const std::uint16_t sectionCount = Word(header + 4 + 2);
    m_Characteristics = Word(header + 4 + 18);
    const std::uint16_t optionalSize = Word(header + 4 + 16);
    const std::uint64_t optionalOffset = newHeader + sizeof header;

    // The optional header: its kind, its directory count and, when present, the resource directory.
    std::vector<std::uint8_t> optional;
    try {
        optional.resize(optionalSize);
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    if (optionalSize < 2 || !ReadAt(optionalOffset, optional.data(), optional.size())) {
        Close();
        return false;
    }
    const std::uint16_t magic = Word(optional.data());
    std::size_t countField = 0;
    if (magic == kPe32Magic) {
        countField = 92;
    } else if (magic == kPe32PlusMagic) {
        countField = 108;
    } else {
        Close();
        return false;
    }
    if (optional.size() < countField + 4) {
        Close();
        return false;
    }
    const std::uint32_t directoryCount = Dword(optional.data() + countField);
    const std::size_t directories = countField + 4;
    const std::size_t resourceField = directories + kResourceDirectoryIndex * 8;
    std::uint32_t resourceAddress = 0;
    if (directoryCount > kResourceDirectoryIndex && optional.size() >= resourceField + 8) {
        resourceAddress = Dword(optional.data() + resourceField);
    }

    // The section table follows the optional header.
    const std::uint64_t tableOffset = optionalOffset + optionalSize;
    const std::uint64_t tableSize = static_cast<std::uint64_t>(sectionCount) * kSectionHeaderSize;
    if (tableOffset > m_Size || tableSize > m_Size - tableOffset) {
        Close();
        return false;
    }
    try {
        std::vector<std::uint8_t> table(static_cast<std::size_t>(tableSize));
        if (!ReadAt(tableOffset, table.data(), table.size())) {
            Close();
            return false;
        }
        m_Sections.reserve(sectionCount);
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::uint8_t* entry = table.data() + i * kSectionHeaderSize;
            Section section;
            section.m_VirtualAddress = Dword(entry + 12);
            section.m_RawSize = Dword(entry + 16);
            section.m_RawOffset = Dword(entry + 20);
            m_Sections.push_back(section);
        }
    } catch (const std::bad_alloc&) {
        Close();
        return false;
    }
    m_ResourceAddress = resourceAddress;
    return true;
}

bool kvPeImage::IsImage(const char* path) noexcept {
    kvPeImage image;
    return image.Open(path);
}

// Adds to Open the conditions that reading resources does not need, so a file may pass IsImage and
// fail here.
bool kvPeImage::IsLoadableImage(const char* path) noexcept {
    constexpr std::uint16_t kExecutableImage = 0x0002;
    constexpr std::size_t kMostSections = 96;
    kvPeImage image;
    if (!image.Open(path) || (image.m_Characteristics & kExecutableImage) == 0) return false;
    if (image.m_Sections.empty() || image.m_Sections.size() > kMostSections) return false;
    for (const Section& section : image.m_Sections) {
        // Ordered so that the subtraction cannot go below zero: the offset is known to be within
        // the file before it is taken from the size.
        if (section.m_RawOffset > image.m_Size || section.m_RawSize > image.m_Size - section.m_RawOffset) return false;
    }
    return true;
}

// For a section at address 0x1000 with 0x200 raw bytes at file offset 0x400, in a file of 0x500
// bytes, address 0x1080 starts at 0x480. The section has 0x180 bytes left but the file only 0x80,
// so the result is 0x80.
std::uint64_t kvPeImage::BytesAfter(std::uint32_t address) const noexcept {
    for (const Section& section : m_Sections) {
        if (address < section.m_VirtualAddress) continue;
        const std::uint64_t into = address - section.m_VirtualAddress;
        if (into >= section.m_RawSize) continue;
        // Only what the file really holds of the section's data counts.
        const std::uint64_t start = static_cast<std::uint64_t>(section.m_RawOffset) + into;
        if (start >= m_Size) continue;
        const std::uint64_t inSection = section.m_RawSize - into;
        const std::uint64_t inFile = m_Size - start;
        return inSection < inFile ? inSection : inFile;
    }
    return 0;
}

bool kvPeImage::MapAddress(std::uint32_t address, std::uint64_t count, std::uint64_t& offset) const noexcept {
    for (const Section& section : m_Sections) {
        if (address < section.m_VirtualAddress) continue;
        const std::uint64_t into = address - section.m_VirtualAddress;
        // The whole range must fit into one section; a range running on into the next is not
        // pieced together. The first check keeps the subtraction from wrapping.
        if (into >= section.m_RawSize || count > section.m_RawSize - into) continue;
        offset = static_cast<std::uint64_t>(section.m_RawOffset) + into;
        return true;  // ReadAt checks the file's own end
    }
    return false;
}

bool kvPeImage::ReadResource(std::uint32_t offset, void* buffer, std::size_t count) const noexcept {
    // The sum below is 32-bit; without this check a large offset could wrap to a low address and
    // read unrelated data.
    if (offset > std::numeric_limits<std::uint32_t>::max() - m_ResourceAddress) return false;
    std::uint64_t fileOffset = 0;
    return MapAddress(m_ResourceAddress + offset, count, fileOffset) && ReadAt(fileOffset, buffer, count);
}

// Searches one level of the resource tree. A search by id starts behind the named entries, while
// anyId starts at the first entry and accepts it whatever it is. An entry that cannot be read ends
// the search as a failure, so a false count costs no more steps than there are readable entries.
bool kvPeImage::FindEntry(std::uint32_t dirOffset, std::uint32_t id, bool anyId, std::uint32_t& target) const noexcept {
    std::uint8_t directory[16];
    if (!ReadResource(dirOffset, directory, sizeof directory)) return false;
    // Named entries come first, then those with numeric ids; at most 131070 entries of 8 bytes, each
    // read where it lies.
    const std::uint32_t named = Word(directory + 12);
    const std::uint32_t total = named + Word(directory + 14);
    if (total == 0) return false;
    const std::uint64_t firstEntry = static_cast<std::uint64_t>(dirOffset) + sizeof directory;
    for (std::uint32_t i = anyId ? 0 : named; i < total; ++i) {
        const std::uint64_t at = firstEntry + static_cast<std::uint64_t>(i) * 8;
        // Checked before the cast to 32 bits, which would otherwise cut the offset and read a
        // different entry.
        if (at > std::numeric_limits<std::uint32_t>::max()) return false;
        std::uint8_t entry[8];
        if (!ReadResource(static_cast<std::uint32_t>(at), entry, sizeof entry)) return false;
        const std::uint32_t name = Dword(entry);
        if (anyId || ((name & kHighBit) == 0 && name == id)) {
            target = Dword(entry + 4);
            return true;
        }
    }
    return false;
}

// Steps down the resource tree, then sizes the block by what the file can deliver. The block is
// emptied first, so a failure leaves no data of an earlier call in it.
bool kvPeImage::ReadVersionResource(std::vector<std::uint8_t>& block) const noexcept {
    block.clear();
    if (m_File < 0 || m_ResourceAddress == 0) return false;
    // Three levels: type, name, language. The first two lead to subdirectories, the third to a data
    // entry; the offsets of the levels are relative to the start of the resource directory.
    std::uint32_t typeTarget = 0;
    if (!FindEntry(0, kVersionResourceType, false, typeTarget) || (typeTarget & kHighBit) == 0) return false;
    std::uint32_t nameTarget = 0;
    // The high bit only marks the target as a subdirectory; it is masked off to get the offset
    // itself.
    if (!FindEntry(typeTarget & ~kHighBit, kVersionResourceName, false, nameTarget) || (nameTarget & kHighBit) == 0) {
        return false;
    }
    std::uint32_t languageTarget = 0;
    // Here the high bit must be clear, since a further subdirectory in place of the data entry
    // cannot be read as one.
    if (!FindEntry(nameTarget & ~kHighBit, 0, true, languageTarget) || (languageTarget & kHighBit) != 0) {
        return false;
    }
    std::uint8_t dataEntry[16];
    if (!ReadResource(languageTarget, dataEntry, sizeof dataEntry)) return false;
    // Unlike the offsets of the levels, this is an address within the image, so it goes straight
    // to MapAddress and not through ReadResource.
    const std::uint32_t dataAddress = Dword(dataEntry);
    std::uint64_t count = Dword(dataEntry + 4);
    if (count > kLongestVersionBlock) count = kLongestVersionBlock;
    const std::uint64_t available = BytesAfter(dataAddress);
    // An overlong count is shortened, not refused: a stated 70000 becomes 65535, and with 768
    // bytes available it ends as 768. A caller may thus get less than the entry states.
    if (count > available) count = available;
    if (count == 0) return false;
    std::uint64_t offset = 0;
    if (!MapAddress(dataAddress, count, offset)) return false;
    try {
        block.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The block already has its full size here, so a failed read must empty it again or the caller
    // would see filler bytes.
    if (!ReadAt(offset, block.data(), block.size())) {
        block.clear();
        return false;
    }
    return true;
}
