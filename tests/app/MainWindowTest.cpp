/*
 * Drives the real main window and its content on a model whose data lies in a temporary folder.
 * The tests cover the saved window frame, the geometry and colours of the card, and the sheets.
 * Control runs both ways for sheets: setting one on the model opens a dialog through SheetHost,
 * and rejecting the dialog clears the model. Replaced dialogs are destroyed later by the event
 * loop, so those checks wait.
 */
#include "TestModel.h"
#include "app/MainWindow.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <cstdlib>

#include "QtWaiting.h"
#include "app/MainContent.h"
#include "app/Preferences.h"
#include "app/SheetHost.h"
#include "model/AppModel.h"
#include "storage/Store.h"
#include "support/TempDir.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/sheets/AddComputerSheet.h"

namespace tw {
namespace {

using test::TestModel;

class MainWindowTest : public ::testing::Test {
protected:
    // Keeps each test's data in its own folder, away from the user's store.
    LaunchOptions options() const {
        LaunchOptions given;
        given.data = (dir / "data").string();
        return given;
    }
    test::TempDir dir;
};

TEST_F(MainWindowTest, FirstFrameIsTheDefaultThenTheSavedOne) {
    // The frame lives in the preferences and not in the data folder, so one left by an earlier run
    // would hide the default size.
    preferences().remove("TwinshelfMain");
    TestModel model(options());
    {
        MainWindow window(model);
        EXPECT_EQ(window.size(), QSize(1200, 840));
        EXPECT_EQ(window.minimumSize(), QSize(900, 600));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Twinshelf"));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // On a screen 768 high, plain centring would put a window of 840 at (768 - 840) / 2 = -36,
        // with its title bar out of reach.
        EXPECT_GE(window.y(), screen.top()) << "centred, but never above a screen smaller than the window";
        window.show();
        window.setGeometry(40, 50, 1000, 700);
        window.close();  // closing saves the frame and only hides the window
    }
    // The second window is built after the first is gone, so it can know the size only from what
    // was saved.
    MainWindow again(model);
    EXPECT_EQ(again.size(), QSize(1000, 700));
}

TEST_F(MainWindowTest, CardInThePalette) {
    TestModel model(options());
    for (const auto choice : {Theme::Choice::light, Theme::Choice::dark}) {
        // The theme is set up before the content, so the widgets are built and painted under it.
        Theme theme(choice);
        MainContent content(model);
        content.resize(1200, 840);
        const QImage image = content.grab().toImage();
        const Palette& palette = theme.palette();
        // The card reaches from x 288 to 1192 and from y 0 to 832, so x 1196 and y 836 fall in the
        // 8 units of page around it.
        EXPECT_EQ(image.pixelColor(1196, 400), palette.grouped) << "8 units of page right of the card";
        EXPECT_EQ(image.pixelColor(700, 836), palette.grouped) << "and below it";
        EXPECT_EQ(image.pixelColor(700, 400), palette.card);
        // The card touches the top of the window: row 0 is its border line and row 1 already its
        // fill.
        EXPECT_NE(image.pixelColor(700, 0), palette.card) << "a border line inside the card's top edge";
        EXPECT_EQ(image.pixelColor(700, 1), palette.card);
    }
}

TEST_F(MainWindowTest, PanelSlotFollowsWhetherDevicesExist) {
    TestModel model(options());
    MainContent content(model);
    content.resize(1200, 840);
    content.show();
    const QRect card = content.cardRect();
    EXPECT_EQ(card, QRect(288, 0, 1200 - 288 - 8, 840 - 8));
    // With no device stored, the slot fills the card up to its one-unit border: 904 by 832 becomes
    // 902 by 830.
    EXPECT_EQ(content.panelSlot()->geometry(), card.adjusted(1, 1, -1, -1)) << "the welcome view";
    model.store().putPhone(Phone{.id = std::string(64, 'a'),
                                 .name = "P",
                                 .custom = "",
                                 .model = "",
                                 .key = Bytes(32, 1),
                                 .host = "",
                                 .port = 0,
                                 .computer = false,
                                 .shared = {}});
    // The phone was written straight to the store; reloading the model is what brings the change
    // to the content.
    model.reload();
    // The panel keeps 24 units more on each side than the welcome view, so the slot is now 854 by
    // 782.
    EXPECT_EQ(content.panelSlot()->geometry(), card.adjusted(25, 25, -25, -25)) << "the device panel";
    EXPECT_EQ(content.sidebarSlot()->geometry(), QRect(0, 0, 288, 840));
}

TEST_F(MainWindowTest, SheetFollowsTheModel) {
    TestModel model(options());
    MainWindow window(model);
    window.show();
    SheetHost& host = window.sheets();
    EXPECT_EQ(host.dialog(), nullptr);

    model.setSheet(AppModel::Sheet::addPair);
    // A QPointer is needed because the dialog is destroyed further down and its end is checked
    // through it.
    QPointer<QDialog> first = host.dialog();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    // Window-modal blocks the parent window alone, so the dialog needs that window as its parent.
    EXPECT_EQ(first->windowModality(), Qt::WindowModal);
    EXPECT_EQ(first->parentWidget(), &window);

    model.setSheet(AppModel::Sheet::addComputer);
    ASSERT_NE(host.dialog(), nullptr);
    EXPECT_NE(host.dialog(), first.data()) << "another sheet replaces the open one";
    // The old dialog may outlive the switch for a moment, so the check lets the event loop run.
    EXPECT_TRUE(eventuallyOnGui([&] { return first.isNull(); }));

    // Esc or the dialog's close button cancel it: the model shows no sheet.
    QPointer<QDialog> second = host.dialog();
    second->reject();
    EXPECT_EQ(model.sheet(), std::nullopt);
    EXPECT_EQ(host.dialog(), nullptr);
    EXPECT_TRUE(eventuallyOnGui([&] { return second.isNull(); }));
}

// A sheet is a window of its own, not a child of the themed content: it is themed at its root.
TEST_F(MainWindowTest, SheetsFollowTheDarkPaletteHaveOnlyACloseButtonAndFitTheirTexts) {
    Theme theme(Theme::Choice::dark);
    TestModel model(options());
    MainWindow window(model);
    window.show();
    // The loop ends with the computer sheet still open, and the second half of the test goes on
    // with that one.
    for (const AppModel::Sheet sheet : {AppModel::Sheet::addPair, AppModel::Sheet::addComputer}) {
        model.setSheet(sheet);
        QDialog* dialog = window.sheets().dialog();
        ASSERT_NE(dialog, nullptr);
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
        // The first item of the dialog's layout is the sheet's content, whose theme is looked up
        // from the widget itself.
        QWidget* content = dialog->layout()->itemAt(0)->widget();
        EXPECT_TRUE(Theme::of(content).dark);
        const QImage image = dialog->grab().toImage();
        EXPECT_EQ(image.pixelColor(4, 4), Palette::darkTheme().card);
        // Wrapped texts need more height at a smaller width, so the right height is the one the
        // layout asks for at the current width.
        EXPECT_EQ(dialog->height(), dialog->layout()->totalHeightForWidth(dialog->width()));
    }

    // The status under the list grows with its text, and the sheet with it.
    auto* sheet = window.sheets().dialog()->findChild<AddComputerSheet*>();
    ASSERT_NE(sheet, nullptr);
    QDialog* dialog = window.sheets().dialog();
    const int before = dialog->height();
    // Long enough to make the status text, which contains it, wrap over several lines.
    const std::string name(120, 'n');
    sheet->link(FoundComputer{.id16 = "", .name = name, .host = "127.0.0.1", .port = 1});
    // The attempt fails at once; its text is as long, and the sheet follows either.
    const auto fitted = [&] {
        return dialog->height() == dialog->layout()->totalHeightForWidth(dialog->width()) &&
               !sheet->state().linking();
    };
    ASSERT_TRUE(eventuallyOnGui(fitted));
    TwText* status = sheet->statusTextWidget();
    EXPECT_GE(status->height(), status->heightForWidth(status->width()));
    // Makes sure the text really is tall; with a short one the check above would prove little.
    EXPECT_GT(status->heightForWidth(status->width()), 40);
    EXPECT_GT(dialog->height(), before);
    model.setSheet(std::nullopt);
}

}  // namespace
}  // namespace tw
