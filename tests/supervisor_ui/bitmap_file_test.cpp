// The BMP writer: its headers byte for byte at every depth, read back by Qt's own BMP reader, and the
// file's exclusive creation.

#include "supervisor/bitmap_file.h"
#include "supervisor/ui/window_snapshot.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads the file raw, without any text conversion. A file that cannot be opened gives an empty
// vector instead of an error, so the callers check the size or the contents.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Each byte is widened to 32 unsigned bits before its shift, so a high byte of 0x80 or more
    // does not run into the sign bit of an int. at() throws past the end, which fails the test
    // instead of reading outside the vector.
    return std::uint32_t{bytes.at(at)} | std::uint32_t{bytes.at(at + 1)} << 8 | std::uint32_t{bytes.at(at + 2)} << 16 |
           std::uint32_t{bytes.at(at + 3)} << 24;
}
std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

// Odd sizes, so that every depth pads its rows.
constexpr int kWidth = 13;
constexpr int kHeight = 5;

// A picture of the format with pseudo-random pixels (the same on every run).
QImage Picture(QImage::Format format, int colours) {
    // The standard fixes the sequence of mt19937 for a given seed. The tests compare the file only
    // with the picture it was made from, never with stored pixel values.
    std::mt19937 random(1234);
    QImage image(kWidth, kHeight, format);
    if (colours > 0) {
        QList<QRgb> table;
        // Green is the index itself, so no two entries are alike and a pixel stored with the wrong
        // index decodes to a different colour.
        for (int i = 0; i < colours; ++i) table.append(qRgb(static_cast<int>(random() % 256), i, 255 - i));
        // The table has to be set before the pixels, because setPixel on an indexed picture
        // accepts only indexes that the table has.
        image.setColorTable(table);
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (colours > 0) {
                // On an indexed picture setPixel takes a table index, not a colour; the remainder
                // keeps it below the number of colours.
                image.setPixel(x, y, static_cast<uint>(random() % static_cast<unsigned>(colours)));
            } else {
                image.setPixel(x, y, qRgb(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                                          static_cast<int>(random() % 256)));
            }
        }
    }
    return image;
}

struct SDepthCase {
    std::uint16_t bitsPerPixel;
    QImage::Format format;
    int colours;               // of the picture's colour table
    // At 4 bits, for example, 52 + 31 = 83, which becomes 64 once the low five bits are cleared,
    // and 64 / 8 gives rows of 8 bytes.
    std::uint32_t rowBytes;    // ((bits x 13 + 31) with the low five bits cleared) / 8
    std::uint32_t tableSize;   // colour-table entries in the file: 2^depth below 24 bits
    // Format_RGB16 holds 6 bits of green, so both pictures are brought down to 5 before they are
    // compared; otherwise the lost bit would count as a difference.
    QImage::Format comparedIn; // the colours the file keeps: 5 bits each at 16 bits per pixel
};

// The 4-bit and 8-bit pictures use fewer colours than their depth offers (11 of 16, 200 of 256),
// so the zero filling of the file's table is tested too. The 4-bit picture starts as one byte per
// pixel, so its pixels must be packed in pairs.
const SDepthCase kDepthCases[] = {
    {1, QImage::Format_Mono, 2, 4, 2, QImage::Format_RGB32},
    {4, QImage::Format_Indexed8, 11, 8, 16, QImage::Format_RGB32},
    {8, QImage::Format_Indexed8, 200, 16, 256, QImage::Format_RGB32},
    {16, QImage::Format_RGB16, 0, 28, 65536, QImage::Format_RGB555},  // 2^16 entries, all zero
    {24, QImage::Format_RGB888, 0, 40, 0, QImage::Format_RGB32},
    {32, QImage::Format_ARGB32, 0, 52, 0, QImage::Format_RGB32},
};

class BitmapDepthTest : public ::testing::TestWithParam<SDepthCase> {
protected:
    TempFolder m_folder;
};

}  // namespace

