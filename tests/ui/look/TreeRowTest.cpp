/*
 * Tests one row of the folder tree at three levels. treeRowColors is checked as a pure function
 * from state to colours, paintTreeRow by measuring ink on an image, and the TreeRow widget by
 * sending it mouse presses. The horizontal layout is shared by all of them: 8 points of margin, 24
 * for each level of depth, a 24 wide expander cell, then the folder icon and the name. Most
 * positions in the tests follow from that sum.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include "ImageProbe.h"
#include "ui/look/Fonts.h"
#include "ui/look/Palette.h"
#include "ui/look/TextLayout.h"
#include "ui/look/TreeRow.h"

using namespace tw;
using namespace tw::test;

namespace {

const Palette& light = Palette::light();
const Palette& dark = Palette::darkTheme();

// The row fills the whole image and the image starts out in the grouped colour, so a row without a
// background of its own leaves that colour visible.
QImage paintedRow(const TreeRowLook& look, const Palette& pal, int width = 400) {
    const QSize size(width, kTreeRowHeight);
    return renderPainting(size, pal.grouped,
                          [&](QPainter& p) { paintTreeRow(p, QRectF(QPointF(), size), look, pal); });
}

// Sets only name and depth; selection, hover, badge and the rest keep their defaults until a test
// changes them.
TreeRowLook row(const QString& name, int depth = 0) {
    TreeRowLook look;
    look.node.name = name;
    look.node.depth = depth;
    return look;
}

}  // namespace

TEST(TreeRow, ColoursFollowSelectionDisabledDriveAndHover) {
    struct Case {
        bool selected, disabled, drive, hover;
        QColor ink, icon, background;
        const char* why;
    };
    const QColor clear(Qt::transparent);
    QColor halfTile = light.tile;
    halfTile.setAlphaF(0.5);
    // The cases pin down which state wins. Disabled decides the name's colour even when selected,
    // but a selected row keeps its accent icon. Selection keeps the full tile when the mouse is
    // over it, and disabled beats both the drive's accent and the hover background.
    const Case cases[] = {
        {false, false, false, false, light.text, light.text, clear, "plain folder"},
        {false, false, true, false, light.text, light.accentText, clear, "drive icon is accent, name is not"},
        {true, false, false, true, light.accentText, light.accentText, light.tile, "selected"},
        {true, true, false, false, light.secondary, light.accentText, light.tile, "selected and disabled"},
        {false, true, true, true, light.secondary, light.secondary, clear, "disabled never hovers"},
        {false, false, false, true, light.text, light.text, halfTile, "hover is half a tile"},
    };
    for (const Case& c : cases) {
        TreeRowLook look = row("x");
        look.selected = c.selected;
        look.node.disabled = c.disabled;
        look.node.drive = c.drive;
        look.hover = c.hover;
        const TreeRowColors colors = treeRowColors(look, light);
        EXPECT_EQ(colors.ink, c.ink) << c.why;
        EXPECT_EQ(colors.icon, c.icon) << c.why;
        // Compared as 8-bit values with alpha included: half a tile differs from a full one only
        // in alpha, while QColor's finer internal storage should not matter.
        EXPECT_EQ(colors.background.rgba(), c.background.rgba()) << c.why;
    }
}

TEST(TreeRow, PaintsBackgroundIconAndNameInBothPalettes) {
    for (const Palette* pal : {&light, &dark}) {
        TreeRowLook look = row("Documents");
        const QImage plain = paintedRow(look, *pal);
        // x 390 is right of the short name and y 18 is half the row's height, so this pixel shows
        // background only.
        EXPECT_TRUE(colorNear(plain.pixel(390, 18), pal->grouped));
        // Name and folder icon in the text colour, starting after indent, expander cell and icon.
        const QRect name = colorBounds(plain, pal->text, 60, QRect(60, 0, 340, 36));
        // At depth 0 the icon starts at 8 + 24 = 32 and the name 28 later, at 60. An empty box has
        // left 0, so this bound also catches a name that was not drawn in this colour.
        EXPECT_GE(name.left(), 60);
        EXPECT_LE(name.left(), 64);
        EXPECT_FALSE(colorBounds(plain, pal->text, 60, QRect(32, 0, 20, 36)).isEmpty());

        look.selected = true;
        const QImage selected = paintedRow(look, *pal);
        EXPECT_TRUE(colorNear(selected.pixel(390, 18), pal->tile));
        EXPECT_FALSE(colorBounds(selected, pal->accentText, 60, QRect(60, 0, 340, 36)).isEmpty());

        look.selected = false;
        look.hover = true;
        QColor half = pal->tile;
        half.setAlphaF(0.5);
        // The hover background is translucent, so the pixel to expect is the half tile mixed with
        // the grouped colour below it.
        EXPECT_TRUE(colorNear(paintedRow(look, *pal).pixel(390, 18), over(half, pal->grouped)));
    }
}

TEST(TreeRow, IndentsByDepthAndKeepsTheExpanderCell) {
    const QRect depth0 = inkBounds(paintedRow(row("A"), light), light.grouped);
    const QRect depth2 = inkBounds(paintedRow(row("A", 2), light), light.grouped);
    // No chevron without children: the folder icon starts the ink, after 8 + 24 or 56 + 24 points.
    EXPECT_GE(depth0.left(), 32);
    // The slack of 4 is for the blank margin inside the icon's own square.
    EXPECT_LE(depth0.left(), 36);
    // Two levels of 24 each. Both images have the same icon, so its inner margin cancels out and
    // the difference can be exact.
    EXPECT_EQ(depth2.left() - depth0.left(), 48);
    // 8 + 2 * 24 = 56. The cell spans the full row height, which makes the press target larger
    // than the chevron drawn in it.
    EXPECT_EQ(treeExpanderCell(row("A", 2).node), QRectF(56, 0, 24, 36));

    TreeRowLook parent = row("A");
    parent.hasChildren = true;
    // The search stops before x 32, where the folder icon begins, so only the chevron can be
    // found.
    const QRect chevron = inkBounds(paintedRow(parent, light), light.grouped, 40, QRect(0, 0, 32, 36));
    EXPECT_GE(chevron.left(), 8);
    EXPECT_LE(chevron.right(), 24);
    EXPECT_FALSE(colorBounds(paintedRow(parent, light), light.secondary, 60, QRect(0, 0, 32, 36)).isEmpty());
}

TEST(TreeRow, BadgeSitsAtTheEndAndLongNamesStayOnOneLine) {
    TreeRowLook look = row(QString(200, 'W'));
    look.node.badge = "Shared";
    const QImage image = paintedRow(look, light);
    // The badge is looked for in the last 100 points only. Its right edge must be 12 points from
    // the row's end, with up to 4 more for the blank side of the last letter.
    const QRect badge = colorBounds(image, light.secondary, 60, QRect(300, 0, 100, 36));
    EXPECT_LE(badge.right(), 400 - 12);
    EXPECT_GE(badge.right(), 400 - 16);
    const double badgeWidth = naturalTextWidth("Shared", TwFont::regular(12));
    const QRect name = colorBounds(image, light.text, 60, QRect(60, 0, 340, 36));
    // Counting from the right: 12 of margin, the badge's width, then 12 of space. A name of 200
    // letters would run through all of it unless it is cut before the badge.
    EXPECT_LE(name.right(), 400 - 12 - badgeWidth - 12);
    EXPECT_LE(name.height(), 18);
}

TEST(TreeRow, PeerNamesAreDrawnLiterally) {
    const QString name = "Tom <b>x</b> & <img src=a>";
    const QRect ink = colorBounds(paintedRow(row(name), light), light.text, 60, QRect(60, 0, 340, 36));
    // Markup that was interpreted would lose its tags and come out much narrower than the literal
    // string.
    EXPECT_NEAR(ink.width(), naturalTextWidth(name, TwFont::regular(14)), 4);
}

TEST(TreeRow, ExpanderCellTogglesOnlyARowWithChildren) {
    TreeRow widget;
    widget.resize(400, kTreeRowHeight);
    TreeNode node;
    node.name = "A";
    // Depth 1 puts the expander cell at 8 + 24 = 32 to 56, the range that the presses below aim
    // at.
    node.depth = 1;
    widget.setNode(node);
    int toggles = 0;
    QObject::connect(&widget, &TreeRow::toggled, [&] { ++toggles; });
    auto press = [&](QPointF at) {
        QMouseEvent event(QEvent::MouseButtonPress, at, widget.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&widget, &event);
    };
    // Inside the cell, but the node has no children yet, so the press must not toggle.
    press({40, 30});
    EXPECT_EQ(toggles, 0);
    widget.setHasChildren(true);
    // Two points close to opposite corners of the cell: the whole cell reacts, not just the
    // chevron.
    press({33, 2});
    press({55, 30});
    EXPECT_EQ(toggles, 2);
    // 60 is past the cell's right edge at 56 and 20 is before its left edge at 32, so the count
    // stays at 2.
    press({60, 18});
    press({20, 18});
    EXPECT_EQ(toggles, 2);
}
