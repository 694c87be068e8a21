#include <QTest>

#include "Golden.h"
#include "ImageProbe.h"
#include "WindowsFixture.h"
#include "support/Loopback.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/QrCode.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/sheets/AddComputerSheet.h"
#include "ui/sheets/AddPairSheet.h"
#include "ui/sheets/AddPhoneSheet.h"

using namespace tw;

namespace tw::test {
namespace {

// Each sheet as a user sees it, in both palettes, with its longest texts laid out in full.
class SheetGolden : public WindowsFixture, public ::testing::WithParamInterface<Theme::Choice> {
protected:
    bool dark() const { return GetParam() == Theme::Choice::dark; }
    // The palette is part of the picture's name, so "sheet-add-pair" is compared with
    // "sheet-add-pair-dark" or "sheet-add-pair-light".
    QString golden(const char* name) const {
        return QString::fromLatin1(name) + (dark() ? QStringLiteral("-dark") : QStringLiteral("-light"));
    }
    // The sheet at its width and the height its texts need there.
    static QImage shot(QWidget& sheet, int width) {
        return renderWidget(sheet, QSize(width, sheet.heightForWidth(width)));
    }

    // Built with the fixture, so the palette is in place before a test body creates its sheet.
    Theme theme{GetParam()};
};

// The text record carries the short id of 16 characters and the name, and the sheet's rows are
// looked up by that short id.
BonjourService computerService(const std::string& id16, const std::string& name) {
    return BonjourService{.instance = name,
                          .host = name + ".local.",
                          .address = "10.0.0.7",
                          .port = 52611,
                          .txt = {{"k", "pc"}, {"id", id16}, {"n", name}}};
}

// Finds `services` in its first round, then nothing more until the sheet goes.
ComputerBrowse browseFinding(std::vector<BonjourService> services) {
    // The counter sits behind a shared pointer because a std::function must be copyable and an
    // atomic is not; copies of the browser then share one count of rounds.
    return [services = std::move(services), calls = std::make_shared<std::atomic<int>>(0)](
               int, const std::function<bool()>& cancelled) {
        // Later rounds sleep in the calling thread until cancelled() turns true, so this must run
        // off the GUI thread, and whoever started it has to cancel before waiting for it to end.
        if ((*calls)++ == 0) return services;
        while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return std::vector<BonjourService>{};
    };
}

TEST_P(SheetGolden, LinkAComputerShowingTheCode) {
    // The full id is 16 + 48 = 64 characters, and its first 16 are the ones the service "Lab"
    // announces. One of the two computers found is thus already linked.
    Phone linked = device("3333333333333333" + std::string(48, 'a'), "Lab", true);
    link(linked);
    model->setSheet(AppModel::Sheet::addComputer);
    AddComputerSheet sheet(*model, nullptr,
                           browseFinding({computerService("2222222222222222", "Studio Desk"),
                                          computerService("3333333333333333", "Lab")}));
    // Both services arrive in the same round, so waiting for one row is enough before the other is
    // tapped.
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet.row("3333333333333333") != nullptr; }));
    sheet.tapRow("2222222222222222");
    // A computer that takes the connection and says nothing: the code waits for its user.
    LoopbackListener silent;
    sheet.link(*testTarget("127.0.0.1:" + std::to_string(silent.port())));
    // The silent listener never sends anything a code could come from, so the test puts a fixed
    // one on the sheet itself.
    sheet.showCode("123 456");
    settle();
    EXPECT_TRUE(matchesGolden(shot(sheet, AddComputerSheet::width), golden("sheet-link-computer-code")));
}

TEST_P(SheetGolden, LinkAComputerFindingNoneAfterAFailure) {
    model->setSheet(AppModel::Sheet::addComputer);
    AddComputerSheet sheet(*model, nullptr, browseFinding({}));
    // The search has to end first, or the picture could still show it running instead of its empty
    // result.
    ASSERT_TRUE(
        eventuallyOnGui([&] { return sheet.state().stage != AddComputerSheet::State::Stage::searching; }));
    // Nothing listens on this port, so the attempt fails; the shot waits until the sheet has
    // stopped linking.
    sheet.link(*testTarget("127.0.0.1:" + std::to_string(closedPort())));
    ASSERT_TRUE(eventuallyOnGui([&] { return !sheet.state().linking(); }));
    settle();
    EXPECT_TRUE(matchesGolden(shot(sheet, AddComputerSheet::width), golden("sheet-link-computer-none")));
}