// Checks the file in two ways: field by field at fixed offsets, which also covers fields a reader
// may ignore, and then through Qt's decoder, which shows that rows, table and pixels fit together.
TEST_P(BitmapDepthTest, HeadersSizesAndPixelsAreWhatQtsBmpReaderReadsBack) {
    const SDepthCase& c = GetParam();
    const QImage picture = Picture(c.format, c.colours);
    const std::optional<SBitmap> bitmap = BitmapFromImage(picture, c.bitsPerPixel);
    ASSERT_TRUE(bitmap.has_value());
    EXPECT_EQ(bitmap->bits.size(), c.rowBytes * kHeight);

    const std::string path = m_folder / "picture.tmp";
    ASSERT_TRUE(WriteBitmapFile(path, *bitmap));
    const std::vector<std::uint8_t> bytes = FileBytes(path);
    // 14 bytes of file header, 40 of info header and 4 for each table entry. At 8 bits that is 54
    // + 1024 = 1078, and with 16 x 5 = 80 bytes of rows the file has 1158 bytes.
    const std::uint32_t offset = 14 + 40 + 4 * c.tableSize;
    const std::uint32_t imageSize = c.rowBytes * kHeight;
    // This must stop the test when it fails, since the checks below index the vector without a
    // bounds check.
    ASSERT_EQ(bytes.size(), offset + imageSize);

    // File header.
    EXPECT_EQ(bytes[0], 'B');
    EXPECT_EQ(bytes[1], 'M');
    EXPECT_EQ(Le32(bytes, 2), offset + imageSize);
    EXPECT_EQ(Le16(bytes, 6), 0);
    EXPECT_EQ(Le16(bytes, 8), 0);
    EXPECT_EQ(Le32(bytes, 10), offset);
    // Info header.
    EXPECT_EQ(Le32(bytes, 14), 40u);
    EXPECT_EQ(Le32(bytes, 18), static_cast<std::uint32_t>(kWidth));
    // A positive height tells a BMP reader that the bottom row comes first, so the sign has to
    // agree with the order in which the rows are stored.
    EXPECT_EQ(Le32(bytes, 22), static_cast<std::uint32_t>(kHeight));
    EXPECT_EQ(Le16(bytes, 26), 1);
    EXPECT_EQ(Le16(bytes, 28), c.bitsPerPixel);
    // Compression 0: the rows are plain, uncompressed pixels.
    EXPECT_EQ(Le32(bytes, 30), 0u);
    EXPECT_EQ(Le32(bytes, 34), imageSize);
    EXPECT_EQ(Le32(bytes, 38), 0u);
    EXPECT_EQ(Le32(bytes, 42), 0u);
    EXPECT_EQ(Le32(bytes, 46), c.tableSize);
    EXPECT_EQ(Le32(bytes, 50), 0u);
    // Colour table: blue, green, red, 0; entries the picture does not use are zero.
    for (std::uint32_t i = 0; i < c.tableSize; ++i) {
        const std::uint32_t entry = Le32(bytes, 54 + 4 * i);
        // colorCount() is 0 for a picture without a colour table, so at 16 bits all 65536 entries
        // take the zero branch. The mask removes the alpha byte of the QRgb, whose place in the
        // file is the zero byte.
        if (i < static_cast<std::uint32_t>(picture.colorCount())) {
            EXPECT_EQ(entry, picture.color(static_cast<int>(i)) & 0x00FFFFFFu) << i;
        } else {
            EXPECT_EQ(entry, 0u) << i;
        }
    }
    // Padding after the last pixel of each row is zero.
    const std::uint32_t usedBits = c.bitsPerPixel * kWidth;
    for (int row = 0; row < kHeight; ++row) {
        // Starts at the first byte that holds no pixel bits: at 4 bits (52 + 7) / 8 = 7, so byte 7
        // of 8 is checked. Spare bits inside the last used byte are not looked at, and at 32 bits
        // the loop has nothing to do because 52 bytes are used of 52.
        for (std::uint32_t b = (usedBits + 7) / 8; b < c.rowBytes; ++b) {
            EXPECT_EQ(bytes[offset + row * c.rowBytes + b], 0) << "row " << row << " byte " << b;
        }
    }

    // The format is named because the file's .tmp ending says nothing about its contents.
    const QImage decoded(QString::fromStdString(path), "BMP");
    ASSERT_FALSE(decoded.isNull());
    EXPECT_EQ(decoded.size(), picture.size());
    // Pictures of different formats do not compare equal, and the reader may choose another format
    // than the source had, so both are converted first.
    EXPECT_EQ(decoded.convertToFormat(c.comparedIn), picture.convertToFormat(c.comparedIn));
}

// The depth serves as the name of each case, as in "4Bits". Names must be unique within the suite,
// so a second case of the same depth would need another naming rule.
INSTANTIATE_TEST_SUITE_P(EveryDepth, BitmapDepthTest, ::testing::ValuesIn(kDepthCases),
                         [](const auto& depth) { return std::to_string(depth.param.bitsPerPixel) + "Bits"; });

