// screens OUTPUT_FOLDER: writes the pictures of the server's windows into the folder.
#include "tools/screens/screens.h"

#include <QApplication>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: screens OUTPUT_FOLDER\n  writes");
        for (const char* name : screens::kScreenFiles) std::fprintf(stderr, " %s", name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    // The pictures never need a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    std::string error;
    if (!screens::RenderScreens(argv[1], error)) {
        std::fprintf(stderr, "screens: %s\n", error.c_str());
        return 1;
    }
    for (const char* name : screens::kScreenFiles) std::printf("%s/%s\n", argv[1], name);
    return 0;
}
