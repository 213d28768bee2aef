#pragma once
// The launcher's check of a snapshot file: the bytes must be a BMP file laid out exactly as the
// server writes it (supervisor/bitmap_file.h): the file header with its reserved words 0, the 40-byte
// info header without compression, resolution 0 and 0, the colour table that the depth class asks
// for and no important colours, and the pixel rows of that depth class.

#include <cstdint>
#include <string>

struct SBitmapCheck {
    // Empty when the file passed; otherwise what is wrong with it.
    std::string problem;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
};

[[nodiscard]] SBitmapCheck CheckBitmapBytes(const std::string& bytes);
