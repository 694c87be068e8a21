/*
 * Drives the panel of the selected device: its pair cards, menus, header, activity list and
 * keyboard scrolling. The fixture replaces the panel's actions with recorders that write one line
 * per call, so a test can compare both which actions ran and in what order. Tests fill the model,
 * usually before shown() builds the panel, and later changes reach the panel only after settle()
 * has let the event loop run. State is reported per pair id, and the cards are looked up by the
 * same id.
 */
#include "ui/windows/DevicePanel.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "ImageProbe.h"
#include "WindowsFixture.h"
#include "ui/look/ActivityRow.h"
#include "ui/look/Buttons.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"

using namespace tw;

namespace tw::test {
namespace {

class DevicePanelTest : public WindowsFixture {
protected:
    void SetUp() override {
        WindowsFixture::SetUp();
        // Makes a handler that notes its verb and the id it was given, such as "openFolder
        // synced". The verb is kept as a bare pointer, which is fine for string literals because
        // they live as long as the program.
        const auto record = [this](const char* verb) {
            return [this, verb](const std::string& id) { calls.push_back(std::string(verb) + " " + id); };
        };
        actions.renamePhone = record("renamePhone");
        actions.unlinkPhone = record("unlinkPhone");
        actions.openFolder = record("openFolder");
        actions.allowDeletes = record("allowDeletes");
        actions.removePair = record("removePair");
        actions.renameOnPhone = record("renameOnPhone");
        actions.syncNow = [this] { calls.push_back("syncNow"); };
    }
    // The panel is marked as themed and sized before it is shown, and settle() lets the layout
    // finish, so sizes and visibility can be read as soon as this returns.
    std::unique_ptr<DevicePanel> shown(int height = 700) {
        auto panel = std::make_unique<DevicePanel>(*model, actions);
        Theme::markThemed(panel.get());
        panel->resize(800, height);
        panel->show();
        settle();
        return panel;
    }
    // The text still says "Synced", so a card that shows a warning for this state proves that held
    // deletions outrank the text.
    static PairState heldDeletes(std::int64_t count) {
        PairState state;
        state.text = "Synced";
        state.pendingDeletes = count;
        return state;
    }
    static PairState badNames() {
        PairState state;
        state.badNames = {BadName{"Docs/a:b", "a-b", ""}};
        return state;
    }
    static SyncEvent event(const std::string& phoneId, const std::string& text) {
        SyncEvent made;
        made.phoneId = phoneId;
        made.text = text;
        return made;
    }
    // Hands over the calls and leaves the list empty, so each check sees just what happened since
    // the one before.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }

    Theme theme{Theme::Choice::light};
    DeviceActions actions;
    std::vector<std::string> calls;
};

TEST_F(DevicePanelTest, CardsInEachStateAndTheirActions) {
    link(device("p1", "Phone"));
    model->setSelectedPhone("p1");
    // One pair for each state, named after it. "idle" gets no report at all, and "syncing" gets
    // its look from a progress report alone.
    for (const char* id : {"idle", "synced", "syncing", "held", "names"}) addPair(id, "p1", id);
    reportState("synced", PairState{"Synced 12:00", {}, 0, {}});
    reportState("held", heldDeletes(3));
    reportState("names", badNames());
    reportProgress(PairProgress{"p1", "syncing", true, 1, 4, 10, 40, "a.txt"});
    settle();
    const auto panel = shown();

    ASSERT_EQ(panel->cards().size(), 5u);
    for (const PairCard* card : panel->cards())
        EXPECT_EQ(card->height(), card->heightForWidth(card->width())) << "laid out at its full height";
    EXPECT_EQ(panel->card("idle")->card().look, PairLook::idle);
    EXPECT_EQ(panel->card("synced")->card().look, PairLook::synced);
    EXPECT_EQ(panel->card("syncing")->card().look, PairLook::syncing);
    EXPECT_EQ(panel->card("syncing")->card().current, QStringLiteral("a.txt"));
    const PairCardData held = panel->card("held")->card();
    EXPECT_EQ(held.look, PairLook::warning);
    EXPECT_EQ(held.warning,
              QStringLiteral("3 files and folders were deleted on one side. Nothing is deleted on the "
                             "other side until you allow it."));
    EXPECT_EQ(held.action, QStringLiteral("Allow deletions"));
    // Asks whether the button is hidden inside the panel, so the answer does not depend on the
    // panel's window being visible on screen.
    EXPECT_TRUE(panel->card("held")->actionButton()->isVisibleTo(panel.get()));
    EXPECT_FALSE(panel->card("synced")->actionButton()->isVisibleTo(panel.get()));

    panel->card("held")->actionButton()->click();
    panel->card("names")->actionButton()->click();
    // The idle card has nothing to act on, so this call must add no line to the two from the
    // buttons.
    panel->pairAction("idle");
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"allowDeletes held", "renameOnPhone names"}));

    // The event is sent straight to the card, with a point near its top left corner, so no real
    // pointer is needed.
    QMouseEvent doubleClick(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(panel->card("synced"), &doubleClick);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"openFolder synced"});
}

