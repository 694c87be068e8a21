/*
 * Drives a real Sidebar over the fixture's model and reads its widgets back: which parts show for
 * none, one or thirty devices, how rows take keyboard and menu input, and whether a model change
 * reaches the rows already on screen. Tests put devices into the store, build the sidebar through
 * shown(), then act on a widget or the model and call settle() where the effect arrives through
 * the event queue. Rename and unlink are replaced by recorders that append to a shared call list,
 * so their order can be compared.
 */
#include "ui/windows/Sidebar.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <fstream>

#include "WindowsFixture.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/SectionTitle.h"
#include "ui/look/Theme.h"
#include "ui/look/Toggle.h"
#include "ui/look/TwText.h"

using namespace tw;

namespace tw::test {
namespace {

// Holds a tag, a bare ampersand and an attribute, so a view that treated the name as rich text
// would show something other than these characters.
const std::string peerName = "Tom <b>x</b> & <img src=a>";

class SidebarTest : public WindowsFixture {
protected:
    void SetUp() override {
        WindowsFixture::SetUp();
        actions.renamePhone = [this](const std::string& id) { calls.push_back("rename " + id); };
        actions.unlinkPhone = [this](const std::string& id) { calls.push_back("unlink " + id); };
    }
    // The sidebar works on the fixture's model, so it must go first. As a local of the test body
    // it is destroyed before TearDown() resets the model.
    std::unique_ptr<Sidebar> shown() {
        auto sidebar = std::make_unique<Sidebar>(*model, actions);
        Theme::markThemed(sidebar.get());
        sidebar->resize(Sidebar::width, 600);
        sidebar->show();
        settle();
        return sidebar;
    }
    // isVisibleTo() stays true for a part scrolled or pushed outside its root, so the rectangle
    // check is needed as well. It asks for the whole part: one clipped by a single pixel fails.
    static bool visibleIn(const QWidget* part, const QWidget* root) {
        const QRect inRoot(part->mapTo(root, QPoint(0, 0)), part->size());
        return part->isVisibleTo(root) && root->rect().contains(inRoot);
    }

    Theme theme{Theme::Choice::light};
    DeviceActions actions;
    std::vector<std::string> calls;
};

TEST_F(SidebarTest, NoDevice) {
    const auto sidebar = shown();
    EXPECT_EQ(sidebar->titleView()->text(), QStringLiteral("iPhones"));
    EXPECT_TRUE(sidebar->emptyText()->isVisibleTo(sidebar.get()));
    EXPECT_EQ(sidebar->emptyText()->text(), QStringLiteral("No iPhones yet"));
    EXPECT_TRUE(sidebar->rows().empty());
    EXPECT_FALSE(sidebar->addPhoneButton()->isVisibleTo(sidebar.get()));
    EXPECT_FALSE(sidebar->addComputerButton()->isVisibleTo(sidebar.get()));
    EXPECT_FALSE(sidebar->updateSlot()->isVisibleTo(sidebar.get()));
    EXPECT_TRUE(visibleIn(sidebar->loginToggle(), sidebar.get()));
    // This test sets no application version, so just the fixed text on either side of it is
    // compared.
    EXPECT_TRUE(sidebar->versionLine()->text().startsWith(QStringLiteral("Twinshelf ")));
    EXPECT_TRUE(sidebar->versionLine()->text().endsWith(QStringLiteral(" Beta")));
}

TEST_F(SidebarTest, OneDeviceWithAPeerSuppliedName) {
    link(device("a1", peerName));
    const auto sidebar = shown();
    ASSERT_EQ(sidebar->rows().size(), 1u);
    DeviceItem* row = sidebar->rows().front();
    EXPECT_EQ(row->look().title, QString::fromStdString(peerName)) << "drawn as typed, never as markup";
    EXPECT_FALSE(row->look().computer);
    EXPECT_FALSE(sidebar->emptyText()->isVisibleTo(sidebar.get()));
    EXPECT_TRUE(sidebar->addPhoneButton()->isVisibleTo(sidebar.get()));
    EXPECT_EQ(sidebar->titleView()->text(), QStringLiteral("iPhones"));

    sidebar->addComputerButton()->click();
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addComputer);
    sidebar->addPhoneButton()->click();
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addPhone);
}

// One sidebar covers three cases: row 7 carries the markup name, row 29 is the sole computer, and
// the others have long names without a break in the repeated part. The list must overflow while
// the buttons, switch and version line stay fully inside 600 pixels of height.
TEST_F(SidebarTest, ThirtyDevicesScrollAndKeepTheBottomPartsInView) {
    for (int index = 0; index < 30; ++index) {
        const std::string name =
            index == 7 ? peerName : "Device " + std::to_string(index) + std::string(80, 'w');
        link(device("id" + std::to_string(index), name, index == 29));
    }
    const auto sidebar = shown();
    const std::vector<DeviceItem*> rows = sidebar->rows();
    ASSERT_EQ(rows.size(), 30u);
    EXPECT_EQ(rows[7]->look().title, QString::fromStdString(peerName));
    // "Device 0" has 8 characters and the padding adds 80, which gives 88.
    EXPECT_EQ(rows[0]->look().title.size(), 88) << "long names are kept whole; the row truncates them";
    EXPECT_TRUE(rows[29]->look().computer);
    // A single computer among the phones is enough to change the heading from "iPhones".
    EXPECT_EQ(sidebar->titleView()->text(), QStringLiteral("Devices"));
    EXPECT_GT(sidebar->list()->verticalScrollBar()->maximum(), 0);
    for (const QWidget* part : {static_cast<const QWidget*>(sidebar->addPhoneButton()),
                                static_cast<const QWidget*>(sidebar->addComputerButton()),
                                static_cast<const QWidget*>(sidebar->loginToggle()),
                                static_cast<const QWidget*>(sidebar->versionLine())})
        EXPECT_TRUE(visibleIn(part, sidebar.get()));
    // Without this bound an 80-letter run could widen the row beyond the list instead of being
    // cut.
    EXPECT_LE(rows[0]->width(), Sidebar::width - 32);
    sidebar->grab();  // paints every visible row with its long or odd name
}

