#pragma once
// Internal to the library: a reader of Windows executable images (the Portable Executable format of
// ".exe" and ".dll" files) that parses the file itself, for the version-information reader and the
// file-system functions' image check.
//
// Every offset and length taken from the file is checked against the file's size and against the
// structure that holds it before anything is read, with no arithmetic that can overflow; every loop
// is bounded by a count read from the file and by the bytes that are really there. Only regular files
// are opened (a FIFO or a device is never waited on or read). The reader holds its file open from
// Open to its destruction; one object is used by one thread at a time.
//
// What counts as an image: the "MZ" header with a new-header offset inside the file, the signature
// "PE\0\0", a whole file header, an optional header of the PE32 (0x10B) or PE32+ (0x20B) kind long
// enough to hold its directory count, and a section table inside the file.

#include <cstddef>
#include <cstdint>
#include <vector>

class kvPeImage {
public:
    kvPeImage() = default;
    ~kvPeImage();
    kvPeImage(const kvPeImage&) = delete;
    kvPeImage& operator=(const kvPeImage&) = delete;

    // Opens the file and checks its headers; false when it cannot be opened or is no image. A second
    // Open closes the first file.
    [[nodiscard]] bool Open(const char* path) noexcept;

    // The bytes of the image's version resource (type 16, name 1, its first language) into block, at
    // most 65535 bytes (the longest block its 16-bit length can describe) and never more than the
    // section holding it has in the file. False, with block emptied, when the image has no resource
    // directory, no such resource, a directory or entry that lies outside the file, or when no memory
    // can be had.
    [[nodiscard]] bool ReadVersionResource(std::vector<std::uint8_t>& block) const noexcept;

    // True when path names a regular file that Open accepts.
    [[nodiscard]] static bool IsImage(const char* path) noexcept;
    // True when the file is an image that a loader would take: Open accepts it, its file header marks an
    // executable image, it has 1 to 96 sections, and every section's raw data lies inside the file.
    [[nodiscard]] static bool IsLoadableImage(const char* path) noexcept;

private:
    struct Section {
        std::uint32_t m_VirtualAddress = 0;
        std::uint32_t m_RawSize = 0;
        std::uint32_t m_RawOffset = 0;
    };

    void Close() noexcept;
    // Exactly count bytes at the file offset; false past the end of the file or on a read failure.
    [[nodiscard]] bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const noexcept;
    // The file offset of count bytes at the relative virtual address; false unless all of them lie in
    // one section's data in the file.
    [[nodiscard]] bool MapAddress(std::uint32_t address, std::uint64_t count, std::uint64_t& offset) const noexcept;
    // The bytes of the section's data that follow the address (0 when it lies in no section's data).
    [[nodiscard]] std::uint64_t BytesAfter(std::uint32_t address) const noexcept;
    // count bytes at offset inside the resource directory.
    [[nodiscard]] bool ReadResource(std::uint32_t offset, void* buffer, std::size_t count) const noexcept;
    // In the resource directory at dirOffset: the entry with the numeric id (or, with anyId, the first
    // entry of all), its offset field into target; false when there is none.
    [[nodiscard]] bool FindEntry(std::uint32_t dirOffset, std::uint32_t id, bool anyId,
                                 std::uint32_t& target) const noexcept;

    int m_File = -1;
    std::uint64_t m_Size = 0;
    std::uint16_t m_Characteristics = 0;
    std::vector<Section> m_Sections;
    std::uint32_t m_ResourceAddress = 0;  // 0: no resource directory
};
