/*
 * Checks the colour values of the two palettes and how Theme chooses between them, either by a
 * forced choice or by the lightness of the application's palette. It also checks when a change is
 * signalled and who sees it: widgets under a marked root, popups and open windows. The application
 * palette is global to the process, so tests that alter it hold a PlatformPalette, which resets it
 * on leaving the scope.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QWidget>

#include "ImageProbe.h"
#include "ui/look/Palette.h"
#include "ui/look/Theme.h"

using namespace tw;

using tw::test::waitUntil;

namespace {

// Only the window colour is set, which is enough to move a theme that follows the platform to the
// other side.
QPalette platformPalette(const QColor& window) {
    QPalette p;
    p.setColor(QPalette::Window, window);
    return p;
}

// Sets the platform palette for one test and puts the default back afterwards.
class PlatformPalette {
public:
    explicit PlatformPalette(const QColor& window) { QApplication::setPalette(platformPalette(window)); }
    // Being a destructor, this also runs when an assertion leaves the test early, so later tests
    // don't inherit the colour.
    ~PlatformPalette() { QApplication::setPalette(QPalette()); }
};

class PaintCounter : public QWidget {
public:
    // Goes up once per paint event; nothing is drawn.
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++paints; }
};

}  // namespace

TEST(Palette, ArgbWordsConvertWithTheirOpacity) {
    // The bytes are alpha, red, green, blue: 0x14 is 20, 0x3E is 62, 0x8E is 142 and 0xFF is 255.
    const QColor control = argbColor(0x143E8EFF);
    EXPECT_EQ(control.red(), 62);
    EXPECT_EQ(control.green(), 142);
    EXPECT_EQ(control.blue(), 255);
    EXPECT_EQ(control.alpha(), 20);
    // Zero is a valid, fully transparent black, which differs from a default QColor, as that one
    // is invalid.
    EXPECT_EQ(argbColor(0), QColor(0, 0, 0, 0));

    const Palette& light = Palette::light();
    const Palette& dark = Palette::darkTheme();
    EXPECT_FALSE(light.dark);
    EXPECT_TRUE(dark.dark);
    // The translucent two: light control is the accent at 20/255, dark border is white at 26/255.
    EXPECT_EQ(light.control, argbColor(0x143E8EFF));
    EXPECT_EQ(dark.border, QColor(255, 255, 255, 26));
    EXPECT_EQ(light.tile, light.grouped);
    EXPECT_EQ(dark.control, dark.tile);
    EXPECT_EQ(light.grouped, QColor(236, 246, 254));
    EXPECT_EQ(dark.grouped, QColor(2, 10, 16));
    EXPECT_EQ(dark.card, argbColor(0xFF14283E));
    EXPECT_EQ(light.accentText, argbColor(0xFF006CCC));
    EXPECT_EQ(dark.secondary, argbColor(0xFFA3C4D6));
}

TEST(Theme, OptionValues) {
    EXPECT_EQ(Theme::choiceFromOption("dark"), Theme::Choice::dark);
    EXPECT_EQ(Theme::choiceFromOption("light"), Theme::Choice::light);
    // Matching is case sensitive, and text that isn't recognised falls back to following the
    // system.
    EXPECT_EQ(Theme::choiceFromOption("Dark"), Theme::Choice::system);
    EXPECT_EQ(Theme::choiceFromOption(""), Theme::Choice::system);
}

TEST(Theme, AForcedChoiceHoldsWhateverThePlatformSays) {
    PlatformPalette platform(QColor(20, 20, 20));
    Theme light(Theme::Choice::light);
    EXPECT_FALSE(light.palette().dark);

    int changes = 0;
    QObject::connect(&light, &Theme::changed, [&] { ++changes; });
    // The platform goes light and then dark. Neither step may emit a change while the choice is
    // forced.
    QApplication::setPalette(platformPalette(QColor(240, 240, 240)));
    QApplication::setPalette(platformPalette(QColor(10, 10, 10)));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(light.palette(), Palette::light());

    light.force(Theme::Choice::dark);
    // The count is read straight after force, without running the event loop, so the signal has to
    // arrive synchronously.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(light.palette(), Palette::darkTheme());
}

TEST(Theme, FollowsThePlatformPaletteLightness) {
    PlatformPalette platform(QColor(245, 245, 245));
    Theme theme;
    EXPECT_FALSE(theme.palette().dark);

    int changes = 0;
    QObject::connect(&theme, &Theme::changed, [&] { ++changes; });
    QApplication::setPalette(platformPalette(QColor(30, 32, 36)));
    EXPECT_TRUE(theme.palette().dark);
    EXPECT_EQ(changes, 1);
    // A change that keeps the lightness side is no change.
    QApplication::setPalette(platformPalette(QColor(40, 40, 40)));
    EXPECT_EQ(changes, 1);
    QApplication::setPalette(platformPalette(QColor(200, 200, 200)));
    EXPECT_FALSE(theme.palette().dark);
    EXPECT_EQ(changes, 2);
}

TEST(Theme, OnlyWidgetsUnderAThemedRootSeeTheDarkSet) {
    Theme theme(Theme::Choice::dark);
    QWidget root;
    QWidget* child = new QWidget(&root);
    QWidget loose;
    Theme::markThemed(&root);
    EXPECT_EQ(Theme::of(child), Palette::darkTheme());
    EXPECT_EQ(Theme::of(&root), Palette::darkTheme());
    // This widget has no marked root above it, so it gets the light set even though the theme is
    // dark.
    EXPECT_EQ(Theme::of(&loose), Palette::light());
}

TEST(Theme, AChangeRepaintsEveryWindowAndRecoloursPopups) {
    Theme theme(Theme::Choice::light);
    PaintCounter first;
    PaintCounter second;
    first.resize(20, 20);
    second.resize(20, 20);
    first.show();
    second.show();
    // Both windows must have had their first paint. Otherwise that paint could later pass for the
    // repaint caused by the theme.
    ASSERT_TRUE(waitUntil([&] { return first.paints > 0 && second.paints > 0; }));
    QMenu menu;
    // Applied only once: the menu must pick up the dark colours below by itself when the theme
    // changes.
    theme.applyToPopup(&menu);
    EXPECT_EQ(menu.style()->name().toLower(), "fusion");
    EXPECT_EQ(menu.palette().color(QPalette::Window), Palette::light().card);

    // Showing a window can cause several paints, so the counts so far are the baseline, not 1.
    const int before1 = first.paints, before2 = second.paints;
    theme.force(Theme::Choice::dark);
    EXPECT_TRUE(waitUntil([&] { return first.paints > before1 && second.paints > before2; }));
    EXPECT_EQ(menu.palette().color(QPalette::Window), Palette::darkTheme().card);
    EXPECT_EQ(menu.palette().color(QPalette::Text), Palette::darkTheme().text);
}
