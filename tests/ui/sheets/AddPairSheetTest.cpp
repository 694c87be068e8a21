/*
 * Tests AddPairSheet, which lists a device's folders in a tree and pairs the chosen one with a
 * local folder. A scripted device stands in for the real one: the sheet calls its lister away from
 * the GUI thread, and the answers come back through GUI events. Tests set the answers before
 * opening the sheet, may hold them back to catch the sheet while it is loading, and then wait for
 * the tree or the hint to change. Stored pairs and the open sheet are checked in the model.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "WindowsFixture.h"
#include "storage/Store.h"
#include "ui/look/Buttons.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/look/TreeRow.h"
#include "ui/sheets/AddPairSheet.h"

using namespace tw;

namespace tw::test {
namespace {

// A device whose answers the test sets, and which can hold them back until released.
class ScriptedDevice {
public:
    // The returned function keeps a pointer to this device, which must therefore outlive the
    // calls. The fixture declares it before the sheet, so it is destroyed after it.
    FolderLister lister() {
        return [this](const Phone&, const std::optional<std::string>& path) {
            std::unique_lock hold(lock);
            // Recorded before the wait, so a test can see that a request was made while its answer
            // is still held back. The top level has no path and is noted as "<top>".
            asked.push_back(path.value_or("<top>"));
            changed.notify_all();
            // Waiting releases the lock, so the test can go on calling answer(), requests() and
            // hold() meanwhile.
            changed.wait(hold, [&] { return !holding; });
            // Looked up after the wait, so an answer set while the request was held still counts.
            // A path without an answer gives the error "not found", which tests use as a failing
            // folder.
            const auto found = answers.find(path.value_or("<top>"));
            ++served;
            return found == answers.end() ? FolderListing{{}, QStringLiteral("not found")} : found->second;
        };
    }
    void answer(const std::string& path, FolderListing listing) {
        std::lock_guard guard(lock);
        answers[path] = std::move(listing);
    }
    void hold(bool on) {
        std::lock_guard guard(lock);
        holding = on;
        // Wakes all held requests; each checks the flag again, so turning the hold on lets none
        // through.
        changed.notify_all();
    }
    // Counts failed lookups too, and runs on for the whole test rather than per sheet.
    int answered() {
        std::lock_guard guard(lock);
        return served;
    }
    // Returns a copy, so the caller can look through it while further requests come in.
    std::vector<std::string> requests() {
        std::lock_guard guard(lock);
        return asked;
    }

private:
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    std::map<std::string, FolderListing> answers;
    std::vector<std::string> asked;
    bool holding = false;
    int served = 0;
};

// Lets a late answer reach the GUI thread; nothing observable marks its being dropped.
void drainLateAnswers(ScriptedDevice& device, int answers) {
    // The device counts an answer just before handing it over, so this alone does not show that
    // the GUI thread has seen it. The number is the total since the test began: a second sheet's
    // first answer makes it 2.
    ASSERT_TRUE(eventuallyOnGui([&] { return device.answered() == answers; }));
    // The condition is never true, so this simply runs GUI events for 300 ms and its result is
    // ignored.
    eventuallyOnGui([] { return false; }, std::chrono::milliseconds(300));
}

// The name is what follows the last slash: "Photos/2024" gives "2024". Without a slash, rfind()
// returns npos and adding 1 wraps to 0, so "Photos" stays whole.
PhoneFolder entry(const std::string& path, std::int64_t depth = 0, bool more = false) {
    return {path, path.substr(path.rfind('/') + 1), depth, 0, more};
}

class AddPairSheetTest : public WindowsFixture {
protected:
    void SetUp() override {
        WindowsFixture::SetUp();
        // Both folders say they have more inside, so they can be opened. Tests that need another
        // top level replace this answer before open().
        scripted.answer("<top>", {{entry("Photos", 0, true), entry("Music", 0, true)}, {}});
    }
    void TearDown() override {
        // Held requests are let go first, so no lister call is left waiting. The sheet then goes
        // before the model it refers to.
        scripted.hold(false);
        sheet.reset();
        WindowsFixture::TearDown();
    }
    // The sheet lists the folders of the selected device, so this must come before open().
    void select(const Phone& phone) {
        link(phone);
        model->setSelectedPhone(phone.id);
    }
    void open() {
        model->setSheet(AppModel::Sheet::addPair);
        // When a test opens a second time, the new sheet is built before the old one is destroyed.
        sheet = std::make_unique<AddPairSheet>(*model, scripted.lister());
    }
    bool listed() {
        // The empty text reads "Connecting to ..." until the first answer. Either rows or another
        // text, such as "No folders." or an error, means the answer has arrived.
        return eventuallyOnGui(
            [&] { return sheet->tree().size() > 0 || !sheet->emptyText().startsWith("Conn"); });
    }
    // The sheet on screen in an active window, so that keys and focus reach it.
    void openShown() {
        open();
        sheet->resize(AddPairSheet::width, sheet->heightForWidth(AddPairSheet::width));
        sheet->show();
        sheet->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.get()));
        ASSERT_TRUE(listed());
        settle();
    }
    // The row shown at `place`, after the rows caught up with the tree.
    TreeRow* row(int place) {
        // Rows may be made again when the tree changes, so call this anew after each change
        // instead of keeping the pointer.
        settle();
        return sheet->rowView(place);
    }
    void expand(const std::string& path) { sheet->toggle(sheet->tree().find(path)); }
    void pick(const std::string& path) { sheet->choose(sheet->tree().find(path)); }
    void typeLocal(const std::string& text) {
        sheet->pathFieldWidget()->setText(QString::fromStdString(text));
    }
    // Makes a real folder in the test's own directory, because the sheet accepts only local
    // folders that exist.
    std::string folder(const char* name) {
        std::filesystem::create_directories(dir / name);
        return (dir / name).string();
    }

    ScriptedDevice scripted;
    std::unique_ptr<AddPairSheet> sheet;
};

TEST_F(AddPairSheetTest, WithoutADeviceNothingIsAsked) {
    open();
    EXPECT_EQ(sheet->emptyText(), "Add an iPhone first.");
    sheet->add();
    EXPECT_EQ(sheet->hint(), "Choose a folder on the iPhone.");
    EXPECT_TRUE(sheet->hintWarning());
    settle();
    // Checked after settle(), so a request started by opening the sheet or by add() has had time
    // to show up.
    EXPECT_TRUE(scripted.requests().empty());
}

TEST_F(AddPairSheetTest, TopLevelAnswersAndFailuresShowInTheBox) {
    const Phone desk = device("c", "Desk", true);
    select(desk);
    // An answer with no entries and no error must read as an empty device, not as a failure.
    scripted.answer("<top>", {{}, {}});
    open();
    EXPECT_EQ(sheet->emptyText(), "Connecting to Desk...");
    EXPECT_EQ(sheet->hint(),
              "The same folder on this Mac can also be paired with an iPhone or another computer.");
    ASSERT_TRUE(listed());
    EXPECT_EQ(sheet->emptyText(), "No folders.");

    // At the top level the device's message fills the box as it is. A failing subfolder is
    // reported in the hint instead, with a text in front of it.
    scripted.answer("<top>", {{}, QStringLiteral("The iPhone did not send its folders.")});
    open();
    ASSERT_TRUE(listed());
    EXPECT_EQ(sheet->emptyText(), "The iPhone did not send its folders.");
}

TEST_F(AddPairSheetTest, SubfoldersAreAskedForOnceAndFailuresWarn) {
    select(device("p", "Anna"));
    scripted.answer("Photos", {{entry("Photos/2024")}, {}});
    open();
    ASSERT_TRUE(listed());
    ASSERT_EQ(sheet->tree().size(), 2);
    EXPECT_EQ(scripted.requests(), (std::vector<std::string>{"<top>"}));

    // Holding the answer keeps the first request pending, so the second expand() arrives while
    // Photos is still loading and must not ask again.
    scripted.hold(true);
    expand("Photos");
    expand("Photos");
    ASSERT_TRUE(eventuallyOnGui([&] { return scripted.requests().size() == 2; }));
    EXPECT_TRUE(sheet->loading("Photos"));
    scripted.hold(false);
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet->tree().size() == 3; }));
    EXPECT_FALSE(sheet->loading("Photos"));
    EXPECT_EQ(sheet->tree().visible(), (std::vector<int>{0, 1, 2}));
    // Still the top level and Photos: opening the folder twice caused one request.
    EXPECT_EQ(scripted.requests().size(), 2u);

    expand("Music");
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet->hintWarning(); }));
    EXPECT_EQ(sheet->hint(), "Could not open the folder: not found.");
    // Music moved from index 1 to 2 when Photos/2024 was inserted before it. It keeps its mark for
    // more after the failure, so it still counts as a folder that can be opened.
    EXPECT_TRUE(sheet->tree().node(2).more);
    // Choosing a row brings back the plain hint.
    pick("Photos/2024");
    EXPECT_EQ(sheet->tree().selected(), 1);
    EXPECT_FALSE(sheet->hintWarning());
}

TEST_F(AddPairSheetTest, AnAnswerAfterTheSheetClosedChangesNothing) {
    select(device("p", "Anna"));
    // Must come before open(), or the top level could be answered before the sheet is cancelled.
    scripted.hold(true);
    open();
    ASSERT_TRUE(eventuallyOnGui([&] { return scripted.requests().size() == 1; }));
    // Closes the sheet in the model while the object itself lives on, so the checks below can show
    // that the late answer left it untouched.
    sheet->cancel();
    EXPECT_FALSE(model->sheet().has_value());
    scripted.hold(false);
    drainLateAnswers(scripted, 1);
    EXPECT_EQ(sheet->tree().size(), 0);
    EXPECT_TRUE(sheet->emptyText().startsWith("Connecting"));

    // A sheet already gone is not reached either.
    scripted.hold(true);
    open();
    ASSERT_TRUE(eventuallyOnGui([&] { return scripted.requests().size() == 2; }));
    // Here the sheet object itself is gone when its answer comes. The test passes if delivering
    // that answer touches nothing that was destroyed.
    sheet.reset();
    scripted.hold(false);
    drainLateAnswers(scripted, 2);
}

TEST_F(AddPairSheetTest, AddStoresThePairClosesAndShowsIt) {
    select(device("p", "Anna"));
    scripted.answer("Photos", {{entry("Photos/2024")}, {}});
    open();
    ASSERT_TRUE(listed());
    expand("Photos");
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet->tree().size() == 3; }));
    pick("Photos/2024");
    const std::string local = folder("Pictures");
    // Blanks around the path and a slash at its end are typed on purpose; the stored path must
    // equal the folder without them.
    typeLocal("  " + local + "/ ");
    sheet->add();

    const auto pairs = model->store().pairs();
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].phoneId, "p");
    EXPECT_EQ(pairs[0].phonePath, "Photos/2024");
    EXPECT_EQ(pairs[0].phoneTitle, "Photos › 2024");
    EXPECT_EQ(pairs[0].localPath, local);
    EXPECT_FALSE(model->sheet().has_value());
    ASSERT_EQ(model->pairs().size(), 1u);
}

TEST_F(AddPairSheetTest, RefusedAddStoresNothingAndWarns) {
    select(device("p", "Anna"));
    const std::string music = folder("Music");
    Pair existing;
    existing.id = "E";
    existing.phoneId = "p";
    // The phone folder differs from the one picked below, so the refusal can only come from the
    // shared local folder.
    existing.phonePath = "Elsewhere";
    existing.localPath = music;
    model->store().putPair(existing);
    open();
    ASSERT_TRUE(listed());
    pick("Photos");
    // A path that was never created. It is refused before the second try, which uses an existing
    // folder and so gets as far as the check for a pair.
    typeLocal(dir.path().string() + "/nothing");
    sheet->add();
    EXPECT_EQ(sheet->hint(), "Choose an existing folder on this Mac.");
    typeLocal(music);
    sheet->add();
    EXPECT_EQ(sheet->hint(), "This folder is already in a pair with this iPhone.");
    EXPECT_TRUE(sheet->hintWarning());
    EXPECT_EQ(model->store().pairs().size(), 1u);
    EXPECT_TRUE(model->sheet().has_value());
}

TEST_F(AddPairSheetTest, BrowseOpensAFolderDialogWithoutBlocking) {
    select(device("p", "Anna"));
    open();
    // Returns while the dialog is still open, which is what lets the test reach the dialog and act
    // for the user.
    sheet->browse();
    QFileDialog* dialog = sheet->folderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    const std::string chosen = folder("Chosen");
    // Emitting the signal takes the place of choosing a folder by hand.
    emit dialog->fileSelected(QString::fromStdString(chosen));
    EXPECT_EQ(sheet->local().toStdString(), chosen);
    // A folder under the home directory is shown with "~" in place of the home path. It need not
    // exist, since it is only displayed here.
    emit dialog->fileSelected(QDir::homePath() + "/Docs");
    EXPECT_EQ(sheet->local(), "~/Docs");
}

TEST_F(AddPairSheetTest, ClicksOpenAndChooseRowsAndTheButtonsAddOrCancel) {
    select(device("p", "Anna"));
    scripted.answer("Photos", {{entry("Photos/2024", 1)}, {}});
    openShown();
    // Taken from the geometry the row uses for its expander, so the click hits it whatever the
    // indent. The clicks at x = 200 further down land beside it, on the row itself.
    const QPoint expander(int(treeExpanderCell(row(0)->look().node).center().x()), kTreeRowHeight / 2);
    QTest::mouseClick(row(0), Qt::LeftButton, {}, expander);
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet->tree().size() == 3; }));
    EXPECT_TRUE(sheet->tree().expanded(0));
    EXPECT_EQ(sheet->tree().selected(), -1) << "the expander opens, it does not choose";

    QTest::mouseClick(row(1), Qt::LeftButton, {}, QPoint(200, kTreeRowHeight / 2));
    EXPECT_EQ(sheet->tree().selected(), 1);
    EXPECT_TRUE(row(1)->look().selected);
    QTest::mouseDClick(row(0), Qt::LeftButton, {}, QPoint(200, kTreeRowHeight / 2));
    settle();
    EXPECT_FALSE(sheet->tree().expanded(0)) << "a double click closes an open row";

    // A phone folder is chosen but the local path is still empty, so add() stops at the local
    // folder and the sheet stays open.
    QTest::mouseClick(sheet->addButtonWidget(), Qt::LeftButton);
    EXPECT_EQ(sheet->hint(), "Choose an existing folder on this Mac.");
    const std::string local = folder("Pictures");
    // The click gives the editor the focus before the keys are sent, as a user would do it.
    QTest::mouseClick(sheet->pathFieldWidget()->editor(), Qt::LeftButton);
    QTest::keyClicks(sheet->pathFieldWidget()->editor(), QString::fromStdString(local));
    EXPECT_EQ(sheet->local().toStdString(), local);
    QTest::mouseClick(sheet->addButtonWidget(), Qt::LeftButton);
    ASSERT_EQ(model->store().pairs().size(), 1u);
    EXPECT_EQ(model->store().pairs()[0].phonePath, "Photos/2024");
    EXPECT_FALSE(model->sheet().has_value());
}

TEST_F(AddPairSheetTest, CancelAndBrowseArePressedByTheirButtons) {
    // Set before the sheet and its dialog are made, and kept for the whole test, so the dialog's
    // palette can be compared with the dark one.
    Theme theme(Theme::Choice::dark);
    select(device("p", "Anna"));
    openShown();
    QTest::mouseClick(sheet->browseButtonWidget(), Qt::LeftButton);
    QFileDialog* dialog = sheet->folderDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), Palette::darkTheme().card) << "in the palette";
    dialog->reject();
    QTest::mouseClick(sheet->cancelButtonWidget(), Qt::LeftButton);
    EXPECT_FALSE(model->sheet().has_value());
    EXPECT_TRUE(model->store().pairs().empty());
}

TEST_F(AddPairSheetTest, TheKeyboardWalksOpensAndChoosesRowsKeepingTheFocusVisible) {
    select(device("p", "Anna"));
    scripted.answer("Music", {{entry("Music/Live", 1)}, {}});
    openShown();
    row(1)->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(row(1)->look().focused);
    QTest::keyClick(row(1), Qt::Key_Right);
    ASSERT_TRUE(eventuallyOnGui([&] { return sheet->tree().size() == 3; }));
    // Fetched again because opening the folder made the rows anew; the focus has to be on the new
    // widget at the same place.
    ASSERT_NE(row(1), nullptr);
    EXPECT_TRUE(row(1)->hasFocus()) << "the focus stays on the folder when the rows are made again";
    EXPECT_TRUE(row(1)->look().focused);

    QTest::keyClick(row(1), Qt::Key_Down);
    ASSERT_TRUE(row(2)->hasFocus());
    QTest::keyClick(row(2), Qt::Key_Space);
    EXPECT_EQ(sheet->tree().selected(), 2);
    EXPECT_TRUE(row(2)->hasFocus());
    EXPECT_TRUE(row(2)->look().focused);
    QTest::keyClick(row(2), Qt::Key_Up);
    ASSERT_TRUE(row(1)->hasFocus());
    // Closing the folder removes the row below, so row 1 is the last one again and the next Tab
    // leaves the tree.
    QTest::keyClick(row(1), Qt::Key_Left);
    EXPECT_FALSE(sheet->tree().expanded(1));
    EXPECT_TRUE(row(1)->hasFocus());

    // From the last row: the field, Browse, Cancel and Add, each showing it has the focus.
    QTest::keyClick(row(1), Qt::Key_Tab);
    ASSERT_TRUE(sheet->pathFieldWidget()->editor()->hasFocus());
    EXPECT_TRUE(sheet->pathFieldWidget()->focused());
    for (TwButton* button :
         {sheet->browseButtonWidget(), sheet->cancelButtonWidget(), sheet->addButtonWidget()}) {
        // Sent to whichever widget has the focus, so a wrong stop in the order fails at the button
        // where it happens.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(button->hasFocus()) << button->label().toStdString();
        EXPECT_TRUE(button->look().focused);
    }
    // Music/Live is still chosen, so the warning is about the missing local folder and not about
    // the one on the device.
    QTest::keyClick(sheet->addButtonWidget(), Qt::Key_Space);
    EXPECT_EQ(sheet->hint(), "Choose an existing folder on this Mac.");
}

TEST_F(AddPairSheetTest, ReturnInTheSheetDialogAdds) {
    QDialog dialog;
    // Builds the sheet inside a dialog without the scripted lister. No device is selected, so no
    // folder can be chosen and add() gives its first warning.
    placeAddPairSheet(*model, dialog);
    auto* placed = dialog.findChild<AddPairSheet*>();
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(dialog.width(), AddPairSheet::width);
    dialog.show();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Sent to the dialog itself rather than to a field, so this tests that the dialog passes
    // Return on to the sheet.
    QCoreApplication::sendEvent(&dialog, &press);
    EXPECT_EQ(placed->hint(), "Choose a folder on the iPhone.");
    EXPECT_TRUE(placed->hintWarning());
}

}  // namespace
}  // namespace tw::test