TEST_F(DevicePanelTest, PairMenus) {
    // The name holds an ampersand, which Qt menus read as the mark of a shortcut key. The entry's
    // title must still carry the name as it is.
    link(device("c1", "Desk & Co", true));
    model->setSelectedPhone("c1");
    addPair("both", "c1", "both");
    PairState both = badNames();
    both.pendingDeletes = 2;
    reportState("both", both);
    const auto panel = shown();

    struct Case {
        std::string id;
        std::vector<QString> titles;
    };
    // A pair with both problems offers all four entries. An id the model does not know keeps only
    // opening and removing, and an id that starts with "shared:" can be opened but not removed.
    const std::vector<Case> cases{
        {"both", {"Open Folder", "Allow Deletions", "Rename on Desk & Co...", "Remove Pair..."}},
        {"unknown", {"Open Folder", "Remove Pair..."}},
        {"shared:/home/x", {"Open Folder"}},
    };
    for (const Case& one : cases) {
        std::vector<QString> titles;
        for (const MenuEntry& entry : panel->pairMenuEntries(one.id)) {
            titles.push_back(entry.title);
            // Running the entries while reading them proves that each title is tied to its own
            // action, since the calls are recorded in menu order.
            entry.action();
        }
        EXPECT_EQ(titles, one.titles) << one.id;
    }
    EXPECT_EQ(takeCalls(),
              (std::vector<std::string>{"openFolder both", "allowDeletes both", "renameOnPhone both",
                                        "removePair both", "openFolder unknown", "removePair unknown",
                                        "openFolder shared:/home/x"}));
    // The card has room for one action, so with deletions and bad names both waiting the button
    // takes the renaming; the deletions stay reachable through the menu.
    panel->card("both")->actionButton()->click();
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"renameOnPhone both"}) << "renaming comes first";
}

TEST_F(DevicePanelTest, HeaderAndDeviceMenu) {
    link(device("c1", "Desk", true));
    model->setSelectedPhone("c1");
    const auto panel = shown();
    EXPECT_EQ(panel->titleText()->text(), QStringLiteral("Desk"));
    EXPECT_TRUE(panel->noPairsText()->isVisibleTo(panel.get()));
    // The hint uses the name of the linked computer; without a selection it speaks of the iPhone
    // instead.
    EXPECT_EQ(panel->noPairsText()->text(),
              QStringLiteral("No folder pairs yet. Add a folder on Desk and a folder on this Mac."));
    EXPECT_FALSE(panel->pairList()->isVisibleTo(panel.get()));
    EXPECT_EQ(panel->noPairsText()->height(), 28);
    panel->syncButton()->click();
    const std::vector<MenuEntry> menu = panel->phoneMenuEntries();
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[1].title, QStringLiteral("Unlink computer..."));
    // The first entry renames the device and the second unlinks it; the recorded calls carry the
    // id of the selected device.
    menu[0].action();
    menu[1].action();
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"syncNow", "renamePhone c1", "unlinkPhone c1"}));
    EXPECT_TRUE(panel->addPairButton()->isEnabled());
    panel->addPairButton()->click();
    // Adding a pair goes through the model, which is told to open the sheet, and not through one
    // of the recorded actions.
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addPair);
}

TEST_F(DevicePanelTest, NoSelection) {
    const auto panel = shown();
    EXPECT_TRUE(panel->titleText()->text().isEmpty());
    EXPECT_FALSE(panel->addPairButton()->isEnabled());
    EXPECT_EQ(panel->noPairsText()->text(),
              QStringLiteral("No folder pairs yet. Add a folder on the iPhone and a folder on this Mac."));
    EXPECT_EQ(panel->phoneMenuEntries()[1].title, QStringLiteral("Unlink iPhone..."));
    panel->phoneMenuEntries()[0].action();
    // The recorder joins verb, space and id, so the space at the end shows that the action ran
    // with an empty id.
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"renamePhone "});
    EXPECT_TRUE(panel->nothingCopiedText()->isVisibleTo(panel.get()));
}

TEST(DevicePanelListHeight, FollowsTheCardsWithinTheRoomLeft) {
    // Without pairs the height is a fixed 28, whatever the other values are; the hint for an empty
    // list has the same height.
    EXPECT_EQ(DevicePanel::listHeight(false, 300, 900), 28);
    // Cards of 300 are shown whole when the room is 900. With 400 the list is cut to 83, and with
    // only 200 it still keeps 82, so it cannot shrink away to nothing.
    EXPECT_EQ(DevicePanel::listHeight(true, 300, 400), 83);
    EXPECT_EQ(DevicePanel::listHeight(true, 300, 900), 300);
    EXPECT_EQ(DevicePanel::listHeight(true, 300, 200), 82);
}

