#pragma once
// A bounded check of a Portable Executable image: the DOS header's "MZ", the "PE\0\0" signature at the
// offset it names, a file header that marks an executable image with one to 96 sections, an optional
// header of the 32-bit or 64-bit kind, and a section table whose raw data all lies inside the file.
// Every offset is checked against the file's size before it is read; nothing of the image is run.

#include <cstdint>
#include <span>

// The check on the file's bytes.
[[nodiscard]] bool kvIsPortableExecutableImage(std::span<const std::uint8_t> image) noexcept;
// The check on a file; false when it cannot be read.
[[nodiscard]] bool kvIsPortableExecutableFile(const char* path) noexcept;
