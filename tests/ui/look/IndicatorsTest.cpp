/*
 * Checks the section title, the progress bar and the device row by painting them offscreen and
 * reading pixels, ink bounds and colour counts back from the image. The fill width and row height
 * functions are also checked directly, so a wrong number can be told from wrong painting. Sample
 * positions are fixed numbers, while the expected colours come from the palettes.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>
#include <limits>

#include "ImageProbe.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/Fonts.h"
#include "ui/look/ProgressBar.h"
#include "ui/look/SectionTitle.h"

using namespace tw;
using namespace tw::test;

namespace {

const Palette& light = Palette::light();
const Palette& dark = Palette::darkTheme();

// The image takes its height from deviceItemHeight, so a look with progress gets a taller one. The
// ground is the palette's grouped colour, which is why the tests pass that colour as the
// background when they search for ink.
QImage item(const DeviceItemLook& look, const Palette& pal, int width = 260) {
    const int height = deviceItemHeight(look);
    return renderPainting({width, height}, pal.grouped,
                          [&](QPainter& p) { paintDeviceItem(p, QRectF(0, 0, width, height), look, pal); });
}

}  // namespace

TEST(SectionTitle, CapitalsInSecondary) {
    const QImage image = renderPainting({200, 18}, light.grouped, [](QPainter& p) {
        paintSectionTitle(p, QRectF(0, 0, 200, 18), "Folder pairs", light);
    });
    const QRect ink = inkBounds(image, light.grouped, 40);
    // The expected width is that of the capitals although mixed case was passed in, so a title
    // painted without uppercasing fails. The advance includes side bearings that the ink lacks,
    // hence the tolerance.
    EXPECT_NEAR(ink.width(), QFontMetricsF(TwFont::semiBold(14)).horizontalAdvance("FOLDER PAIRS"), 2);
    EXPECT_GE(ink.top(), 0);
    EXPECT_LE(ink.bottom(), 17);
    EXPECT_GT(countColor(image, light.secondary, 8), 20);
    SectionTitle title("Folder pairs");
    EXPECT_EQ(title.sizeHint().height(), 18);
}

TEST(ProgressBar, FilledWidthOfAValue) {
    struct Case {
        double value;
        qreal filled;
        const char* why;
    };
    // Out of 300, 0.01 gives 3, which is below the minimum of 4 and becomes 0, while 0.02 gives 6
    // and stays. Values outside 0 to 1 are clamped.
    const Case cases[] = {
        {0.01, 0, "3 wide is under 4: only the track"},
        {0.02, 6, "6 wide is drawn"},
        {0.5, 150, "half"},
        {1.7, 300, "above 1 is full"},
        {-0.5, 0, "negative is empty"},
        {std::numeric_limits<double>::quiet_NaN(), 0, "not a number is empty"},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(progressFillWidth(300, c.value), c.filled) << c.why;

    for (auto [value, accentRun] : {std::pair{0.01, 0}, {0.02, 6}, {1.0, 300}}) {
        const QImage image = renderPainting({300, 4}, light.card, [&](QPainter& p) {
            paintProgressBar(p, QRectF(0, 0, 300, 4), value, light);
        });
        // Only the two middle rows of the four are searched. No accent at all gives a null
        // rectangle, which counts as width 0 below.
        const QRect accent = colorBounds(image, light.accent, 40, QRect(0, 1, 300, 2));
        EXPECT_NEAR(accent.isNull() ? 0 : accent.width(), accentRun, 1) << value;
        // x 297 lies on the bare track for fills of 0 and 6; a full bar covers it, so the track
        // can't be checked there.
        if (accentRun < 300) {
            EXPECT_TRUE(colorNear(image.pixel(297, 2), light.border, 3)) << value;
        }
    }
}

TEST(DeviceItem, SelectedAndPlainLooks) {
    const DeviceItemLook selected{
        .title = "Studio", .status = "Connected", .selected = true, .computer = true};
    for (const Palette* pal : {&light, &dark}) {
        const QImage image = item(selected, *pal);
        const QRect tile(13, 13, 40, 40);
        EXPECT_TRUE(colorNear(image.pixel(15, 33), pal->accent)) << "accent tile";
        // The tile covers 13 to 52 both ways. Taking 4 off each side keeps its edge out of the
        // search, so whatever differs from the accent is the icon. The allowed box, 20 to 45,
        // leaves 7 on every side of the tile.
        const QRect icon = inkBounds(image, pal->accent, 60, tile.adjusted(4, 4, -4, -4));
        EXPECT_TRUE(QRect(20, 20, 26, 26).contains(icon)) << "icon centred on the tile";
        EXPECT_GT(icon.width(), 15);
        EXPECT_TRUE(colorNear(image.pixel(250, 33), pal->card)) << "card background";
        // The border can be translucent, as it is in the dark palette, so the expected pixel is
        // the border blended over the card.
        EXPECT_TRUE(colorNear(image.pixel(1, 33), over(pal->border, pal->card), 6))
            << "border inside the edge";
        // y 65 is the last row of the 66 high image. Only the light palette is expected to show a
        // shadow there.
        if (!pal->dark) {
            EXPECT_LT(qGray(image.pixel(130, 65)), qGray(pal->grouped.rgb())) << "shadow below";
        }
    }

    DeviceItemLook plain = selected;
    plain.selected = false;
    const QImage rest = item(plain, light);
    EXPECT_TRUE(colorNear(rest.pixel(15, 33), light.card)) << "card tile";
    EXPECT_FALSE(colorBounds(rest, light.accentText, 30, QRect(15, 15, 36, 36)).isNull()) << "accent icon";
    EXPECT_TRUE(colorNear(rest.pixel(250, 33), light.grouped)) << "no background at rest";
    plain.hover = true;
    // Hover lays the card colour over the page at partial opacity, 0.55 in light and 0.3 in dark,
    // so each palette needs its own expected blend.
    QColor veil = light.card;
    veil.setAlphaF(0.55);
    EXPECT_TRUE(colorNear(item(plain, light).pixel(250, 33), over(veil, light.grouped)));
    veil = dark.card;
    veil.setAlphaF(0.3);
    EXPECT_TRUE(colorNear(item(plain, dark).pixel(250, 33), over(veil, dark.grouped)));
    // A selected row ignores the pointer.
    DeviceItemLook hoveredSelected = selected;
    hoveredSelected.hover = true;
    EXPECT_EQ(item(hoveredSelected, light), item(selected, light));
}

TEST(DeviceItem, ProgressMakesItTallerAndTextIsCutAndLiteral) {
    DeviceItemLook look{.title = "Tom <b>x</b> & <img src=a>", .status = "Looking for it"};
    EXPECT_EQ(deviceItemHeight(look), 66);
    // A progress of 0 is a value and not the absence of one: the bar appears empty and the row
    // grows by 8.
    look.progress = 0;
    EXPECT_EQ(deviceItemHeight(look), 74);
    const QImage withBar = item(look, light);
    // Column of 50 centred in 74: title 12-32, status 34-54, bar 58-62.
    EXPECT_TRUE(colorNear(withBar.pixel(100, 60), light.border, 6)) << "an empty bar shows its track";

    DeviceItem widget;
    widget.setLook(look);
    EXPECT_EQ(widget.height(), 74);
    // The widget has to shrink back as well as grow, so the same look is set again without its
    // progress.
    look.progress.reset();
    widget.setLook(look);
    EXPECT_EQ(widget.height(), 66);

    const QImage image = item(look, light, 400);
    // The strip starts at x 65, right of the icon tile, and covers the title's rows only, so
    // neither the icon nor the status adds to the ink.
    const QRect title = inkBounds(image, light.grouped, 40, QRect(65, 13, 335, 20));
    // Read as rich text, the tags would vanish and the ink would be much narrower than the advance
    // of the whole string.
    EXPECT_NEAR(title.width(), QFontMetricsF(TwFont::semiBold(16)).horizontalAdvance(look.title), 3);

    look.title = "A device with a name far too long for the sidebar row";
    const QImage cut = item(look, light, 220);
    // In a row 220 wide the shortened title must end by x 207, the same inset of 13 that the tile
    // has on the left.
    EXPECT_LE(inkBounds(cut, light.grouped, 40, QRect(65, 13, 155, 20)).right(), 220 - 13);
}
