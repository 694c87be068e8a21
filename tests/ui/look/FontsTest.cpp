#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QTemporaryDir>

#include "ImageProbe.h"
#include "ui/look/Fonts.h"

using namespace tw;
using namespace tw::test;

namespace {

void copyFont(const char* name, const QString& to) {
    ASSERT_TRUE(QFile::copy(QStringLiteral(":/Fonts/") + name, to + QLatin1Char('/') + name));
}

int darkPixels(const QFont& font) {
    const QImage image = renderPainting({200, 40}, Qt::white, [&](QPainter& p) {
        p.setFont(font);
        p.setPen(Qt::black);
        p.drawText(QPointF(4, 28), QStringLiteral("Folder pairs"));
    });
    return countColor(image, Qt::black, 120);
}

}  // namespace

TEST(Fonts, BothWeightsOfOnestAreUsedAtPixelSizes) {
    for (auto [font, weight] : {std::pair{TwFont::regular(14), 400}, {TwFont::semiBold(14), 600}}) {
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), "Onest");
        EXPECT_EQ(info.weight(), weight);
        EXPECT_EQ(info.pixelSize(), 14);
    }
    // Onest's own metrics: 16 pixels are 20.39 pixels from ascent to descent. A substitute font differs.
    EXPECT_NEAR(QFontMetricsF(TwFont::semiBold(16)).height(), 20.39, 0.1);
    EXPECT_GT(darkPixels(TwFont::semiBold(14)), darkPixels(TwFont::regular(14)) * 11 / 10);
}

TEST(Fonts, RegistrationLooksAtTheBaseThenItsFontsFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkdir("Fonts"));
    copyFont("Onest-Regular.ttf", root.path());
    copyFont("Onest-SemiBold.ttf", root.path() + "/Fonts");
    QFile junk(root.path() + "/Fonts/Onest-Regular.ttf");
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a font");
    junk.close();

    // Regular from the base (the Fonts copy is never read), SemiBold from Fonts.
    EXPECT_EQ(TwFont::registerFontsFrom(root.path()),
              QStringList({root.path() + "/Onest-Regular.ttf", root.path() + "/Fonts/Onest-SemiBold.ttf"}));

    // A missing face and a file that is not a font are skipped without a word.
    QTemporaryDir bad;
    QFile notFont(bad.path() + "/Onest-SemiBold.ttf");
    ASSERT_TRUE(notFont.open(QIODevice::WriteOnly));
    notFont.write("nope");
    notFont.close();
    EXPECT_TRUE(TwFont::registerFontsFrom(bad.path()).isEmpty());

    // The copies go with their folder: leave only the application's own registration behind.
    QFontDatabase::removeAllApplicationFonts();
    TwFont::registerFonts();
}
