#include <QDir>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "ui/look/AppIcon.h"

using namespace tw;

// Build step: writes the application's icon as FOLDER/hicolor/<n>x<n>/apps/twinshelf.png for each
// size given, the files the install rules put into the icon theme.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER SIZE...\n", argv[0]);
        return 2;
    }
    const QString root = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const int pixels = std::atoi(argv[i]);
        const QString folder = QStringLiteral("%1/hicolor/%2x%2/apps").arg(root).arg(pixels);
        if (pixels <= 0 || !QDir().mkpath(folder) ||
            !AppIcon::image(pixels).save(folder + QStringLiteral("/twinshelf.png"))) {
            std::fprintf(stderr, "cannot write the %s pixel icon into %s\n", argv[i], qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
