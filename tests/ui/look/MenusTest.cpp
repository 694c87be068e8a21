/*
 * Checks menus made from lists of labels and callbacks, and the icons drawn for the menu bar. A
 * menu from build belongs to the caller, so those tests hold it in a unique_ptr; one opened by
 * popUp destroys itself after closing and is watched through a QPointer. The icon tests render at
 * a scale factor and compare the ink with the geometry of the drawing.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "ImageProbe.h"
#include "ui/look/MenuActions.h"
#include "ui/look/MenuBarIcon.h"

using namespace tw;
using namespace tw::test;

TEST(MenuActions, EntriesSeparatorsAndTheActionChosen) {
    std::vector<int> ran;
    // The separator has a callback too, which shows that it is neither run nor counted: the third
    // entry gets number 1 but still runs its own callback, which records 2.
    const std::vector<MenuEntry> entries = {
        {"Open Folder", [&] { ran.push_back(0); }},
        {"-", [&] { ran.push_back(1); }},
        {"Remove Pair...", [&] { ran.push_back(2); }},
    };
    std::unique_ptr<QMenu> menu(MenuActions::build(entries));
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->data().toInt(), 0);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->data().toInt(), 1);
    items[2]->trigger();
    EXPECT_EQ(ran, std::vector<int>{2});

    std::unique_ptr<QMenu> empty(MenuActions::build({}));
    EXPECT_TRUE(empty->actions().isEmpty());
}

TEST(MenuActions, PeerNamesAreNoShortcuts) {
    std::unique_ptr<QMenu> menu(MenuActions::build({{"Rename Tom&Jerry <b>x</b>", [] {}}}));
    QAction* item = menu->actions().at(0);
    // In a QAction's text a single ampersand marks a mnemonic, so a name's own ampersand has to be
    // doubled. iconText strips that again and gives back the original label.
    EXPECT_EQ(item->text(), "Rename Tom&&Jerry <b>x</b>");
    EXPECT_EQ(item->iconText(), "Rename Tom&Jerry <b>x</b>");
    EXPECT_TRUE(item->shortcut().isEmpty());
}

TEST(MenuActions, PopUpNeedsAnAnchorAndTheMenuGoesWhenClosed) {
    bool ran = false;
    // Without an anchor nothing opens, and the callback stays unused.
    MenuActions::popUp({{"Sync", [&] { ran = true; }}}, nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    QWidget window;
    window.resize(200, 200);
    window.show();
    MenuActions::popUp({{"Sync", [&] { ran = true; }}}, &window);
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 1);
    menu->close();
    // The menu may be deleted some time after close returns, so the test waits for the pointer to
    // clear instead of checking at once.
    EXPECT_TRUE(waitUntil([&] { return menu.isNull(); }));
    EXPECT_FALSE(ran);
}

TEST(MenuActions, OpenedFromTheKeyboardTheMenuComesUnderTheFocusedControl) {
    QWidget window;
    window.setGeometry(300, 300, 200, 200);
    auto* button = new QPushButton(QStringLiteral("More"), &window);
    button->setGeometry(40, 60, 80, 30);
    window.show();
    window.activateWindow();
    // A widget only receives keyboard focus in an active window, so this wait must come before
    // setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    button->setFocus(Qt::TabFocusReason);
    QCursor::setPos(5, 5);  // far from the window
    MenuActions::popUp({{"Sync", [] {}}}, &window);
    QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    // The expected place is the button's lower left corner. With the window at (300, 300) that is
    // (340, 390), while a menu placed at the pointer would open near (5, 5).
    EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(0, button->height())));
    menu->close();
    EXPECT_TRUE(waitUntil([&] { return menu.isNull(); }));
}

TEST(MenuBarIcon, DownloadFillsItsSquareWithAStrokeOneAndAHalfWide) {
    const QImage image = MenuBarIcon::download(2);
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(image.devicePixelRatio(), 2);
    // The 24-unit box fills the image: the tray from x 4 to 20 and y 17 to 21 (units), plus half the stroke.
    const QRect ink = inkBounds(image);
    // One unit is 32 / 24 pixels and half the stroke is 1.125 units. The left edge is (4 - 1.125)
    // * 4/3 = 3.83, the right (20 + 1.125) * 4/3 = 28.17 and the bottom (21 + 1.125) * 4/3 = 29.5.
    EXPECT_NEAR(ink.left(), 3.8, 1);
    EXPECT_NEAR(ink.right(), 28.2, 1);
    EXPECT_NEAR(ink.top(), 3.8, 1);
    EXPECT_NEAR(ink.bottom(), 29.5, 1);
    // The stem at x 12: 2.25 units are 3 pixels here.
    EXPECT_NEAR(inkCoverage(image, QRect(0, 10, 32, 1)), 3, 0.3);
    EXPECT_EQ(qRed(image.pixel(16, 10)) + qGreen(image.pixel(16, 10)) + qBlue(image.pixel(16, 10)), 0);
}

TEST(MenuBarIcon, GlyphIsFifteenHighAndCentred) {
    const QImage image = MenuBarIcon::image(4);
    EXPECT_EQ(image.size(), QSize(72, 72));
    const QRect ink = inkBounds(image, Qt::transparent, 30);
    // 1.5 points free above and below, 14.06 wide in the middle of 18.
    EXPECT_NEAR(ink.top(), 6, 1);
    EXPECT_NEAR(ink.bottom() + 1, 66, 1);
    // The 105 by 112 glyph scaled to 15 high is 14.0625 wide, or 56.25 pixels at scale 4. That
    // leaves 7.875 free on each side of the 72. The 1 added to right and bottom turns the last ink
    // pixel into an edge.
    EXPECT_NEAR(ink.left(), (72 - 14.0625 * 4) / 2, 1);
    EXPECT_NEAR(ink.right() + 1, 72 - (72 - 14.0625 * 4) / 2, 1);
    EXPECT_EQ(image.pixel(36, 20), qRgba(0, 0, 0, 255));
    EXPECT_EQ(MenuBarIcon::glyph().boundingRect(), QRectF(0, 0, 105, 112));
}
