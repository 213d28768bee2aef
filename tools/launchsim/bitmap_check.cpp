/*
 * Decodes the header fields from the raw bytes and compares each with a value fixed by the format
 * or derived from earlier fields. The first mismatch ends the check with its problem text, so
 * later steps rely on what earlier ones established. Only a file that passes everything yields its
 * dimensions.
 */
#include "tools/launchsim/bitmap_check.h"

#include "supervisor/bitmap_file.h"

#include <cstddef>
#include <optional>

namespace {

// Reads little-endian whatever the host's byte order. Going through unsigned char keeps a byte
// such as 0xF0 from being sign-extended over the others. There is no bounds check: the caller must
// ensure at + 4 <= b.size().
std::uint32_t U32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

SBitmapCheck Refused(const char* problem) {
    SBitmapCheck check;
    check.problem = problem;
    return check;
}

}  // namespace

SBitmapCheck CheckBitmapBytes(const std::string& b) {
    // Must come first: the header reads below end at byte 54, the two headers' combined size.
    if (b.size() < kBitmapFileHeaderSize + kBitmapInfoHeaderSize) return Refused("shorter than its two headers");
    if (b[0] != 'B' || b[1] != 'M') return Refused("no \"BM\"");
    if (U32(b, 2) != b.size()) return Refused("the total size is not the file's size");
    if (U16(b, 6) != 0 || U16(b, 8) != 0) return Refused("a reserved word of the file header is not 0");
    if (U32(b, 14) != kBitmapInfoHeaderSize) return Refused("the info header's size is not 40");
    // Read as signed, so 0xFFFFFFFF becomes -1 and is refused below; the later widening of height
    // to unsigned needs it positive.
    const auto width = static_cast<std::int32_t>(U32(b, 18));
    const auto height = static_cast<std::int32_t>(U32(b, 22));
    const std::uint16_t planes = U16(b, 26);
    const std::uint16_t bits = U16(b, 28);
    if (width <= 0 || height <= 0) return Refused("the width or height is not positive");
    if (planes != 1) return Refused("the planes are not 1");
    if (bits == 0) return Refused("the bits per pixel are 0");
    if (U32(b, 30) != 0) return Refused("the pixels are compressed");
    if (U32(b, 38) != 0 || U32(b, 42) != 0) return Refused("the resolution is not 0 and 0");
    // The rows and the colour table follow the depth class, not the bit count itself (2 bits per
    // pixel are laid out as 4, with 16 colours).
    const std::uint32_t depth = BitmapDepthClass(planes, bits);
    const std::uint64_t colours = depth < 24 ? (std::uint64_t{1} << depth) : 0;
    if (U32(b, 46) != colours) return Refused("the colours used are not those of the depth class");
    if (U32(b, 50) != 0) return Refused("the important colours are not 0");
    // At depth 4 there are 16 colours of 4 bytes each, giving 14 + 40 + 64 = 118.
    const std::uint64_t offset = kBitmapFileHeaderSize + kBitmapInfoHeaderSize + 4 * colours;
    if (U32(b, 10) != offset) return Refused("the pixel offset is not 14 + 40 + 4 x colours");
    const std::optional<std::uint32_t> rowBytes = BitmapRowBytes(depth, width);
    if (!rowBytes) return Refused("the rows do not fit 32 bits");
    // Multiplied in 64 bits, so an oversized image cannot wrap round to match the 32-bit field.
    const std::uint64_t imageSize = std::uint64_t{*rowBytes} * static_cast<std::uint64_t>(height);
    if (U32(b, 34) != imageSize) return Refused("the image size does not match width, height and depth class");
    // The size comparison comes first because the unsigned subtraction would wrap if the file
    // ended before the offset.
    if (b.size() < offset || b.size() - offset != imageSize) {
        return Refused("the file does not hold exactly the image's pixel bytes");
    }
    SBitmapCheck check;
    check.width = width;
    check.height = height;
    check.bitsPerPixel = bits;
    return check;
}
