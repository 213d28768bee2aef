#pragma once
// Device-independent bitmaps and the BMP file they are stored in. The standard library only (and the
// POSIX file calls): the windows' snapshots are turned into an SBitmap by the user-interface piece,
// this part lays out and writes the file byte for byte, little-endian.
//
// File: a 14-byte file header ("BM", total size, two reserved words 0, offset of the pixel data), the
// 40-byte info header, the colour table (4 bytes an entry: blue, green, red, 0) and the pixel rows,
// bottom-up, each padded to a multiple of 4 bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A bitmap as the file stores it.
struct SBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitsPerPixel = 0;
    // Colour table entries as 0x00RRGGBB; at most as many as the depth class has colours, the rest of
    // the table is written as zero entries.
    std::vector<std::uint32_t> colourTable;
    // The pixel rows, bottom row first, each BitmapRowBytes long: BitmapImageSize bytes in all.
    std::vector<std::uint8_t> bits;
};

// The 40-byte info header's fields, in file order.
struct SBitmapInfoHeader {
    std::uint32_t size = 40;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 0;
    std::uint16_t bitCount = 0;
    std::uint32_t compression = 0;  // BI_RGB: no compression
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

// The info header with its colour table (clrUsed entries).
struct SBitmapInfo {
    SBitmapInfoHeader header;
    std::vector<std::uint32_t> colours;
};

inline constexpr std::uint32_t kBitmapFileHeaderSize = 14;
inline constexpr std::uint32_t kBitmapInfoHeaderSize = 40;

// The depth the rows are laid out in: 1 when planes x bits per pixel is 1, else the first of 4, 8 and
// 16 that is not smaller, else 24 when below 25, else 32. 0 for a bitmap without planes or bits.
[[nodiscard]] std::uint32_t BitmapDepthClass(std::uint16_t planes, std::uint16_t bitsPerPixel);
// The bytes of one row at the depth class, padded to 4 bytes; nothing when it does not fit 32 bits.
[[nodiscard]] std::optional<std::uint32_t> BitmapRowBytes(std::uint32_t depthClass, std::int32_t width);

// The info header with room for the colour table (filled from the bitmap's table, zero entries after
// it). Nothing for a bitmap without width, height, planes or bits, with more colours than its depth
// class has, or whose sizes do not fit the file's 32-bit fields.
[[nodiscard]] std::optional<SBitmapInfo> MakeBitmapInfo(const SBitmap& bitmap);

// The info header and its colour table as the file holds them.
[[nodiscard]] std::vector<std::uint8_t> BitmapInfoBytes(const SBitmapInfo& info);

// Writes the bitmap as a new BMP file: created exclusively (never over an existing file or through a
// link) with mode 0600, written whole. False on any failure (also when the bitmap's rows are not
// exactly the image size), and then a file it created is removed again.
[[nodiscard]] bool WriteBitmapFile(const std::string& fileName, const SBitmap& bitmap);