TEST(BitmapFileTest, ThirtyTwoBitRowsAreBottomUpBlueGreenRedAndAZeroByte) {
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(qRgb(0x11, 0x22, 0x33));
    // QImage counts y from the top, so y = 1 is the lower of the two rows and its pixel must open
    // the stored bytes.
    picture.setPixel(0, 1, qRgb(0xA1, 0xB2, 0xC3));  // the bottom row's first pixel
    const std::optional<SBitmap> bitmap = BitmapFromImage(picture, 32);
    ASSERT_TRUE(bitmap.has_value());
    const std::vector<std::uint8_t> expected = {0xC3, 0xB2, 0xA1, 0, 0x33, 0x22, 0x11, 0, 0x33, 0x22, 0x11, 0,
                                                0x33, 0x22, 0x11, 0, 0x33, 0x22, 0x11, 0, 0x33, 0x22, 0x11, 0};
    EXPECT_EQ(bitmap->bits, expected);
}

// The product decides, not the bits alone: 3 x 8 = 24 stays 24, while 1 x 9 = 9 goes up to 16. A
// product of zero gives 0.
TEST(BitmapFileTest, DepthClassRoundsPlanesTimesBitsUpToAStoredDepth) {
    const struct {
        std::uint16_t planes, bits;
        std::uint32_t depth;
    } cases[] = {{1, 1, 1},  {1, 2, 4},   {2, 1, 4},   {1, 4, 4},   {1, 5, 8},   {1, 8, 8},  {1, 9, 16},
                 {1, 16, 16}, {1, 17, 24}, {3, 8, 24}, {1, 24, 24}, {1, 25, 32}, {1, 32, 32}, {0, 8, 0},
                 {1, 0, 0}};
    for (const auto& c : cases) EXPECT_EQ(BitmapDepthClass(c.planes, c.bits), c.depth) << c.planes << "x" << c.bits;
}

TEST(BitmapFileTest, InfoHeaderHasRoomForTheColourTableOfItsDepthClass) {
    SBitmap bitmap;
    bitmap.width = 7;
    bitmap.height = 3;
    bitmap.bitsPerPixel = 2;  // stored at depth 4: 16 colours, rows of 4 bytes
    bitmap.colourTable = {0x102030u, 0x405060u};
    const std::optional<SBitmapInfo> info = MakeBitmapInfo(bitmap);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->header.bitCount, 2);
    // Rows follow the stored depth, not the given 2 bits: 7 x 4 = 28 bits round up to 32, or 4
    // bytes, and three rows make 12.
    EXPECT_EQ(info->header.sizeImage, 12u);
    EXPECT_EQ(info->header.clrUsed, 16u);
    ASSERT_EQ(info->colours.size(), 16u);
    EXPECT_EQ(info->colours[1], 0x405060u);
    EXPECT_EQ(info->colours[2], 0u);
    const std::vector<std::uint8_t> bytes = BitmapInfoBytes(*info);
    ASSERT_EQ(bytes.size(), 40u + 64u);
    EXPECT_EQ(Le32(bytes, 40), 0x102030u);
}

TEST(BitmapFileTest, InfoHeaderIsRefusedForNoSizeNoDepthTooManyColoursOrSizesBeyondTheFile) {
    // The pixel rows stay empty, since MakeBitmapInfo decides from the sizes and the table alone,
    // as the accepted case at the end shows.
    const auto with = [](std::int32_t width, std::int32_t height, std::uint16_t planes, std::uint16_t bits,
                         std::size_t colours) {
        SBitmap bitmap;
        bitmap.width = width;
        bitmap.height = height;
        bitmap.planes = planes;
        bitmap.bitsPerPixel = bits;
        bitmap.colourTable.assign(colours, 0);
        return bitmap;
    };
    const std::int32_t most = std::numeric_limits<std::int32_t>::max();
    // Two refusals come from arithmetic: a row of 2147483647 pixels at 32 bits needs about 8.6
    // thousand million bytes, and 70000 x 70000 x 4 is 19.6 thousand million, both beyond a 32-bit
    // field.
    const SBitmap refused[] = {
        with(0, 5, 1, 32, 0),      with(5, 0, 1, 32, 0),       with(-5, 5, 1, 32, 0),   with(5, -5, 1, 32, 0),
        with(5, 5, 0, 32, 0),      with(5, 5, 1, 0, 0),        with(5, 5, 1, 1, 3),     with(5, 5, 1, 8, 257),
        with(5, 5, 1, 24, 1),      with(most, 1, 1, 32, 0),    with(70000, 70000, 1, 32, 0),
    };
    for (const SBitmap& bitmap : refused) {
        EXPECT_FALSE(MakeBitmapInfo(bitmap).has_value())
            << bitmap.width << "x" << bitmap.height << " " << bitmap.planes << "x" << bitmap.bitsPerPixel;
    }
    // The largest rows that still fit the file's fields are accepted.
    EXPECT_TRUE(MakeBitmapInfo(with(most, 1, 1, 1, 2)).has_value());
}

