/*
 * Paints single activity rows into off-screen images and checks them pixel by pixel. A row is
 * built from an event with only text, icon and kind set, painted over the palette's grouped
 * colour, and measured through the bounding box of one ink colour. QRect's right edge is
 * inclusive, so a box that ends at x 495 in a 500-pixel row leaves 4 pixels free.
 */
#include <gtest/gtest.h>

#include <QPainter>

#include "ImageProbe.h"
#include "ui/look/ActivityRow.h"
#include "ui/look/Fonts.h"
#include "ui/look/Icons.h"
#include "ui/look/TextLayout.h"

using namespace tw;
using namespace tw::test;

namespace {

const Palette& light = Palette::light();
const Palette& dark = Palette::darkTheme();
constexpr int kWidth = 500;

tw::SyncEvent event(const std::string& text, tw::EventIcon icon = tw::EventIcon::info,
                    tw::EventKind kind = tw::EventKind::info) {
    tw::SyncEvent e;
    e.text = text;
    e.icon = icon;
    e.kind = kind;
    return e;
}

// The row fills the image exactly, so pixel coordinates in the tests are also row coordinates.
QImage paintedRow(const tw::SyncEvent& e, const QString& folder, const Palette& pal) {
    const QSize size(kWidth, kActivityRowHeight);
    return renderPainting(size, pal.grouped,
                          [&](QPainter& p) { paintActivityRow(p, QRectF(QPointF(), size), e, folder, pal); });
}

// Ink of the small grey texts on the right: folder label and time.
QRect secondaryInk(const QImage& image, const Palette& pal, const QRect& within) {
    return colorBounds(image, pal.secondary, 60, within);
}

}  // namespace

TEST(ActivityRow, IconAndTintFollowTheEvent) {
    using tw::EventIcon;
    using tw::EventKind;
    struct Case {
        EventIcon icon;
        EventKind kind;
        TwIcon shown;
        // A pointer to a Palette member, so one table entry holds for the light and the dark
        // palette alike.
        PaletteColor tint;
    };
    // Among these cases the kind matters only for the info icon, where warning and error both turn
    // it into the alert; a fromPhone event with an error keeps its arrow and accent tint.
    const Case cases[] = {
        {EventIcon::info, EventKind::info, TwIcon::bothWays, &Palette::accentText},
        {EventIcon::info, EventKind::warning, TwIcon::alert, &Palette::warning},
        {EventIcon::info, EventKind::error, TwIcon::alert, &Palette::warning},
        {EventIcon::fromPhone, EventKind::error, TwIcon::arrowDown, &Palette::accentText},
        {EventIcon::toPhone, EventKind::info, TwIcon::arrowUp, &Palette::accentText},
        {EventIcon::warning, EventKind::info, TwIcon::alert, &Palette::warning},
        {EventIcon::deleted, EventKind::warning, TwIcon::trash, &Palette::secondary},
    };
    for (const Case& c : cases) {
        const ActivityBadge badge = activityBadge(c.icon, c.kind);
        EXPECT_EQ(badge.icon, c.shown) << int(c.icon) << " " << int(c.kind);
        EXPECT_EQ(badge.tint, c.tint) << int(c.icon) << " " << int(c.kind);
    }
    // Drawn: the deletion's trash in secondary on the tile circle.
    const QImage image = paintedRow(event("Deleted a.txt", EventIcon::deleted), "", light);
    EXPECT_FALSE(colorBounds(image, light.secondary, 40, QRect(10, 14, 16, 16)).isEmpty());
}

TEST(ActivityRow, CircleTextTimeAndHairlineInBothPalettes) {
    for (const Palette* pal : {&light, &dark}) {
        const QImage image = paintedRow(event("Copied report.pdf"), "", *pal);
        EXPECT_EQ(image.size(), QSize(kWidth, 45));
        EXPECT_TRUE(colorNear(image.pixel(8, 22), pal->tile));  // inside the circle, left of the icon
        // Row 44 is the last of the 45. Row 43 must still be plain page, which holds the hairline
        // to one pixel.
        EXPECT_TRUE(colorNear(image.pixel(250, 44), over(pal->border, pal->grouped)));
        EXPECT_TRUE(colorNear(image.pixel(250, 43), pal->grouped));
        const QRect text = colorBounds(image, pal->text, 60);
        EXPECT_GE(text.left(), 44);
        EXPECT_LE(text.left(), 47);
        const QRect time = secondaryInk(image, *pal, QRect(kWidth - 60, 0, 60, 44));
        EXPECT_LE(time.right(), kWidth - 4);
        EXPECT_GE(time.right(), kWidth - 8);
    }
}

TEST(ActivityRow, FolderLabelIsCappedAndTimesLineUp) {
    // No event text, so that the only grey ink is the folder label and the time.
    const QImage none = paintedRow(event(""), "", light);
    const QImage named = paintedRow(event(""), QString(60, 'F'), light);
    const QRect timeArea(kWidth - 44, 0, 40, 44);
    EXPECT_EQ(secondaryInk(none, light, timeArea), secondaryInk(named, light, timeArea));

    const QRect folder = secondaryInk(named, light, QRect(40, 0, kWidth - 84, 44));
    // The time column takes 44 pixels and a gap 12, so the label may end at 444 at most. Reaching
    // 150 of its 160 pixels shows that the long name was cut at the cap.
    EXPECT_LE(folder.right(), kWidth - 44 - 12);
    EXPECT_LE(folder.width(), 160);
    EXPECT_GE(folder.width(), 150);
    EXPECT_TRUE(secondaryInk(none, light, QRect(40, 0, kWidth - 84, 44)).isEmpty());
}

TEST(ActivityRow, LongTextStaysOnOneLineAndPeerTextIsLiteral) {
    const QImage longText = paintedRow(event(std::string(300, 'W')), "Photos", light);
    const QRect ink = colorBounds(longText, light.text, 60);
    EXPECT_LE(ink.height(), 18);
    // The label ends at 444 and starts its own width earlier; the event text stops 12 before that.
    // The lower bound of 30 fails a text cut too early.
    const double folderLeft = kWidth - 44 - 12 - naturalTextWidth("Photos", TwFont::regular(12));
    EXPECT_LT(ink.right(), folderLeft - 12 + 1);
    EXPECT_GT(ink.right(), folderLeft - 30);

    const QString name = "Tom <b>x</b> & <img src=a>";
    // Read as markup, the tags would vanish and the ink would come out narrower than the literal
    // string.
    const QRect literal = colorBounds(paintedRow(event(name.toStdString()), "", light), light.text, 60);
    EXPECT_NEAR(literal.width(), naturalTextWidth(name, TwFont::regular(14)), 4);
}
