// Writes the program's own icon, as the windows and the tray draw it, into PNG files for the
// desktop's icon theme: FOLDER/NxN/quenfold.png for every size N given. Runs on Qt's offscreen
// platform, so no display is needed.

#include "resources/resources.h"

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    QGuiApplication application(argc, argv);
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QIcon icon = resources::AppIcon();
    for (int i = 2; i < argc; ++i) {
        const int size = std::stoi(argv[i]);
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        if (pixmap.width() != size || pixmap.height() != size) {
            std::fprintf(stderr, "the icon has no %dx%d picture\n", size, size);
            return 1;
        }
        const QString sizeFolder = folder + QString("/%1x%1").arg(size);
        if (!QDir().mkpath(sizeFolder) || !pixmap.save(sizeFolder + "/quenfold.png", "PNG")) {
            std::fprintf(stderr, "cannot write %s/quenfold.png\n", sizeFolder.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
