#include "tools/screens/screens.h"

#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
#include <QSet>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The distinct colours of the picture inside its border, below its top quarter (where the caption
// is): a window that rendered nothing leaves one flat colour there.
int ColoursBelowCaption(const QImage& picture) {
    QSet<QRgb> colours;
    for (int y = picture.height() / 4; y < picture.height() - 2; ++y) {
        for (int x = 2; x < picture.width() - 2; ++x) colours.insert(picture.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

}  // namespace

TEST(Screens, RendersEveryWindowIntoAPictureWithContent) {
    TempFolder output;
    const std::filesystem::path before = std::filesystem::current_path();
    std::string error;
    ASSERT_TRUE(screens::RenderScreens(output.Path(), error)) << error;
    EXPECT_EQ(std::filesystem::current_path(), before) << "the current folder is put back";

    for (const char* name : screens::kScreenFiles) {
        SCOPED_TRACE(name);
        const QString path = QString::fromStdString(output / name);
        ASSERT_TRUE(std::filesystem::is_regular_file(output / name));
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), "png");
        const QImage picture = reader.read();
        ASSERT_FALSE(picture.isNull()) << reader.errorString().toStdString();
        // Each window is a few hundred pixels wide and high on the offscreen platform.
        EXPECT_GE(picture.width(), 200);
        EXPECT_LE(picture.width(), 2000);
        EXPECT_GE(picture.height(), 100);
        EXPECT_LE(picture.height(), 1500);
        // Text, frames and controls give many shades; a blank render gives one.
        EXPECT_GE(ColoursBelowCaption(picture), 8);
    }
}

TEST(Screens, AFolderThatCannotBeMadeIsReported) {
    TempFolder place;
    std::ofstream(place / "file") << "not a folder";
    std::string error;
    EXPECT_FALSE(screens::RenderScreens(place / "file/screens", error));
    EXPECT_NE(error.find("file/screens"), std::string::npos) << error;
}
