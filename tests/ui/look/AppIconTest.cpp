#include "ui/look/AppIcon.h"

#include <gtest/gtest.h>

#include "ImageProbe.h"
#include "ui/look/Palette.h"

using namespace tw;

namespace tw::test {
namespace {

bool isWhite(const QColor& c) {
    return c.alpha() == 255 && c.red() > 245 && c.green() > 245 && c.blue() > 245;
}
bool isTileBlue(const QColor& c) {
    return c.alpha() == 255 && c.blue() > 200 && c.blue() - c.red() > 100;
}

// The runs of white and blue down the icon's middle column, as "b" and "w" (transparent left out).
std::string middleColumn(const QImage& image) {
    std::string runs;
    for (int y = 0; y < image.height(); ++y) {
        const QColor c = image.pixelColor(image.width() / 2, y);
        const char kind = isWhite(c) ? 'w' : isTileBlue(c) ? 'b' : c.alpha() == 0 ? 0 : '?';
        if (kind && (runs.empty() || runs.back() != kind)) runs += kind;
    }
    return runs;
}

TEST(AppIcon, EveryThemeSizeIsTheWhiteShelvesOnABlueTile) {
    for (int pixels : AppIcon::themeSizes()) {
        SCOPED_TRACE(pixels);
        const QImage image = AppIcon::image(pixels).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(pixels, pixels));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corners";
        EXPECT_EQ(image.pixelColor(pixels - 1, pixels - 1).alpha(), 0);
        // Two shelves, one above the other, white on the tile; anti-aliased edges may add a "?".
        std::string runs = middleColumn(image);
        std::erase(runs, '?');
        EXPECT_EQ(runs, "bwbwb");
        // Large sizes keep the margin of a large icon's grid, small ones fill their square.
        const QRect tile = inkBounds(image);
        const double margin = pixels >= 48 ? pixels * 100.0 / 1024 : 1;
        EXPECT_NEAR(tile.left(), margin, 1.0);
        EXPECT_NEAR(tile.top(), margin, 1.0);
        EXPECT_NEAR(pixels - 1 - tile.right(), margin, 1.0);
    }
}

TEST(AppIcon, WindowIconHoldsEverySize) {
    const QIcon icon = AppIcon::icon();
    QList<QSize> expected;
    for (int pixels : AppIcon::themeSizes()) expected << QSize(pixels, pixels);
    EXPECT_EQ(icon.availableSizes(), expected);
}

}  // namespace
}  // namespace tw::test