// Where the keyboard is: a ring on the row Tab reached, and on the primary button.
TEST_P(SheetGolden, KeyboardFocusOnARowAndOnTheMainButton) {
    model->setSheet(AppModel::Sheet::addComputer);
    AddComputerSheet sheet(*model, nullptr,
                           browseFinding({computerService("2222222222222222", "Studio Desk"),
                                          computerService("3333333333333333", "Lab")}));
    sheet.resize(AddComputerSheet::width, sheet.heightForWidth(AddComputerSheet::width));
    sheet.show();
    sheet.activateWindow();
    // A widget gets the keyboard focus only in an active window, so the sheet is really shown
    // here, unlike in the other tests.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet.row("3333333333333333") != nullptr; }));
    settle();
    // The reason says that the focus came from the keyboard, which lets a widget tell it from a
    // mouse click.
    sheet.row("2222222222222222")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sheet.row("2222222222222222"), Qt::Key_Space);
    QTest::keyClick(sheet.row("2222222222222222"), Qt::Key_Tab);
    settle();
    EXPECT_TRUE(matchesGolden(shot(sheet, AddComputerSheet::width), golden("sheet-link-computer-focus-row")));
    sheet.mainButtonWidget()->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(
        matchesGolden(shot(sheet, AddComputerSheet::width), golden("sheet-link-computer-focus-button")));
}

TEST_P(SheetGolden, AddPairForAPhone) {
    Phone phone = device(std::string(64, 'b'), "Anna’s iPhone");
    link(phone);
    model->setSelectedPhone(phone.id);
    model->setSheet(AppModel::Sheet::addPair);
    // The lister ignores the device and the folder asked for and answers with the same three top
    // folders each time.
    const FolderLister lister = [](const Phone&, const std::optional<std::string>&) {
        return FolderListing{{{"Photos", "Photos", 0, 0, true},
                              {"Music", "Music", 0, 0, false},
                              {"Documents", "Documents", 0, 0, true}},
                             {}};
    };
    AddPairSheet sheet(*model, lister);
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet.tree().size() == 3; }));
    sheet.choose(1);
    // A path typed in by the test does not depend on the home folder of the machine it runs on.
    sheet.pathFieldWidget()->setText(QStringLiteral("~/Music"));
    settle();
    EXPECT_TRUE(matchesGolden(shot(sheet, AddPairSheet::width), golden("sheet-add-pair")));
}

TEST_P(SheetGolden, LinkAPhone) {
    model->setSheet(AppModel::Sheet::addPhone);
    {
        AddPhoneSheet sheet(*model);
        // Every opening has a secret of its own: the picture shows a fixed link.
        QrView* code = nullptr;
        // The cast is tried on each child widget and the first match is kept; dynamic_cast works
        // whether or not QrView has meta-object data of its own.
        for (QWidget* child : sheet.findChildren<QWidget*>())
            if (!code) code = dynamic_cast<QrView*>(child);
        ASSERT_NE(code, nullptr);
        code->setText(QStringLiteral("twinshelf://pc?k=golden&s=golden&n=Desk"));
        EXPECT_TRUE(matchesGolden(shot(sheet, AddPhoneSheet::width), golden("sheet-link-phone")));
    }
}

INSTANTIATE_TEST_SUITE_P(BothPalettes, SheetGolden,
                         ::testing::Values(Theme::Choice::light, Theme::Choice::dark), [](const auto& info) {
                             // The suffix becomes part of the test name, where GoogleTest wants
                             // unique names made of letters, digits and underscores.
                             return info.param == Theme::Choice::dark ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace tw::test
