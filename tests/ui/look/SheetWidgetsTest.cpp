/*
 * Tests three parts of a sheet: the numbered steps, the status line and the path field. Their
 * paint functions are run on a plain image filled with the grouped colour, so layout and colours
 * can be read from pixels without showing a window. The widget classes are then checked for what
 * the paint functions can't show: size hints, height for width, edit signals and focus. The pixel
 * checks run in both palettes, because a colour taken from the wrong set could pass in one of
 * them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

#include "ImageProbe.h"
#include "ui/look/Fonts.h"
#include "ui/look/Palette.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/TextLayout.h"
#include "ui/look/Theme.h"

using namespace tw;
using namespace tw::test;

namespace {

const Palette& light = Palette::light();
const Palette& dark = Palette::darkTheme();

// Works on a copy, so the palette entry keeps its own alpha. The result is translucent and must go
// through over before it is compared with a pixel.
QColor faded(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

}  // namespace

TEST(StepsView, NumberedRowsOfTwentyFourEightApart) {
    // The last step is far wider than the 336 points beside the circle, so it would wrap or run
    // over if it weren't cut.
    const QStringList steps = {"Open Twinshelf on the iPhone", "Tap Link a computer", QString(200, 'W')};
    // Three rows of 24 and two gaps of 8: 72 + 16 = 88. There is no gap after the last row.
    EXPECT_EQ(stepsHeight(3), 88);
    EXPECT_EQ(StepsView(steps).sizeHint().height(), 88);
    for (const Palette* pal : {&light, &dark}) {
        const QImage image = renderPainting(QSize(360, 88), pal->grouped, [&](QPainter& p) {
            paintSteps(p, QRectF(0, 0, 360, 88), steps, *pal);
        });
        for (int i = 0; i < 3; ++i) {
            // Rows repeat every 24 + 8 = 32 points, so they start at 0, 32 and 64, and the last
            // one ends at 88.
            const int top = i * 32;
            // x 3 at half the row's height is inside the circle but left of the digit, so it shows
            // the bare fill.
            EXPECT_TRUE(colorNear(image.pixel(3, top + 12), pal->tile)) << i;
            // The number in accent text inside the circle, the step's text after it.
            const QRect number = colorBounds(image, pal->accentText, 60, QRect(0, top, 24, 24));
            EXPECT_FALSE(number.isEmpty()) << i;
            EXPECT_LE(number.width(), 10) << i;
            const QRect text = colorBounds(image, pal->text, 60, QRect(24, top, 336, 24));
            // The circle takes 24 and the gap 12. The search starts at 24, so text that creeps
            // into the gap is noticed, and a missing text fails too because an empty box has left
            // 0.
            EXPECT_GE(text.left(), 36) << i;
            EXPECT_LE(text.height(), 16) << i;  // one line, also the long one
        }
        // y 28 is in the gap between the first row (0 to 23) and the second (from 32), where the
        // background must stay untouched.
        EXPECT_TRUE(colorNear(image.pixel(3, 28), pal->grouped));
    }
}

TEST(StatusLine, AtMostTwoLinesAndOneLookForIconAndText) {
    const QString longText = QString("Looking for the iPhone on this network. ").repeated(20);
    const double oneLine = statusLineHeight("Waiting", 300);
    const double twoLines = statusLineHeight(longText, 300);
    EXPECT_GE(oneLine, 16);
    // The long text would fill many lines at this width, so a height near twice the single line
    // shows the limit at work. The range leaves room for line spacing.
    EXPECT_GT(twoLines, 1.6 * oneLine);
    EXPECT_LT(twoLines, 2.6 * oneLine);
    // A widget's height is a whole number, so the fractional text height is rounded up; rounding
    // down could clip the last line.
    EXPECT_EQ(StatusLine(longText).heightForWidth(300), int(std::ceil(twoLines)));

    for (const Palette* pal : {&light, &dark}) {
        const QSize size(300, int(std::ceil(twoLines)));
        auto paint = [&](bool warning) {
            return renderPainting(size, pal->grouped, [&](QPainter& p) {
                paintStatusLine(p, QRectF(QPointF(), size), longText, warning, *pal);
            });
        };
        const QImage normal = paint(false);
        const QImage warning = paint(true);
        // The icon has the first 16 columns and the text starts at 24, after a gap of 8. Looking
        // at each area alone shows that both take the colour.
        const QRect icon(0, 0, 16, size.height());
        const QRect text(24, 0, 276, size.height());
        EXPECT_GT(countColor(normal, pal->accentText, 60, icon), 0);
        EXPECT_GT(countColor(normal, pal->secondary, 60, text), 20);
        // With no rectangle given the whole image is counted, so neither icon nor text may use the
        // warning colour here.
        EXPECT_EQ(countColor(normal, pal->warning, 60), 0);
        EXPECT_GT(countColor(warning, pal->warning, 60, icon), 0);
        EXPECT_GT(countColor(warning, pal->warning, 60, text), 20);
        // A tighter tolerance than above, so that blended edge pixels of the warning text are less
        // likely to count as secondary.
        EXPECT_EQ(countColor(warning, pal->secondary, 30, text), 0);
    }
}

TEST(PathField, BorderShowsFocusInBothPalettes) {
    for (const Palette* pal : {&light, &dark}) {
        auto paint = [&](bool focused) {
            return renderPainting(QSize(300, 38), pal->grouped, [&](QPainter& p) {
                paintPathFieldFrame(p, QRectF(0, 0, 300, 38), focused, *pal);
            });
        };
        const QImage focused = paint(true);
        const QImage unfocused = paint(false);
        // The unfocused border is translucent secondary lying on the card, with a lower alpha in
        // the dark palette. The edge checks allow 40 per channel because a thin antialiased line
        // mixes with what is around it.
        const QColor dimmed = over(faded(pal->secondary, pal->dark ? 0.35 : 0.45), pal->card);
        EXPECT_TRUE(colorNear(focused.pixel(150, 0), pal->accentText, 40));
        EXPECT_TRUE(colorNear(unfocused.pixel(150, 0), dimmed, 40));
        EXPECT_TRUE(colorNear(focused.pixel(150, 19), pal->card));
        EXPECT_TRUE(colorNear(focused.pixel(0, 0), pal->grouped, 40));  // rounded corner
        // The search covers 1 to 36 in both directions, which leaves out the outermost row and
        // column of the frame. A missing icon gives an empty box with left 0 and fails the first
        // bound.
        const QRect icon = colorBounds(unfocused, pal->secondary, 60, QRect(1, 1, 36, 36));
        EXPECT_GE(icon.left(), 13);
        EXPECT_LE(icon.right(), 29);
    }
}

TEST(PathField, TheEditorAddsOnlyOurTextToTheFrame) {
    for (const Palette* pal : {&light, &dark}) {
        Theme theme(pal->dark ? Theme::Choice::dark : Theme::Choice::light);
        PathField field;
        Theme::markThemed(&field);
        field.setText("~/Documents/Projects");
        const QImage image = renderWidget(field, QSize(300, 38));
        EXPECT_EQ(image.height(), 38);
        // The same unfocused border as paintPathFieldFrame draws: the field is never given focus
        // here, and the line edit inside must not add a frame of its own.
        const QColor dimmed = over(faded(pal->secondary, pal->dark ? 0.35 : 0.45), pal->card);
        EXPECT_TRUE(colorNear(image.pixel(150, 0), dimmed, 40));
        EXPECT_TRUE(colorNear(image.pixel(280, 19), pal->card));
        const QRect text = colorBounds(image, pal->text, 40, QRect(4, 4, 292, 30));
        // 37 is 8 points past the icon's right limit of 29 in the test above, so the text keeps
        // clear of the icon.
        EXPECT_GE(text.left(), 37);
        // Ink is a little narrower or wider than the advance width of the text, hence the slack of
        // 6. A placeholder or a second copy of the text beside it would exceed that.
        EXPECT_NEAR(text.width(), naturalTextWidth("~/Documents/Projects", TwFont::regular(14)), 6);
    }
}

TEST(PathField, EveryKeystrokeReachesTheOwnerAndFocusIsTracked) {
    PathField field;
    field.resize(300, 38);
    EXPECT_EQ(field.height(), 38);
    EXPECT_EQ(field.editor()->accessibleName(), "Folder on this computer");
    QStringList seen;
    // Sender and receiver share a thread, so the lambda runs inside sendEvent and the list is up
    // to date as soon as each key has been sent.
    QObject::connect(&field, &PathField::edited, [&](const QString& text) { seen << text; });
    for (QChar c : QString("~/a")) {
        // The key code is 0 because a line edit inserts the event's text, not its code. Sending
        // straight to the editor also avoids the need for real keyboard focus.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field.editor(), &press);
    }
    // Each signal carries the whole text after the keystroke, not just the new character.
    EXPECT_EQ(seen, QStringList({"~", "~/", "~/a"}));
    field.setText("/srv/x");
    EXPECT_EQ(seen.size(), 3);  // only edits by the user are reported
    EXPECT_EQ(field.text(), "/srv/x");

    EXPECT_FALSE(field.focused());
    // The field is never shown and can't receive focus from the window system, so the focus events
    // are delivered to the editor by hand; the field has to notice them there.
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(field.editor(), &in);
    EXPECT_TRUE(field.focused());
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(field.editor(), &out);
    EXPECT_FALSE(field.focused());
}
