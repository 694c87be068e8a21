/*
 * Checks the QR code from text to pixels: qrModules turns text into a grid, qrPlacement fits the
 * grid into a square, and paintQrCard and QrView draw it on a card. One test decodes the rendered
 * view, so the whole path has to agree. The others check the grid, the placement arithmetic and
 * the painted colours separately, and what happens when the text is too long for a code.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "ImageProbe.h"
#include "ui/look/Palette.h"
#include "ui/look/QrCode.h"
#include "ui/look/Theme.h"

using namespace tw;

namespace {

using tw::test::colorNear;
using tw::test::countColor;
using tw::test::renderPainting;

// The white square of 227 is centred in this frame: (432 - 227) / 2 = 102.5 across and (275 - 227)
// / 2 = 24 down. The pixel positions in the tests below depend on this size.
const QSize kFrame(432, 275);

QImage card(const QString& text, const Palette& palette) {
    return renderPainting(kFrame, palette.grouped,
                          [&](QPainter& p) { paintQrCard(p, QRectF(QPointF(0, 0), kFrame), text, palette); });
}

TEST(QrCode, LinkUrlDecodesBackToTheExactText) {
    const QString url =
        "twinshelf://"
        "pc?k=q1Xv9n0mHq8yWcE0T2L5gBf3bXJk7rR4sUeA_9dYp-M&s=Zx8Wm3-kP0aVt6Nq1Ly5Hc2Rb9Gf4Ds7Ej0Ui3Ko8Tw"
        "&n=Tom%E2%80%99s%20MacBook";
    for (const Palette* palette : {&Palette::light(), &Palette::darkTheme()}) {
        Theme theme(palette->dark ? Theme::Choice::dark : Theme::Choice::light);
        QrView view(url);
        // The view is its own themed root; unmarked, it would use the light palette in both
        // rounds.
        Theme::markThemed(&view);
        const QImage image = tw::test::renderWidget(view, kFrame);
        EXPECT_TRUE(colorNear(image.pixel(20, 137), palette->tile));
        // The link comes back with its percent escapes intact, so the text must be encoded as
        // given and not normalised.
        EXPECT_EQ(tw::test::decodeQr(image), url) << "dark " << palette->dark;
    }
}

TEST(QrCode, ModulesAreTheSymbolRowByRow) {
    const auto grid = qrModules("hello");
    ASSERT_TRUE(grid);
    // 21 modules a side is the smallest QR symbol, and a text this short fits in it.
    EXPECT_EQ(grid->size, 21);
    ASSERT_EQ(grid->bits.size(), 21u * 21u);
    // The three finder patterns: a dark ring, a light ring, a dark 3 x 3 core.
    for (auto [top, left] : {std::pair{0, 0}, {0, 14}, {14, 0}}) {
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(grid->dark(top, left + i));
            EXPECT_TRUE(grid->dark(top + 6, left + i));
            EXPECT_TRUE(grid->dark(top + i, left));
            EXPECT_TRUE(grid->dark(top + i, left + 6));
        }
        // Columns 1 to 5 of the second row are the upper side of the light ring.
        for (int i = 1; i < 6; ++i) EXPECT_FALSE(grid->dark(top + 1, left + i));
        EXPECT_TRUE(grid->dark(top + 3, left + 3));
    }
    // This module belongs to the light separator around the upper left finder pattern.
    EXPECT_FALSE(grid->dark(7, 7));
    // The largest QR symbol holds 2953 bytes, so 3000 lower case letters give no grid.
    EXPECT_FALSE(qrModules(QString(3000, 'x')));
}

TEST(QrCode, GridPlusOneCellMarginIsCentredInWholeCells) {
    struct Case {
        int modules;
        int cell;
        double x0;
    };
    // A cell is a whole number of pixels, but the offset may be a half: 21 modules of 8 take 168
    // of 227, and half of the remaining 59 is 29.5. With 49 modules of 3 it is (227 - 147) / 2 =
    // 40.
    for (const Case c : {Case{21, 8, 29.5}, Case{41, 4, 31.5}, Case{49, 3, 40}, Case{100, 1, 63.5}}) {
        const QrPlacement at = qrPlacement(c.modules, QSizeF(227, 227));
        EXPECT_EQ(at.cell, c.cell) << c.modules;
        EXPECT_DOUBLE_EQ(at.x0, c.x0) << c.modules;
        EXPECT_DOUBLE_EQ(at.y0, c.x0) << c.modules;
    }
}

TEST(QrCode, CodeIsDarkOnWhiteInBothPalettesOnATileCard) {
    const QColor ink = argbColor(0xFF07101A);
    for (const Palette* palette : {&Palette::light(), &Palette::darkTheme()}) {
        const QImage image = card("hello", *palette);
        // The white square spans 102.5..329.5 across and 24..251 down; module (0, 0) starts at 29.5 + 102.5.
        EXPECT_TRUE(colorNear(image.pixelColor(136, 57), ink));
        // Seven cells to the right is x 192, in the light separator column just after the finder
        // pattern.
        EXPECT_TRUE(colorNear(image.pixelColor(136 + 8 * 7, 57), Qt::white));
        EXPECT_TRUE(colorNear(image.pixelColor(110, 30), Qt::white));
        EXPECT_TRUE(colorNear(image.pixelColor(20, 137), palette->tile));
        // The symbol's 21 x 21 modules of 8 pixels, nothing outside them.
        // 21 modules of 8 pixels from (132, 53.5): the half-covered top and bottom rows are not pure ink.
        EXPECT_EQ(tw::test::colorBounds(image, ink, 3, QRect(103, 24, 226, 227)),
                  QRect(QPoint(132, 54), QPoint(299, 220)));
    }
}

TEST(QrCode, NoCodeLeavesTheWhiteSquareEmpty) {
    const QImage image = card(QString(3000, 'x'), Palette::light());
    EXPECT_EQ(countColor(image, argbColor(0xFF07101A), 40), 0);
    // The middle of the frame would lie within the code if one were drawn.
    EXPECT_TRUE(colorNear(image.pixelColor(216, 137), Qt::white));
    EXPECT_TRUE(colorNear(image.pixelColor(20, 137), Palette::light().tile));
}

}  // namespace