class BitmapWriteTest : public ::testing::Test {
protected:
    static SBitmap Small() {
        QImage picture(5, 3, QImage::Format_RGB32);
        picture.fill(qRgb(1, 2, 3));
        // The result is used without a check, so the format and the depth here must stay a pair
        // that BitmapFromImage accepts.
        return *BitmapFromImage(picture, 32);
    }
    TempFolder m_folder;
};

TEST_F(BitmapWriteTest, FileIsNewWithModeSixHundredAndAnExistingFileIsLeftAlone) {
    const std::string path = m_folder / "snapshot.tmp";
    ASSERT_TRUE(WriteBitmapFile(path, Small()));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    { std::ofstream(path, std::ios::binary | std::ios::trunc) << "earlier"; }
    // The file now holds text instead of a bitmap, so a writer that truncated or replaced it would
    // be noticed below.
    EXPECT_FALSE(WriteBitmapFile(path, Small()));
    const std::vector<std::uint8_t> kept = FileBytes(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier");
}

// Exclusive creation under POSIX refuses a name that is a symbolic link, wherever the link points.
// Both kinds are tried: one whose target is missing and would be created, and one whose target
// would be overwritten.
TEST_F(BitmapWriteTest, APlantedLinkIsNeverWrittenThrough) {
    const std::string target = m_folder / "target";
    const std::string dangling = m_folder / "dangling.tmp";
    const std::string existing = m_folder / "existing.tmp";
    ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
    { std::ofstream(target + "2", std::ios::binary) << "keep"; }
    ASSERT_EQ(::symlink((target + "2").c_str(), existing.c_str()), 0);

    EXPECT_FALSE(WriteBitmapFile(dangling, Small()));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(WriteBitmapFile(existing, Small()));
    const std::vector<std::uint8_t> kept = FileBytes(target + "2");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

TEST_F(BitmapWriteTest, ABitmapWhoseRowsAreNotTheImageSizeWritesNoFile) {
    SBitmap bitmap = Small();
    // Leaves 59 bytes where 5 x 3 pixels at 32 bits need 60.
    bitmap.bits.pop_back();
    const std::string path = m_folder / "short.tmp";
    EXPECT_FALSE(WriteBitmapFile(path, bitmap));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(WriteBitmapFile("", Small()));
}

TEST_F(BitmapWriteTest, AWriteThatFailsHalfWayLeavesNoFile) {
    // The process may write files of at most 100 bytes for the length of the write; the bitmap needs
    // 54 + 4000 bytes, so the header goes out and the rows fail.
    QImage picture(50, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const SBitmap bitmap = *BitmapFromImage(picture, 32);
    const std::string path = m_folder / "full.tmp";

    struct sigaction ignore {}, previous {};
    // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
    // limit returns an error that the writer can handle.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    // Only the soft limit is lowered; the hard limit stays, so the process may raise the soft one
    // again afterwards.
    limit.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    // The result is kept and checked only after the limit and the signal handler are restored,
    // because a failing ASSERT here would return and leave the whole test process restricted.
    const bool written = WriteBitmapFile(path, bitmap);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);

    EXPECT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(BitmapFromImageTest, OnlyTheFormatsOfEachDepthAreTaken) {
    const QImage rgb(4, 4, QImage::Format_RGB32);
    QImage manyColours(4, 4, QImage::Format_Indexed8);
    manyColours.setColorCount(17);
    // Every pixel uses index 16, the first that 4 bits cannot hold.
    manyColours.fill(16);
    const struct {
        const char* name;
        QImage image;
        std::uint16_t bits;
    } refused[] = {
        {"null picture", QImage(), 32},
        {"RGB32 as 24 bits", rgb, 24},
        {"RGB32 as 8 bits", rgb, 8},
        {"RGB32 as 1 bit", rgb, 1},
        {"17 colours as 4 bits", manyColours, 4},
        {"no such depth", rgb, 12},
    };
    for (const auto& c : refused) EXPECT_FALSE(BitmapFromImage(c.image, c.bits).has_value()) << c.name;
    // The same picture passes at 8 bits, so its refusal above is due to the number of colours.
    EXPECT_TRUE(BitmapFromImage(manyColours, 8).has_value());
}
