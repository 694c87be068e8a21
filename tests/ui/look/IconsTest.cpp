/*
 * Covers icons from path text to pixels. The parser tests turn a path back into text and compare
 * it with the expected commands; later tests check the cached paths, their scaling and line
 * widths, and measure ink painted in black on a transparent image. The widget is rendered twice to
 * see that a changed icon and colour take effect, and sheets of icons are compared with stored
 * pictures in both palettes.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPainterPathStroker>
#include <QString>
#include <QStringList>
#include <thread>

#include "Golden.h"
#include "ImageProbe.h"
#include "ui/look/IconView.h"
#include "ui/look/Icons.h"
#include "ui/look/Palette.h"

using namespace tw;

using tw::test::inkBounds;
using tw::test::inkCoverage;
using tw::test::renderPainting;

namespace {

QImage drawn(TwIcon icon, QSize size, QPointF at, double iconSize) {
    return renderPainting(size, Qt::transparent,
                          [&](QPainter& p) { drawIcon(p, icon, at, iconSize, Qt::black); });
}

// "M1 2 L3 4 C..." from a path's elements, numbers as %g.
QString describe(const QPainterPath& path) {
    QStringList parts;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        const QString point = QString::number(e.x, 'g', 6) + " " + QString::number(e.y, 'g', 6);
        if (e.isMoveTo()) {
            parts << "M" + point;
        } else if (e.isLineTo()) {
            parts << "L" + point;
        } else if (e.isCurveTo()) {
            parts << "C" + point;
        } else {
            // Qt stores a cubic curve as three elements, CurveTo and two data elements, so the
            // last two points join the C already in the list. A data element never comes first,
            // which keeps last() valid.
            parts.last() += " " + point;
        }
    }
    return parts.join(' ');
}

struct ParseCase {
    const char* text;
    const char* expected;
};

TEST(IconParser, ReadsTheTextAsDrawingCommands) {
    // A command letter holds for the coordinates that follow, so H5 6 gives two lines, and pairs
    // after M's first are lines too. A missing coordinate reads as 0. A stray byte also cuts a
    // pair short: in "3 +4" the 3 gets y 0, and the 4 starts a new line to (4, 0).
    const ParseCase cases[] = {
        {"M8 3.33333V12.6667M3.33333 8H12.6667", "M8 3.33333 L8 12.6667 M3.33333 8 L12.6667 8"},
        {"M1 2 3 4 5 6", "M1 2 L3 4 L5 6"},
        {"M0 0H5 6", "M0 0 L5 0 L6 0"},
        {"M0 0L1 2 3", "M0 0 L1 2 L3 0"},
        {"M0 0C1 2 3 4 5 6", "M0 0 C1 2 3 4 5 6"},
        {"M1,2\t3\n4", "M1 2 L3 4"},
        // A close returns to the subpath start; a line after it starts from there.
        {"M0 0L5 5ZL1 1", "M0 0 L5 5 L0 0 M0 0 L1 1"},
        {"M2 3L5 5ZH4", "M2 3 L5 5 L2 3 M2 3 L4 3"},
        {"M0 0L5 5Z 7 7", "M0 0 L5 5 L0 0"},
        // Relative commands and everything up to the next letter are passed over.
        {"M0 0m1 2L3 4", "M0 0 L3 4"},
        // Minus starts a new number unless it follows an exponent mark.
        {"M1-2L1e-3,4", "M1 -2 L0.001 4"},
        // A run that is not one number reads as 0.
        {"M1.2.3 4L- 5", "M0 4 L0 5"},
        {"M1e 4", "M0 4"},
        // Plus and carriage return are stray bytes.
        {"M1 2\r3 +4", "M1 2 L3 0 L4 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(parseIconPath(c.text)).toStdString(), c.expected) << c.text;
    }
}

TEST(IconParser, EndsOnAnyText) {
    const char* texts[] = {"",
                           "M",
                           "L#",
                           "M1 2 C",
                           "###",
                           "-",
                           "e",
                           "Z Z 1",
                           "M1 2 L3 4 ?",
                           "M\x01\xff 1 2",
                           "1 2 3",
                           "H",
                           "C1 2 3 4 5 6 7 8"};
    // Returning at all is the test, since a path's element count cannot be negative; a loop that
    // failed to move past an odd byte would hang here.
    for (const char* text : texts) {
        const QPainterPath path = parseIconPath(text);
        EXPECT_GE(path.elementCount(), 0) << text;
    }
    EXPECT_EQ(describe(parseIconPath("M1 2 L#3 4")).toStdString(), "M1 2 L0 0 L3 4");
}

TEST(Icons, CachedPathIsParsedOnceAndShared) {
    // Each thread writes its own slot, and both are joined before the comparison, so the array
    // needs no lock. Equal addresses mean that both got the same cached path and not a copy.
    const QPainterPath* seen[2] = {};
    std::thread a([&] { seen[0] = &iconPath(TwIcon::server); });
    std::thread b([&] { seen[1] = &iconPath(TwIcon::server); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(describe(iconPath(TwIcon::check)).toStdString(),
              "M3.33333 8 L6.66667 11.3333 L13.3333 4.66667");
}

TEST(Icons, ScaleByWidthFromTheTopLeftCorner) {
    const QPainterPath box = iconPath(TwIcon::dots);
    // Only the width of 40 sets the scale: a box 20 units wide gives a factor of 2, and the height
    // of 90 changes nothing. A point at (5, 5) lands on (20, 20).
    const QPainterPath placed = iconPathIn(TwIcon::dots, QRectF(10, 10, 40, 90));
    ASSERT_EQ(placed.elementCount(), box.elementCount());
    for (int i = 0; i < box.elementCount(); ++i) {
        EXPECT_NEAR(placed.elementAt(i).x, 10 + 2 * box.elementAt(i).x, 1e-9);
        EXPECT_NEAR(placed.elementAt(i).y, 10 + 2 * box.elementAt(i).y, 1e-9);
    }
}

TEST(Icons, StrokeWidthFollowsSize) {
    EXPECT_DOUBLE_EQ(iconLineWidth(24), 1.5);
    EXPECT_DOUBLE_EQ(iconLineWidth(16), 1.0);
    // Size over 16 would give 0.75 here; the width is held at 1.
    EXPECT_DOUBLE_EQ(iconLineWidth(12), 1.0);
    EXPECT_DOUBLE_EQ(iconLineWidth(48), 3.0);
}

TEST(Icons, AllLieInsideTheirBoxes) {
    for (TwIcon icon : kAllIcons) {
        const IconData data = iconData(icon);
        const QRectF bounds = iconPath(icon).boundingRect();
        // Half the stroke reaches past the path on each side. In box units that is box / 32, so a
        // box of 24 needs 0.75 units free at its edges.
        const double half = iconLineWidth(24) * data.box / 24 / 2;
        EXPECT_TRUE(QRectF(0, 0, data.box, data.box).contains(bounds.adjusted(-half, -half, half, half)))
            << static_cast<int>(icon);

        for (int size : {16, 24}) {
            // The 8 pixels of margin on each side let ink that leaves the box show up instead of
            // being cropped.
            const QImage image = drawn(icon, QSize(size + 16, size + 16), QPointF(8, 8), size);
            const QRect ink = inkBounds(image);
            EXPECT_FALSE(ink.isEmpty()) << static_cast<int>(icon);
            EXPECT_TRUE(QRect(8, 8, size, size).contains(ink)) << static_cast<int>(icon) << " at " << size;
        }
    }
}

// The dots of server, computer and alert are lines a hundredth of a unit long.
TEST(Icons, NearZeroSegmentsShowAsDots) {
    struct Dot {
        TwIcon icon;
        int size;
        QPointF at;  // in box units
    };
    const Dot dots[] = {{TwIcon::server, 24, {7, 8}},
                        {TwIcon::server, 16, {7, 16}},
                        {TwIcon::computer, 16, {13.3333, 14}},
                        {TwIcon::alert, 20, {10, 14.1667}},
                        {TwIcon::alert, 16, {10, 14.1667}}};
    for (const Dot& d : dots) {
        const QImage image = drawn(d.icon, QSize(d.size, d.size), QPointF(0, 0), d.size);
        // Turns box units into pixels: in a box of 24, (7, 16) at 16 pixels is (4.67, 10.67), and
        // the 3 by 3 square starts at (3, 9).
        const QPointF centre = d.at * d.size / iconData(d.icon).box;
        const QRect around(QPoint(int(centre.x()) - 1, int(centre.y()) - 1), QSize(3, 3));
        EXPECT_GE(inkCoverage(image, around), 0.6) << static_cast<int>(d.icon) << " at " << d.size;
    }
}

TEST(IconView, StrokesItsIconInItsSquare) {
    IconView view(TwIcon::check, 16, Qt::red);
    EXPECT_EQ(view.size(), QSize(16, 16));
    const QImage red = tw::test::renderWidget(view, view.size());
    EXPECT_FALSE(tw::test::colorBounds(red, Qt::red, 40).isEmpty());
    view.setColor(Qt::blue);
    view.setIcon(TwIcon::plus);
    const QImage blue = tw::test::renderWidget(view, view.size());
    EXPECT_TRUE(tw::test::colorBounds(blue, Qt::red, 40).isEmpty());
    // Built from two corners, both inclusive, so the plus covers 12 by 12 pixels.
    EXPECT_EQ(tw::test::colorBounds(blue, Qt::blue, 40), QRect(QPoint(2, 2), QPoint(13, 13)));
}

// Every icon at 16, 20 and 24 pixels, in the text and accent colours of a palette.
QImage iconSheet(const Palette& pal) {
    const int sizes[] = {16, 20, 24};
    // Columns and rows are 36 apart after a margin of 8. The width holds 16 columns: the last
    // starts at 548, and a seventeenth icon would start at 584, just outside the picture.
    return renderPainting(QSize(16 * 36 + 8, 3 * 36 + 8), pal.grouped, [&](QPainter& p) {
        for (int row = 0; row < 3; ++row) {
            for (size_t i = 0; i < kAllIcons.size(); ++i) {
                const QColor color = row == 1 ? pal.accentText : pal.text;
                drawIcon(p, kAllIcons[i], QPointF(8 + 36 * double(i), 8 + 36 * row), sizes[row], color);
            }
        }
    });
}

TEST(IconGolden, SheetInBothPalettes) {
    EXPECT_TRUE(tw::test::matchesGolden(iconSheet(Palette::light()), "icon-sheet-light"));
    EXPECT_TRUE(tw::test::matchesGolden(iconSheet(Palette::darkTheme()), "icon-sheet-dark"));
}

}  // namespace
