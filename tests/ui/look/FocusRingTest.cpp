/*
 * Checks the keyboard focus ring in two halves. The first paints each control with and without
 * focus and reads one pixel where the ring must run. The second feeds a sequence of focus events
 * to one FocusShown and checks after each whether the ring should show. Painting gets the focus as
 * a plain flag, so neither half needs a widget or an event loop.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <functional>

#include "ImageProbe.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/FocusRing.h"
#include "ui/look/Fonts.h"
#include "ui/look/Toggle.h"
#include "ui/look/TreeRow.h"

using namespace tw;
using namespace tw::test;

namespace {

TEST(FocusRing, EveryControlShowsTheKeyboardFocusInThePalette) {
    using Paint = std::function<void(QPainter&, const Palette&, bool focused)>;
    struct Case {
        const char* why;
        QSize size;
        QPoint probe;  // a point on the ring
        bool onAccent;
        Paint paint;
    };
    const auto button = [](ButtonKind kind) {
        // kind is captured by value because the returned function outlives this call: the table
        // below keeps it.
        return [kind](QPainter& p, const Palette& pal, bool focused) {
            paintButton(p, QRectF(0, 0, 120, 36),
                        ButtonLook{.kind = kind, .label = "Cancel", .focused = focused}, pal);
        };
    };
    const auto toggle = [](bool on) {
        return [on](QPainter& p, const Palette& pal, bool focused) {
            paintToggle(p, QRectF(0, 0, 200, 20), ToggleLook{"Open at login", on, focused},
                        TextStyle{.font = TwFont::regular(14), .color = pal.text}, pal);
        };
    };
    // onAccent marks the controls whose own fill is the accent. Their ring runs inside the fill,
    // in the colour meant for ink on the accent, so the probe sits at y 4 and not at y 1. The
    // round button's circle is centred in its 120 by 36 rectangle, which puts its top at x 60.
    const Case cases[] = {
        {"a secondary button rings its edge", {120, 36}, {60, 1}, false, button(ButtonKind::secondary)},
        {"a primary button rings inside its accent fill",
         {120, 36},
         {60, 4},
         true,
         button(ButtonKind::primary)},
        {"a round button rings its circle", {120, 36}, {60, 1}, false, button(ButtonKind::round)},
        {"a switch that is off rings its track", {200, 20}, {182, 1}, false, toggle(false)},
        {"a switch that is on rings inside its accent track", {200, 20}, {172, 4}, true, toggle(true)},
        {"a found computer's row",
         {300, 66},
         {150, 1},
         false,
         [](QPainter& p, const Palette& pal, bool focused) {
             paintDeviceItem(
                 p, QRectF(0, 0, 300, 66),
                 DeviceItemLook{.title = "Desk", .status = "10.0.0.7", .computer = true, .focused = focused},
                 pal);
         }},
        {"a chosen found computer's row",
         {300, 66},
         {150, 1},
         false,
         [](QPainter& p, const Palette& pal, bool focused) {
             paintDeviceItem(p, QRectF(0, 0, 300, 66),
                             DeviceItemLook{.title = "Desk", .selected = true, .focused = focused}, pal);
         }},
        {"a folder row",
         {300, 36},
         {150, 1},
         false,
         [](QPainter& p, const Palette& pal, bool focused) {
             TreeRowLook look;
             look.node.name = "Photos";
             look.selected = true;
             look.focused = focused;
             paintTreeRow(p, QRectF(0, 0, 300, 36), look, pal);
         }},
    };
    for (const Palette* pal : {&Palette::light(), &Palette::darkTheme()}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + (pal->dark ? " (dark)" : " (light)"));
            const QColor ring = c.onAccent ? pal->onAccent : pal->accentText;
            const auto shot = [&](bool focused) {
                return renderPainting(c.size, pal->card, [&](QPainter& p) { c.paint(p, *pal, focused); });
            };
            EXPECT_TRUE(colorNear(shot(true).pixelColor(c.probe), ring, 24));
            // The same point without focus must differ, or a control's own fill or border could
            // pass for the ring.
            EXPECT_FALSE(colorNear(shot(false).pixelColor(c.probe), ring, 24)) << "nothing without the focus";
        }
    }
}

TEST(FocusRing, OnlyFocusNotGivenByAClickShows) {
    struct Step {
        bool in;
        Qt::FocusReason reason;
        bool shown;
        const char* why;
    };
    // The order matters, since each step starts from the state the one before left. Leaving for
    // another window or a popup hides the ring but keeps whether it was shown, and coming back for
    // the same reason restores it: a click then a window switch stays hidden, Shift-Tab then a
    // switch shows again.
    const Step steps[] = {
        {true, Qt::TabFocusReason, true, "Tab shows it"},
        {false, Qt::TabFocusReason, false, "leaving hides it"},
        {true, Qt::MouseFocusReason, false, "a click shows nothing"},
        {false, Qt::ActiveWindowFocusReason, false, "the window goes to the back"},
        {true, Qt::ActiveWindowFocusReason, false, "and comes back as it was: hidden"},
        {true, Qt::BacktabFocusReason, true, "Shift-Tab shows it"},
        {false, Qt::ActiveWindowFocusReason, false, "the window goes to the back"},
        {true, Qt::ActiveWindowFocusReason, true, "and comes back as it was: shown"},
        {false, Qt::PopupFocusReason, false, "a menu opens over it"},
        {true, Qt::PopupFocusReason, true, "and closes again"},
        {true, Qt::OtherFocusReason, true, "focus the program gives shows"},
    };
    // One object serves the whole table; a fresh one per step would lose what the returning steps
    // depend on.
    FocusShown focus;
    for (const Step& step : steps) {
        if (step.in)
            focus.focusIn(step.reason);
        else
            focus.focusOut(step.reason);
        EXPECT_EQ(focus.shown(), step.shown) << step.why;
    }
}

}  // namespace
