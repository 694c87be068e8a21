/*
 * Compares the images of the tray item and its menu, pixel by pixel, with the templates of
 * MenuBarIcon in one expected colour. The tests set the application's palette and build a TrayItem
 * over a model, then change the palette or the update and look at the same item again. The fixture
 * points configuration and data into a temporary folder and puts the palette back afterwards.
 */
#include "TestModel.h"
#include "app/TrayItem.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "model/AppModel.h"
#include "support/TempDir.h"
#include "ui/look/MenuBarIcon.h"

namespace tw {
namespace {

using test::TestModel;

QPalette desktopPalette(bool dark) {
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(0x2a, 0x2e, 0x32) : QColor(0xef, 0xf0, 0xf1));
    palette.setColor(QPalette::WindowText, dark ? QColor(0xfc, 0xfc, 0xfc) : QColor(0x23, 0x26, 0x29));
    palette.setColor(QPalette::Text, dark ? QColor(0xfc, 0xfc, 0xfc) : QColor(0x23, 0x26, 0x29));
    return palette;
}

// Whether `icon`, drawn `pixels` square, is the template image `shape` (same coverage, pixel by pixel)
// in the one colour `ink`.
::testing::AssertionResult isTemplateIn(const QIcon& icon, int pixels, const QImage& shape,
                                        const QColor& ink) {
    if (icon.isNull()) return ::testing::AssertionFailure() << "no image";
    const QImage drawn = icon.pixmap(QSize(pixels, pixels)).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage expected = shape.convertToFormat(QImage::Format_ARGB32);
    // QIcon::pixmap may hand back a smaller image than asked for, and the loop below reads both
    // images at the same coordinates.
    if (drawn.size() != expected.size())
        return ::testing::AssertionFailure() << "drawn " << drawn.width() << "x" << drawn.height();
    int covered = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QColor got = drawn.pixelColor(x, y);
            if (std::abs(got.alpha() - expected.pixelColor(x, y).alpha()) > 1)
                return ::testing::AssertionFailure() << "coverage differs at " << x << "," << y;
            // Colour is judged only where a pixel is at least half covered. At low alpha, a colour
            // stored premultiplied loses precision, so a faint edge pixel could miss the ink by
            // more than 2.
            if (got.alpha() < 128) continue;
            ++covered;
            if (std::abs(got.red() - ink.red()) > 2 || std::abs(got.green() - ink.green()) > 2 ||
                std::abs(got.blue() - ink.blue()) > 2)
                return ::testing::AssertionFailure() << "colour " << qPrintable(got.name()) << " at " << x
                                                     << "," << y << ", expected " << qPrintable(ink.name());
        }
    // Two blank images would agree everywhere, so a tenth of the square must be well covered: at
    // 22 pixels that is 484 / 10, or 48 pixels.
    if (covered < pixels * pixels / 10) return ::testing::AssertionFailure() << "nearly empty";
    return ::testing::AssertionSuccess();
}

class TrayItemTest : public ::testing::Test {
protected:
    // Runs before the test body builds its model, so a lookup of XDG_CONFIG_HOME made there
    // already finds this test's own folder.
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1); }
    void TearDown() override {
        // The palette belongs to the whole application and would otherwise carry over into the
        // next test.
        QApplication::setPalette(original);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    LaunchOptions options() const {
        LaunchOptions launch;
        launch.data = (dir / "data").string();
        return launch;
    }

    test::TempDir dir;
    const QPalette original = QApplication::palette();
};

TEST_F(TrayItemTest, LabelIsTheGlyphInTheDesktopsLightOrDarkForeground) {
    TestModel model(options());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark desktop" : "light desktop");
        const QColor ink = dark ? Qt::white : Qt::black;
        QApplication::setPalette(desktopPalette(dark));
        TrayItem fresh(model);
        // The template's scale is the pixel size over 18: 36 pixels need scale 2, and 22 need
        // about 1.22. Both images then have the same size, which isTemplateIn requires.
        for (int pixels : {22, 36})
            EXPECT_TRUE(isTemplateIn(fresh.item().icon(), pixels, MenuBarIcon::image(pixels / 18.0), ink))
                << pixels << " px";

        // A running item follows the desktop when it turns the other way.
        const QColor otherInk = dark ? Qt::black : Qt::white;
        QApplication::setPalette(desktopPalette(!dark));
        EXPECT_TRUE(isTemplateIn(fresh.item().icon(), 22, MenuBarIcon::image(22 / 18.0), otherInk));
    }
}

TEST_F(TrayItemTest, OnlyTheOfferedUpdateEntryCarriesTheDownloadImageInTheMenusText) {
    QApplication::setPalette(desktopPalette(false));
    TestModel model(options());
    TrayItem tray(model);
    // Looks the action up at every call, so no pointer to an action is kept across a change of the
    // update. Index 3 is the place that the check and the offer share.
    const auto updateEntry = [&] { return tray.entries().actions().at(3); };
    EXPECT_TRUE(updateEntry()->icon().isNull()) << "Check for Updates… has no image";

    model.setUpdate(UpdateCardState{UpdateCardState::Kind::available, "2.0.1", "Fixes"});
    ASSERT_EQ(updateEntry()->text(), QString::fromUtf8("Update to 2.0.1\u2026"));
    const QColor lightText = desktopPalette(false).color(QPalette::Text);
    EXPECT_TRUE(isTemplateIn(updateEntry()->icon(), 16, MenuBarIcon::download(1), lightText));
    EXPECT_TRUE(isTemplateIn(updateEntry()->icon(), 32, MenuBarIcon::download(2), lightText));

    // The menu is given a dark palette (as the dark look does): the image is redrawn in its new text colour.
    QMenu* menu = nullptr;
    // Finds the menu by its address among the top-level widgets, which gives a pointer its palette
    // can be set through.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget == &tray.entries()) menu = qobject_cast<QMenu*>(widget);
    ASSERT_NE(menu, nullptr);
    menu->setPalette(desktopPalette(true));
    EXPECT_TRUE(isTemplateIn(updateEntry()->icon(), 16, MenuBarIcon::download(1),
                             desktopPalette(true).color(QPalette::Text)));

    // The first round goes from an offer to a failure, the second from the failure to no update;
    // in both the image must be gone along with the offer's text.
    for (const auto& other :
         {std::optional<UpdateCardState>(UpdateCardState{UpdateCardState::Kind::failed, {}, {}}),
          std::optional<UpdateCardState>()}) {
        model.setUpdate(other);
        EXPECT_EQ(updateEntry()->text(), QString::fromUtf8("Check for Updates\u2026"));
        EXPECT_TRUE(updateEntry()->icon().isNull());
    }
}

}  // namespace
}  // namespace tw
