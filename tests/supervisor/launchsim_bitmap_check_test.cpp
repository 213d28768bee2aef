// The launcher simulator's check of a snapshot file: every file the server writes passes, at every
// depth class, and a file that deviates from that layout in any one field is refused.

#include "supervisor/bitmap_file.h"
#include "tests/support/temp_folder.h"
#include "tools/launchsim/bitmap_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace {

constexpr std::int32_t kWidth = 13;
constexpr std::int32_t kHeight = 3;

void Set16(std::string& b, std::size_t at, std::uint16_t value) {
    b[at] = static_cast<char>(value & 0xFF);
    b[at + 1] = static_cast<char>(value >> 8);
}
void Set32(std::string& b, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}
std::uint32_t Get32(const std::string& b, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
    return value;
}

// The file the server writes for a bitmap of that bit count, as bytes.
std::string WrittenFile(std::uint16_t bitsPerPixel) {
    SBitmap bitmap;
    bitmap.width = kWidth;
    bitmap.height = kHeight;
    bitmap.bitsPerPixel = bitsPerPixel;
    const std::optional<SBitmapInfo> info = MakeBitmapInfo(bitmap);
    if (!info) return {};
    bitmap.bits.assign(info->header.sizeImage, 0x5A);
    const TempFolder folder;
    const std::string path = folder / "snapshot.tmp";
    if (!WriteBitmapFile(path, bitmap)) return {};
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Puts `count` bytes more (or fewer) between the headers and the pixels, and moves the offset and the
// total size with them, so that only the colour table's size changes.
void ResizeColourTable(std::string& b, long count) {
    const std::uint32_t offset = Get32(b, 10);
    if (count >= 0) {
        b.insert(offset, static_cast<std::size_t>(count), '\0');
    } else {
        b.erase(offset + static_cast<std::uint32_t>(count), static_cast<std::size_t>(-count));
    }
    Set32(b, 10, static_cast<std::uint32_t>(offset + count));
    Set32(b, 2, static_cast<std::uint32_t>(b.size()));
}

// Lays the pixels out in rows of `rowBytes` and says so in the image size and the total size.
void ResizeRows(std::string& b, std::uint32_t rowBytes) {
    b.resize(Get32(b, 10) + std::size_t{rowBytes} * kHeight, '\0');
    Set32(b, 34, rowBytes * kHeight);
    Set32(b, 2, static_cast<std::uint32_t>(b.size()));
}

}  // namespace

TEST(LaunchsimBitmapCheck, EveryFileTheServerWritesPasses) {
    // 2 bits are laid out in the 4-bit class and 12 in the 16-bit class, with their colour tables.
    for (const std::uint16_t bits : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{4}, std::uint16_t{8}, std::uint16_t{12},
                                     std::uint16_t{16}, std::uint16_t{24}, std::uint16_t{32}}) {
        const std::string file = WrittenFile(bits);
        ASSERT_FALSE(file.empty()) << bits;
        const SBitmapCheck check = CheckBitmapBytes(file);
        EXPECT_EQ(check.problem, "") << bits << " bits per pixel";
        EXPECT_EQ(check.width, kWidth);
        EXPECT_EQ(check.height, kHeight);
        EXPECT_EQ(check.bitsPerPixel, bits);
    }
}

TEST(LaunchsimBitmapCheck, AFileThatDeviatesInAnyOneFieldIsRefused) {
    struct SDeviation {
        const char* name;
        std::uint16_t bits;
        std::function<void(std::string&)> change;
    };
    const SDeviation deviations[] = {
        {"first reserved word", 8, [](std::string& b) { Set16(b, 6, 1); }},
        {"second reserved word", 8, [](std::string& b) { Set16(b, 8, 1); }},
        {"horizontal resolution", 24, [](std::string& b) { Set32(b, 38, 2835); }},
        {"vertical resolution", 24, [](std::string& b) { Set32(b, 42, 2835); }},
        {"important colours", 8, [](std::string& b) { Set32(b, 50, 1); }},
        // A table that the colours-used field, the offset and the size all agree on, but that is not
        // the depth class's: 16 instead of 256 entries, and one where 24 bits have none.
        {"colours used below the depth class's", 8,
         [](std::string& b) {
             Set32(b, 46, 16);
             ResizeColourTable(b, -4 * 240);
         }},
        {"colours used with 24 bits", 24,
         [](std::string& b) {
             Set32(b, 46, 1);
             ResizeColourTable(b, 4);
         }},
        // 2 bits per pixel in rows of 2 bits a pixel (4 bytes for 13 pixels) instead of the 4-bit
        // class's rows (8 bytes), with the image size to match.
        {"rows of the bit count instead of the depth class", 2, [](std::string& b) { ResizeRows(b, 4); }},
        {"image size", 24, [](std::string& b) { Set32(b, 34, Get32(b, 34) + 4); }},
        {"pixel offset", 8, [](std::string& b) { Set32(b, 10, Get32(b, 10) - 4); }},
        {"compression", 24, [](std::string& b) { Set32(b, 30, 1); }},
        {"total size", 24, [](std::string& b) { Set32(b, 2, Get32(b, 2) + 1); }},
    };
    for (const SDeviation& deviation : deviations) {
        std::string file = WrittenFile(deviation.bits);
        ASSERT_FALSE(file.empty()) << deviation.name;
        ASSERT_EQ(CheckBitmapBytes(file).problem, "") << deviation.name << ": the file before the change";
        deviation.change(file);
        EXPECT_NE(CheckBitmapBytes(file).problem, "") << deviation.name;
    }
}
