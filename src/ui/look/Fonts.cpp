#include "ui/look/Fonts.h"

#include <QDir>
#include <QFile>
#include <QFontDatabase>

// Outside our namespace: the macro declares the resource loader where it stands.
static void initResources() {
    Q_INIT_RESOURCE(twinshelf);
}

namespace tw {

namespace {

QFont onest(int pixels, QFont::Weight weight) {
    // Select by family and weight: the SemiBold file also registers a family "Onest SemiBold".
    QFont font(QStringLiteral("Onest"));
    font.setWeight(weight);
    font.setPixelSize(pixels);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

}  // namespace

namespace TwFont {

void registerFonts() {
    // The resources live in a static library, so the linker keeps them only when they are named.
    initResources();
    registerFontsFrom(QStringLiteral(":"));
}

QStringList registerFontsFrom(const QString& base) {
    QStringList registered;
    for (const char* name : {"Onest-Regular.ttf", "Onest-SemiBold.ttf"}) {
        QString path = base + QLatin1Char('/') + QLatin1String(name);
        if (!QFile::exists(path)) path = base + QLatin1String("/Fonts/") + QLatin1String(name);
        if (!QFile::exists(path)) continue;
        if (QFontDatabase::addApplicationFont(path) >= 0) registered << path;
    }
    return registered;
}

QFont regular(int pixels) {
    return onest(pixels, QFont::Normal);
}

QFont semiBold(int pixels) {
    return onest(pixels, QFont::DemiBold);
}

}  // namespace TwFont

}  // namespace tw