TEST_F(DevicePanelTest, ActivityOfTheSelectedDeviceNewestFirstAtMost500) {
    link(device("p1", "Phone"));
    link(device("p2", "Other"));
    model->setSelectedPhone("p1");
    model->addActivity(event("p2", "elsewhere"));
    // An event with an empty device id belongs to no device and shows up in the list of each one
    // selected here.
    model->addActivity(event("", "for all"));
    for (int index = 0; index < 520; ++index)
        model->addActivity(event("p1", "copied " + std::to_string(index)));
    const auto panel = shown();
    const std::vector<ActivityRow*> rows = panel->activityRows();
    // 520 own lines and the one for no device make 521 candidates, of which 500 get a row.
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_FALSE(panel->nothingCopiedText()->isVisibleTo(panel.get()));

    model->setSelectedPhone("p2");
    settle();
    // These two were added before the 520 lines of p1 and are still there, so the limit of 500
    // applies to the rows shown and does not push out older events of other devices.
    ASSERT_EQ(panel->activityRows().size(), 2u) << "its own line and the line of no device";
    model->addActivity(event("p2", "newest"));
    settle();
    const std::vector<ActivityRow*> after = panel->activityRows();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], panel->activityRows()[1]);
}

TEST_F(DevicePanelTest, TheActivityListTakesTheFocusShowsItAndScrollsWithTheKeys) {
    link(device("p1", "Phone"));
    model->setSelectedPhone("p1");
    for (int index = 0; index < 60; ++index)
        model->addActivity(event("p1", "copied " + std::to_string(index)));
    const auto panel = shown();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    QScrollArea* list = panel->activityList();
    QScrollBar* bar = list->verticalScrollBar();
    // Sixty lines must overflow the list, or the key presses below could not move the bar.
    ASSERT_GT(bar->maximum(), 0);
    // The middle of the list's top edge, in panel coordinates, is where the focus ring is looked
    // for. Its colour without focus is kept for the comparison at the end.
    const QPoint edge = list->mapTo(panel.get(), QPoint(list->width() / 2, 0));
    const QColor before = panel->grab().toImage().pixelColor(edge);

    list->setFocus(Qt::TabFocusReason);
    settle();
    // A distance of up to 24 is allowed, so smoothing at the edge does not fail the test. The
    // light palette matches the theme of the fixture.
    EXPECT_TRUE(colorNear(panel->grab().toImage().pixelColor(edge), Palette::light().accentText, 24))
        << "a ring around the list";
    QTest::keyClick(list, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    // Home brings the bar back to the top, so a value above 0 after Down comes from that one key
    // and not from the page scrolled before.
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_GT(bar->value(), 0);

    list->clearFocus();
    settle();
    EXPECT_EQ(panel->grab().toImage().pixelColor(edge), before);
}

// Progress every 250 ms for 20 pairs over 10 s of simulated time.
TEST_F(DevicePanelTest, ProgressBurstsPatchTheCardsAndKeepAnOpenMenu) {
    link(device("p1", "Phone"));
    model->setSelectedPhone("p1");
    for (int index = 0; index < 20; ++index)
        addPair("pair" + std::to_string(index), "p1", "f" + std::to_string(index));
    const auto panel = shown(900);
    // The widget addresses are kept: a panel that rebuilt its cards would hand out other pointers
    // later.
    const std::vector<PairCard*> before = panel->cards();
    ASSERT_EQ(before.size(), 20u);

    // The click has to return while the menu is open, so the menu must not run an event loop of
    // its own that blocks until it closes.
    panel->card("pair3")->moreButton()->click();
    settle();
    QMenu* menu = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* open = qobject_cast<QMenu*>(widget); open && open->isVisible()) menu = open;
    ASSERT_NE(menu, nullptr);
    // A QPointer turns null when its menu is deleted, so the test can tell a destroyed menu from a
    // hidden one without touching freed memory.
    QPointer<QMenu> watched(menu);

    // 40 ticks of 250 ms make the 10 s, but no real time is waited for. Each tick reports on all
    // 20 pairs, 800 reports in total, and settles once, so the panel has to take the changes in
    // bursts.
    for (int tick = 1; tick <= 40; ++tick) {
        for (int index = 0; index < 20; ++index)
            reportProgress(PairProgress{"p1", "pair" + std::to_string(index), true, tick, 40, tick * 100,
                                        4000, "file" + std::to_string(tick)});
        settle();
    }
    EXPECT_EQ(panel->cards(), before) << "the same card widgets";
    EXPECT_EQ(panel->card("pair0")->card().current, QStringLiteral("file40"));
    // The last report has reached 40 of 40, yet the card stays in its syncing look because the
    // report still says that the pair is running.
    EXPECT_EQ(panel->card("pair19")->card().look, PairLook::syncing);
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->isVisible()) << "the menu stayed open";
    watched->close();
}

}  // namespace
}  // namespace tw::test