TEST_F(SidebarTest, TheKeyboardWalksTheRowsScrollingThemIntoViewAndChoosesOne) {
    for (int index = 0; index < 30; ++index) link(device("id" + std::to_string(index), "Device"));
    const auto sidebar = shown();
    // hasFocus() holds only in the active window, so the key walk cannot start before activation
    // is confirmed.
    sidebar->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sidebar.get()));
    const std::vector<DeviceItem*> rows = sidebar->rows();
    rows[0]->setFocus(Qt::TabFocusReason);
    for (int index = 1; index < 30; ++index) {
        // The key goes to whichever widget has focus, so each step depends on the one before: Tab
        // on row 0 must land on row 1, and so on to row 29. The assertion stops the walk at the
        // first wrong stop.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(rows[index]->hasFocus()) << index;
        EXPECT_TRUE(rows[index]->look().focused);
        EXPECT_TRUE(visibleIn(rows[index], sidebar->list()->viewport())) << index << " is scrolled into view";
    }
    QTest::keyClick(rows[29], Qt::Key_Return);
    EXPECT_EQ(model->selectedPhone(), "id29");
    QTest::keyClick(rows[29], Qt::Key_Backtab);
    QTest::keyClick(rows[28], Qt::Key_Space);
    EXPECT_EQ(model->selectedPhone(), "id28");
}

TEST_F(SidebarTest, SelectionAndContextMenu) {
    link(device("p1", "Phone"));
    link(device("c1", "Desk", true));
    // Selected before the sidebar exists, so the row has to pick up its first look from the model
    // and not from a change signal.
    model->setSelectedPhone("p1");
    const auto sidebar = shown();
    EXPECT_TRUE(sidebar->row("p1")->look().selected);

    // Emitting the signal directly tests the wiring from row to model without depending on mouse
    // positions.
    emit sidebar->row("c1")->clicked();
    settle();
    EXPECT_EQ(model->selectedPhone(), "c1");
    EXPECT_TRUE(sidebar->row("c1")->look().selected);
    EXPECT_FALSE(sidebar->row("p1")->look().selected);
    emit sidebar->row("c1")->clicked();
    EXPECT_EQ(model->selectedPhone(), "c1") << "no deselection";

    const std::vector<MenuEntry> computer = sidebar->rowMenuEntries("c1");
    const std::vector<MenuEntry> phone = sidebar->rowMenuEntries("p1");
    ASSERT_EQ(phone.size(), 2u);
    EXPECT_EQ(phone[0].title, QStringLiteral("Rename..."));
    EXPECT_EQ(phone[1].title, QStringLiteral("Unlink iPhone..."));
    EXPECT_EQ(computer[1].title, QStringLiteral("Unlink computer..."));

    // Unlink runs first, while "c1" is still selected. After renaming, which moves the selection
    // to "p1", it could no longer be seen that unlinking leaves it alone.
    phone[1].action();
    EXPECT_EQ(model->selectedPhone(), "c1") << "unlinking leaves the selection";
    phone[0].action();
    EXPECT_EQ(model->selectedPhone(), "p1") << "renaming first selects";
    EXPECT_EQ(calls, (std::vector<std::string>{"unlink p1", "rename p1"}));
}

// The switch shows what the login item is after the flip, not what was clicked.
TEST_F(SidebarTest, LoginSwitchFollowsTheSystem) {
    const auto sidebar = shown();
    TwToggle* toggle = sidebar->loginToggle();
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(model->autostart());
    toggle->click();
    EXPECT_FALSE(model->autostart());

    // A config folder that is a file: registering fails and the switch springs back.
    const std::filesystem::path blocked = dir / "blocked";
    // The temporary stream creates an empty file and closes it at the end of the statement. No
    // folder can be made beneath a regular file, which is what makes the next registration fail.
    std::ofstream(blocked) << "";
    ::setenv("XDG_CONFIG_HOME", blocked.c_str(), 1);
    // The switch was off before this click, so a switch that merely followed clicks would now be
    // on.
    toggle->click();
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(model->autostart());
}

// Compares widget pointers, not contents: a state report and a new selection must update the
// existing rows in place, and a third device must be added while the first two rows remain the
// same objects.
TEST_F(SidebarTest, RowsArePatchedNotRebuilt) {
    link(device("p1", "Phone"));
    link(device("p2", "Other"));
    const auto sidebar = shown();
    const std::vector<DeviceItem*> before = sidebar->rows();
    model->engineCallbacks().onPhoneState("p1", "Not reachable");
    model->setSelectedPhone("p2");
    settle();
    EXPECT_EQ(sidebar->rows(), before);
    link(device("p3", "Third"));
    settle();
    const std::vector<DeviceItem*> after = sidebar->rows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
}

}  // namespace
}  // namespace tw::test
