/*
 * Decides whether a buffer or a file has the structure of an executable PE image, with one check,
 * CheckImage, behind both public functions. The buffer function passes the span's own length as
 * the file size. The file function reads only the head of the file, up to a fixed limit, and
 * passes the real size from fstat beside it. So the headers must lie in the bytes at hand, while
 * the sections' data need only lie within the file. Running out of memory counts as a failed
 * check.
 */
#include "kvlib/kv_pe_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

namespace {

constexpr std::uint64_t kDosHeaderSize = 64;
constexpr std::uint64_t kFileHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr unsigned kMaxSections = 96;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kMagic32 = 0x10B;
constexpr std::uint16_t kMagic64 = 0x20B;
// Headers are looked for in the first 16 MiB only; the sections' raw data is checked against the size.
constexpr std::uint64_t kMaxHeaderBytes = 16ULL << 20;

// Little-endian reads at an offset whose bounds the caller checked.
std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}
std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::uint64_t at) {
    return static_cast<std::uint32_t>(Read16(bytes, at)) | (static_cast<std::uint32_t>(Read16(bytes, at + 2)) << 16);
}

// Owns a file descriptor.
class FileHandle {
public:
    explicit FileHandle(int fd) : m_Fd(fd) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (m_Fd >= 0) (void)::close(m_Fd);
    }
    int Get() const { return m_Fd; }

private:
    int m_Fd;
};

}  // namespace

namespace {

// The check on the first bytes of a file of fileSize bytes.
bool CheckImage(std::span<const std::uint8_t> image, std::uint64_t fileSize) {
    // Two limits apply below: size bounds whatever is read here, while fileSize bounds the
    // sections' raw data, which is compared but not read.
    const std::uint64_t size = image.size();
    if (size < kDosHeaderSize || image[0] != 'M' || image[1] != 'Z') return false;
    const std::uint64_t peOffset = Read32(image, 0x3C);
    // The sums are 64-bit and the fields at most 32 bits wide, so even an offset of 0xFFFFFFFF
    // cannot wrap round and pass the comparison.
    const std::uint64_t fileHeader = peOffset + 4;
    if (fileHeader + kFileHeaderSize > size) return false;
    if (image[peOffset] != 'P' || image[peOffset + 1] != 'E' || image[peOffset + 2] != 0 || image[peOffset + 3] != 0) {
        return false;
    }
    const unsigned sections = Read16(image, fileHeader + 2);
    const std::uint64_t optionalSize = Read16(image, fileHeader + 16);
    const std::uint16_t characteristics = Read16(image, fileHeader + 18);
    if (sections == 0 || sections > kMaxSections || (characteristics & kExecutableImage) == 0) return false;
    const std::uint64_t optionalHeader = fileHeader + kFileHeaderSize;
    if (optionalSize < 2 || optionalHeader + optionalSize > size) return false;
    const std::uint16_t magic = Read16(image, optionalHeader);
    if (magic != kMagic32 && magic != kMagic64) return false;
    // With peOffset 0x80 and optionalSize 0xE0, fileHeader is 0x84, optionalHeader 0x98 and table
    // 0x178; three sections then need 0x178 + 120 = 0x1F0 bytes.
    const std::uint64_t table = optionalHeader + optionalSize;
    if (table + sections * kSectionHeaderSize > size) return false;
    for (unsigned i = 0; i < sections; ++i) {
        const std::uint64_t header = table + i * kSectionHeaderSize;
        const std::uint64_t rawSize = Read32(image, header + 16);
        const std::uint64_t rawOffset = Read32(image, header + 20);
        // A section without raw data takes no bytes of the file, so its offset is not judged.
        if (rawSize != 0 && rawOffset + rawSize > fileSize) return false;
    }
    return true;
}

}  // namespace

bool kvIsPortableExecutableImage(std::span<const std::uint8_t> image) noexcept {
    return CheckImage(image, image.size());
}

bool kvIsPortableExecutableFile(const char* path) noexcept {
    const FileHandle file(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) return false;
    struct stat data {};
    if (::fstat(file.Get(), &data) != 0 || !S_ISREG(data.st_mode)) return false;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(data.st_size);
    const std::uint64_t wanted = fileSize < kMaxHeaderBytes ? fileSize : kMaxHeaderBytes;
    // An exception leaving this noexcept function would end the program, so the allocation failure
    // is caught here.
    try {
        std::vector<std::uint8_t> head(wanted);
        std::uint64_t have = 0;
        while (have < wanted) {
            // pread may deliver less than asked, hence the loop; 0 means that the file ended
            // earlier than fstat said.
            const ssize_t got = ::pread(file.Get(), head.data() + have, wanted - have, static_cast<off_t>(have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += static_cast<std::uint64_t>(got);
        }
        // Without this cut, the zeros that filled the buffer would be judged as bytes of the file.
        head.resize(have);
        return CheckImage(head, fileSize);
    } catch (const std::bad_alloc&) {
        return false;
    }
}
