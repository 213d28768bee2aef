/*
 * Lays out a bitmap in memory as BMP bytes and writes them to a new file. MakeBitmapInfo is the
 * gate: it derives depth, row length and image size, and refuses sizes beyond 32 bits, so the
 * later 32-bit sums in WriteBitmapFile cannot overflow. The headers are written field by field
 * through the Put helpers, which makes the bytes independent of the host's byte order and
 * structure padding.
 */
#include "supervisor/bitmap_file.h"

#include "platform/files.h"
#include "platform/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <limits>

namespace {

constexpr std::uint32_t kNoCompression = 0;

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFFu));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Lowest byte first: 1078 (0x436) becomes 36 04 00 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

void PutSigned32(std::vector<std::uint8_t>& out, std::int32_t value) { Put32(out, static_cast<std::uint32_t>(value)); }

}  // namespace

std::uint32_t BitmapDepthClass(std::uint16_t planes, std::uint16_t bitsPerPixel) {
    // Widened before multiplying, as two 16-bit factors would be promoted to int and could
    // overflow it; 65535 x 65535 still fits 32 unsigned bits.
    const std::uint32_t bits = std::uint32_t{planes} * bitsPerPixel;
    if (bits == 0) return 0;
    if (bits == 1) return 1;
    for (std::uint32_t depth : {4u, 8u, 16u}) {
        if (bits <= depth) return depth;
    }
    // One plane of 15 bits was already rounded up to 16 above; 17 to 24 bits give 24, and
    // everything larger gives 32.
    return bits < 25 ? 24 : 32;
}

std::optional<std::uint32_t> BitmapRowBytes(std::uint32_t depthClass, std::int32_t width) {
    if (width <= 0 || depthClass == 0) return std::nullopt;
    // Rounds up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, plus 31 is 151, masked to
    // 128, so 16 bytes for 15 bytes of pixels. In 64 bits the product cannot overflow.
    const std::uint64_t bits = std::uint64_t{depthClass} * static_cast<std::uint64_t>(width) + 31;
    const std::uint64_t bytes = (bits & ~std::uint64_t{31}) / 8;
    if (bytes > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(bytes);
}

std::optional<SBitmapInfo> MakeBitmapInfo(const SBitmap& bitmap) {
    // Also refuses the negative heights by which the format marks top-down rows.
    if (bitmap.height <= 0) return std::nullopt;
    const std::uint32_t depth = BitmapDepthClass(bitmap.planes, bitmap.bitsPerPixel);
    const std::optional<std::uint32_t> rowBytes = BitmapRowBytes(depth, bitmap.width);
    if (!rowBytes) return std::nullopt;
    const std::uint64_t imageSize = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(bitmap.height);
    // A depth of 4 gives 16 entries and 8 gives 256; 24 and 32 have no table, so a bitmap of that
    // depth carrying any colours is refused.
    const std::uint32_t colours = depth < 24 ? (1u << depth) : 0u;
    if (bitmap.colourTable.size() > colours) return std::nullopt;
    // The whole file's size must fit its 32-bit field too.
    const std::uint64_t fileSize = std::uint64_t{kBitmapFileHeaderSize} + kBitmapInfoHeaderSize +
                                   4 * std::uint64_t{colours} + imageSize;
    if (fileSize > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

    SBitmapInfo info;
    info.header.size = kBitmapInfoHeaderSize;
    info.header.width = bitmap.width;
    info.header.height = bitmap.height;
    info.header.planes = bitmap.planes;
    info.header.bitCount = bitmap.bitsPerPixel;
    info.header.compression = kNoCompression;
    // Loses nothing: the image is smaller than the file size checked above.
    info.header.sizeImage = static_cast<std::uint32_t>(imageSize);
    info.header.xPelsPerMeter = 0;
    info.header.yPelsPerMeter = 0;
    info.header.clrUsed = colours;
    info.header.clrImportant = 0;
    info.colours = bitmap.colourTable;
    // Fills the table to its full length: 2 colours at depth 4 are followed by 14 zero entries.
    // The pixel offset is computed from this length.
    info.colours.resize(colours, 0);
    return info;
}

std::vector<std::uint8_t> BitmapInfoBytes(const SBitmapInfo& info) {
    std::vector<std::uint8_t> out;
    out.reserve(kBitmapInfoHeaderSize + 4 * info.colours.size());
    const SBitmapInfoHeader& h = info.header;
    Put32(out, h.size);
    PutSigned32(out, h.width);
    PutSigned32(out, h.height);
    Put16(out, h.planes);
    Put16(out, h.bitCount);
    Put32(out, h.compression);
    Put32(out, h.sizeImage);
    PutSigned32(out, h.xPelsPerMeter);
    PutSigned32(out, h.yPelsPerMeter);
    Put32(out, h.clrUsed);
    Put32(out, h.clrImportant);
    // RGBQUAD: blue, green, red, reserved 0.
    for (std::uint32_t colour : info.colours) Put32(out, colour & 0x00FFFFFFu);
    return out;
}

bool WriteBitmapFile(const std::string& fileName, const SBitmap& bitmap) {
    if (fileName.empty()) return false;
    const std::optional<SBitmapInfo> info = MakeBitmapInfo(bitmap);
    // All checks come before the open, so a refused bitmap leaves no file. A 5 x 2 bitmap of 24
    // bits needs exactly 32 bytes here.
    if (!info || bitmap.bits.size() != info->header.sizeImage) return false;

    // Where the pixels begin: 54 without a table, 14 + 40 + 4 x 256 = 1078 with 256 colours.
    const std::uint32_t offset = kBitmapFileHeaderSize + kBitmapInfoHeaderSize +
                                 4 * static_cast<std::uint32_t>(info->colours.size());
    std::vector<std::uint8_t> head;
    head.reserve(offset);
    head.push_back('B');
    head.push_back('M');
    Put32(head, offset + info->header.sizeImage);
    Put16(head, 0);
    Put16(head, 0);
    Put32(head, offset);
    const std::vector<std::uint8_t> infoBytes = BitmapInfoBytes(*info);
    head.insert(head.end(), infoBytes.begin(), infoBytes.end());

    // Always a new file: an existing file or a planted link is refused, never written through.
    platform::UniqueFd file(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // Returns ahead of the unlink below: when the open failed because the name was taken, that
    // file belongs to someone else and must stay.
    if (!file) return false;
    // A short write counts as a failure, and the pixels are not tried once the headers have
    // failed.
    bool written = platform::WriteAll(file.get(), head.data(), head.size()) == head.size() &&
                   platform::WriteAll(file.get(), bitmap.bits.data(), bitmap.bits.size()) == bitmap.bits.size();
    // A failed close can be the report of a failed write; the descriptor is gone either way.
    if (::close(file.release()) != 0) written = false;
    if (!written) {
        // The file is ours (created exclusively above): no half bitmap is left behind.
        ::unlink(fileName.c_str());
        return false;
    }
    return true;
}
