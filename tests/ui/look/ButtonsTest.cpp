/*
 * Checks how buttons and toggles are painted and how their widgets behave. Most tests fill a look
 * structure, hand it to the painting function over a plain page colour, and compare single pixels
 * or the bounds of one colour with values worked out from the palette. Real widgets come in for
 * layout, clicks and text properties. The last test paints a strip of kinds and states and
 * compares it with a stored picture for each palette.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "Golden.h"
#include "ImageProbe.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Toggle.h"

using namespace tw;
using namespace tw::test;

namespace {

const Palette& light = Palette::light();
const Palette& dark = Palette::darkTheme();

QImage paintedButton(const ButtonLook& look, const Palette& pal, QSize size = {120, 36}) {
    return renderPainting(size, pal.grouped,
                          [&](QPainter& p) { paintButton(p, QRectF(QPointF(), size), look, pal); });
}

// A point inside the capsule but left of the label.
QColor fillAt(const QImage& image) {
    // Half of the 36-pixel height, and left of the 16-pixel padding where the label starts.
    return image.pixel(8, 18);
}

QColor alpha(QColor c, double a) {
    c.setAlphaF(a);
    return c;
}

}  // namespace

TEST(Buttons, FillsAndTintsOfEveryKindAndState) {
    struct Case {
        ButtonKind kind;
        const Palette* pal;
        bool hover, pressed, enabled;
        QColor expected;
        const char* why;
    };
    // Expected colours are stacked from the page up: fill over page, then the state's tint over
    // the fill. Hover and pressed together give the 0.14 tint alone, not both. A disabled button
    // ignores both flags, and its fill counts at 0.4 over the page: a channel of 100 over a page
    // of 200 comes out at 160.
    const Case cases[] = {
        {ButtonKind::primary, &light, false, false, true, light.accent, "primary at rest is the accent"},
        {ButtonKind::secondary, &light, false, false, true, over(light.control, light.grouped),
         "light control is translucent accent"},
        {ButtonKind::white, &dark, false, false, true, dark.card, "white takes the card colour"},
        {ButtonKind::ghost, &light, false, false, true, light.grouped, "ghost has no fill at rest"},
        {ButtonKind::ghost, &dark, true, false, true, dark.tile, "hovered ghost gets tile and no tint"},
        {ButtonKind::ghost, &dark, false, true, true, dark.tile, "pressed ghost too"},
        {ButtonKind::secondary, &dark, true, false, true, over(alpha(Qt::white, 0.06), dark.control),
         "dark hover tint is white at 0.06"},
        {ButtonKind::secondary, &dark, true, true, true, over(alpha(Qt::white, 0.14), dark.control),
         "dark pressed tint is white at 0.14"},
        {ButtonKind::secondary, &light, true, false, true,
         over(alpha(Qt::black, 0.06), over(light.control, light.grouped)), "light hover tint is black"},
        {ButtonKind::primary, &light, true, true, true, over(alpha(Qt::black, 0.14), light.accent),
         "light pressed primary"},
        {ButtonKind::primary, &light, true, true, false, over(alpha(light.accent, 0.4), light.grouped),
         "disabled keeps its fill, no tint, at 0.4"},
        {ButtonKind::white, &light, false, false, false, over(alpha(light.card, 0.4), light.grouped),
         "disabled white fades into the page"},
    };
    for (const Case& c : cases) {
        ButtonLook look{.kind = c.kind,
                        .label = "Sync now",
                        .enabled = c.enabled,
                        .hover = c.hover,
                        .pressed = c.pressed};
        EXPECT_TRUE(colorNear(fillAt(paintedButton(look, *c.pal)), c.expected)) << c.why;
    }
}

TEST(Buttons, LabelColourAndSizes) {
    const ButtonLook primary{.kind = ButtonKind::primary, .label = "Add folder pair"};
    const QSize natural = buttonNaturalSize(primary);
    const qreal text = QFontMetricsF(TwFont::semiBold(14)).horizontalAdvance("Add folder pair");
    EXPECT_NEAR(natural.width(), 32 + text, 1);
    EXPECT_EQ(natural.height(), 36);
    const QImage image = paintedButton(primary, light, natural);
    // The window lies wholly inside the capsule: its corner (4, 10) is about 16 from the end's
    // centre at (18, 18), where the radius is 18. Page pixels outside the rounded ends therefore
    // cannot pass for label ink.
    const QRect label = colorBounds(image, light.onAccent, 40, QRect(4, 10, natural.width() - 8, 16));
    EXPECT_NEAR(label.left(), 16, 2);
    // QRect::right() is the last pixel inside, so 16 pixels of padding put it at width - 17.
    EXPECT_NEAR(label.right(), natural.width() - 17, 2);

    const ButtonLook ghost{.kind = ButtonKind::ghost, .label = "Browse"};
    EXPECT_GT(countColor(paintedButton(ghost, dark), dark.accentText, 30), 20);

    // Wide stretches to the room it gets; not wide keeps its natural width; both 36 high.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* wide = new TwButton(ButtonKind::primary, "Update", std::nullopt, true);
    auto* narrow = new TwButton(ButtonKind::secondary, "Later");
    layout->addWidget(wide);
    layout->addWidget(narrow);
    // The widths hold only once the layout has run at this size. The row is 60 high, so a height
    // of 36 shows that the buttons do not stretch vertically.
    renderWidget(row, {300, 60});
    EXPECT_EQ(narrow->width(), buttonNaturalSize(narrow->look()).width());
    EXPECT_EQ(wide->width(), 300 - narrow->width());
    EXPECT_EQ(wide->height(), 36);
    EXPECT_EQ(narrow->height(), 36);
}

TEST(Buttons, IconOnlyKindsAreCirclesWithTheDotsByDefault) {
    struct Case {
        ButtonKind kind;
        int side;
        QColor fill;
        QColor ink;
    };
    for (auto c : {Case{ButtonKind::round, 36, dark.control, dark.accentText},
                   Case{ButtonKind::more, 32, dark.tile, dark.secondary}}) {
        // The more button is drawn hovered, and dark.tile is the fill expected of it then. The
        // label is set to show that these kinds leave it out of both size and drawing.
        ButtonLook look{.kind = c.kind, .label = "hidden", .hover = c.kind == ButtonKind::more};
        EXPECT_EQ(buttonNaturalSize(look), QSize(c.side, c.side));
        // The 50-pixel square is larger than both circles, so a circle stretched to the rectangle
        // or put in its corner would fail.
        auto paint = [&](const ButtonLook& l) {
            return renderPainting({50, 50}, dark.grouped,
                                  [&](QPainter& p) { paintButton(p, QRectF(0, 0, 50, 50), l, dark); });
        };
        const QImage image = paint(look);
        const QRect fill = colorBounds(image, c.fill, 3);
        EXPECT_NEAR(fill.width(), c.side, 2);
        EXPECT_NEAR(fill.height(), c.side, 2);
        EXPECT_NEAR(fill.center().x(), 25, 1);
        // The icon, in the kind's colour, inside the 20-pixel square at the centre; no label anywhere.
        const QRect ink = colorBounds(image, c.ink, 40);
        EXPECT_TRUE(QRect(15, 15, 20, 20).contains(ink)) << ink.x() << "," << ink.y() << " " << ink.width();
        EXPECT_GT(ink.width(), 10);
        // Naming the dots outright must change no pixel, which proves that a missing icon falls
        // back to them.
        look.icon = TwIcon::dots;
        EXPECT_EQ(paint(look), image);
    }

    const ButtonLook withIcon{.kind = ButtonKind::primary, .icon = TwIcon::plus, .label = "Add"};
    const QImage image = paintedButton(withIcon, light, buttonNaturalSize(withIcon));
    // The icon takes 16 pixels and the gap to the label 8. Padding of 16 puts the icon at x 16 to
    // 31 and, in a height of 36, at y 10 to 25.
    EXPECT_EQ(buttonNaturalSize(withIcon).width(), buttonNaturalSize({.label = "Add"}).width() + 24);
    // Two pixels wider than the icon's square on every side, so ink spilling over would be found;
    // the label starts at x 40, beyond it.
    const QRect plus = inkBounds(image, light.accent, 40, QRect(14, 8, 20, 20));
    EXPECT_TRUE(QRect(16, 10, 16, 16).contains(plus));
    EXPECT_GE(plus.width(), 10);
}

TEST(Buttons, APeerNameIsPlainTextAndNoShortcut) {
    // In a dialog Qt makes push buttons auto-default, so Return could trigger one; the parent here
    // brings that rule into play.
    QDialog dialog;
    auto* button = new TwButton(ButtonKind::secondary, "Tom&Jerry <b>x</b>", std::nullopt, false, &dialog);
    EXPECT_FALSE(button->autoDefault());
    EXPECT_FALSE(button->isDefault());
    // Text given to Qt's own setText would turn the ampersand into the shortcut Alt+J. The label
    // therefore stays out of text() and reaches assistive tools through the accessible name.
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_TRUE(button->shortcut().isEmpty());
    EXPECT_EQ(button->accessibleName(), "Tom&Jerry <b>x</b>");
    const qreal literal = QFontMetricsF(TwFont::semiBold(14)).horizontalAdvance("Tom&Jerry <b>x</b>");
    EXPECT_NEAR(button->sizeHint().width(), 32 + literal, 1);
}

TEST(Toggle, TrackKnobAndWhereAClickFlipsIt) {
    for (const Palette* pal : {&light, &dark}) {
        const TextStyle label{.font = TwFont::regular(14), .color = pal->text};
        for (bool on : {false, true}) {
            const QImage image = renderPainting({200, 30}, pal->grouped, [&](QPainter& p) {
                paintToggle(p, QRectF(0, 5, 200, 20), ToggleLook{"Open at login", on}, label, *pal);
            });
            const QColor track = on ? pal->accent : pal->toggleOff;
            // The probe keeps to the end the knob has left: on, the knob's centre is near 188 and
            // the track is read at 168; off, they are near 174 and at 196.
            EXPECT_TRUE(colorNear(image.pixel(on ? 168 : 196, 15), track)) << on;
            EXPECT_TRUE(colorNear(image.pixel(on ? 188 : 174, 15), Qt::white)) << on;  // knob centre
            EXPECT_TRUE(colorNear(image.pixel(182, 6), track)) << "track edge";
            EXPECT_TRUE(colorNear(image.pixel(182, 3), pal->grouped)) << "20 high, not more";
            const QRect text = inkBounds(image, pal->grouped, 60, QRect(0, 0, 150, 30));
            EXPECT_EQ(text.left(), 0);
            EXPECT_LT(text.right(), 152 - 12);
        }
    }

    TwToggle toggle("Open at login");
    renderWidget(toggle, {200, 20});
    // Sent straight to the widget, which got its size from the rendering above. A release lists
    // the buttons still held, hence NoButton, while the press includes its own.
    auto click = [&](QPoint at) {
        QMouseEvent press(QEvent::MouseButtonPress, at, toggle.mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, toggle.mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&toggle, &press);
        QApplication::sendEvent(&toggle, &release);
    };
    click({20, 10});   // the label
    click({155, 10});  // the space before the switch
    EXPECT_FALSE(toggle.isChecked());
    click({180, 10});
    EXPECT_TRUE(toggle.isChecked());
}

TEST(ButtonsGolden, ButtonStrip) {
    for (const Palette* pal : {&light, &dark}) {
        // Four rows of 44 pixels, each a 36-pixel button and a gap of 8, make the height of 176.
        const QImage strip = renderPainting({560, 176}, pal->grouped, [&](QPainter& p) {
            const std::tuple<ButtonKind, std::optional<TwIcon>, const char*> labelled[] = {
                {ButtonKind::primary, TwIcon::plus, "Add iPhone"},
                {ButtonKind::secondary, TwIcon::rotate, "Sync now"},
                {ButtonKind::ghost, std::nullopt, "Browse"},
                {ButtonKind::white, std::nullopt, "Later"},
            };
            int y = 0;
            // Rows: at rest, hovered, pressed, disabled under a pressing pointer.
            for (auto [hover, pressed, enabled] : {std::tuple{false, false, true},
                                                   {true, false, true},
                                                   {true, true, true},
                                                   {true, true, false}}) {
                qreal x = 0;
                for (auto [kind, icon, label] : labelled) {
                    const ButtonLook look{.kind = kind,
                                          .icon = icon,
                                          .label = label,
                                          .enabled = enabled,
                                          .hover = hover,
                                          .pressed = pressed};
                    const int width = buttonNaturalSize(look).width();
                    paintButton(p, QRectF(x, y, width, 36), look, *pal);
                    x += width + 8;
                }
                for (ButtonKind kind : {ButtonKind::round, ButtonKind::more}) {
                    const ButtonLook look{
                        .kind = kind, .enabled = enabled, .hover = hover, .pressed = pressed};
                    // The more button's circle is 32, so it sits centred in this 36-pixel square
                    // with 2 pixels around it.
                    paintButton(p, QRectF(x, y, 36, 36), look, *pal);
                    x += 44;
                }
                y += 44;
            }
        });
        EXPECT_TRUE(matchesGolden(strip, pal->dark ? "button-strip-dark" : "button-strip-light"));
    }
}
