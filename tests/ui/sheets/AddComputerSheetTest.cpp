/*
 * Drives AddComputerSheet through search, choice, link attempt and confirmation, partly by calling
 * its methods and partly with mouse and key events on its widgets. The fixture puts a scripted
 * browse in place of a real search and builds the sheet on the fixture's model, so results show
 * both in the sheet's state and in the model's store. Search and link results arrive later on the
 * GUI thread, so tests wait with eventuallyOnGui() before they check them. Rounds, codes and
 * welcomes can also be handed in directly, which fixes their order without any network.
 */
#include <QDialog>
#include <QPointer>
#include <QTest>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "FoundServices.h"
#include "WindowsFixture.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "support/LinkBytes.h"
#include "support/Loopback.h"
#include "ui/look/Buttons.h"
#include "ui/look/DeviceItem.h"
#include "ui/look/TwText.h"
#include "ui/sheets/AddComputerSheet.h"

using namespace tw;

namespace tw::test {
namespace {

// A browse that finds `services` once, then nothing until the sheet goes away.
// The search thread may outlive the test by a moment: it owns what it uses.
struct ScriptedBrowse {
    // Set this before function() is called: the returned browse takes its own copy, so later
    // changes here do not reach it.
    std::vector<BonjourService> services;

    // The counter sits behind a shared_ptr, so copies of the returned function count rounds
    // together, and the lambda can advance it without being mutable. Nothing refers back to this
    // struct, which may be gone while the search thread still runs.
    ComputerBrowse function() const {
        return [services = services, calls = std::make_shared<std::atomic<int>>(0)](
                   int, const std::function<bool()>& cancelled) {
            // The old value is compared, so the first call sees 0 and returns at once, with an
            // empty list when no services were given. The second call sees 1 and falls through to
            // the wait.
            if ((*calls)++ == 0) return services;
            while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Reached only after cancelled() turns true, which is checked about every 10 ms. Until
            // then no second round comes from the browse, so later rounds are those a test passes
            // to showRound().
            return std::vector<BonjourService>{};
        };
    }
};

class AddComputerSheetTest : public WindowsFixture {
protected:
    // The services must be in place before browse.function() copies them. An empty list leaves the
    // search without finds, for tests that supply their own rounds or targets.
    void open(std::vector<BonjourService> services = {}) {
        browse.services = std::move(services);
        model->setSheet(AppModel::Sheet::addComputer);
        sheet = new AddComputerSheet(*model, nullptr, browse.function());
    }
    void TearDown() override {
        // The sheet refers to the model, so it goes before the base class tears down. If something
        // else has already deleted it, the QPointer is null and the delete does nothing.
        delete sheet.data();
        WindowsFixture::TearDown();
    }
    // Links the computer at a loopback port, found or not.
    void linkTo(int port) { sheet->link(*testTarget("127.0.0.1:" + std::to_string(port))); }
    // The sheet on screen, its rows caught up with the round the browse found.
    void openShown(std::vector<BonjourService> services) {
        // Counted before the move, after which the vector's size can no longer be relied on. The
        // wait below expects this many entries, so pass only services the sheet will list: the
        // computer's own entry would make it time out.
        const std::size_t count = services.size();
        open(std::move(services));
        // The sheet has no layout from a dialog here, so it gets its real width and matching
        // height before it is shown, and clicks land on rows with proper geometry.
        sheet->resize(AddComputerSheet::width, sheet->heightForWidth(AddComputerSheet::width));
        sheet->show();
        // The state changes before the widgets follow, so both are awaited: a matching count alone
        // could still leave row() null for the caller.
        ASSERT_TRUE(eventuallyOnGui([&] { return state().found.size() == count && rowsShown(); }));
    }
    // True for an empty list as well, so it says nothing about whether a search has finished;
    // openShown() pairs it with the count.
    bool rowsShown() const {
        for (const FoundComputer& found : state().found)
            if (!sheet->row(found.id16) || !sheet->row(found.id16)->isVisible()) return false;
        return true;
    }
    // Clicks the middle of the widget, then runs the pending GUI work so the next check sees
    // updated rows. Where a check must come before queued results, tests call QTest::mouseClick()
    // themselves.
    static void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
        settle();
    }
    const AddComputerSheet::State& state() const { return sheet->state(); }

    ScriptedBrowse browse;
    QPointer<AddComputerSheet> sheet;
};

TEST_F(AddComputerSheetTest, TheSearchListsOtherComputersAndChoosesTheOnlyOne) {
    // A computer is announced under the first 16 hex digits of the SHA-256 of its public key, that
    // is its first 8 bytes. Building the same value from the model's key makes the "self" service
    // look like this computer.
    const std::string own =
        hex(crypto::sha256(crypto::publicKey(model->store().computerKey()))).substr(0, 16);
    open({service("self", {{"k", "pc"}, {"id", own}, {"n", "Me"}}),
          service("desk", {{"k", "pc"}, {"id", "2222222222222222"}, {"n", "Desk"}})});
    // Checked before the test lets the GUI thread handle events again, so the finished round has
    // not been taken in yet.
    EXPECT_EQ(state().stage, AddComputerSheet::State::Stage::searching);
    ASSERT_TRUE(eventuallyOnGui([&] { return state().stage != AddComputerSheet::State::Stage::searching; }));
    // Two services go in and one comes out: "self" is dropped for its id, and "Desk", now the only
    // entry, is chosen without a tap.
    ASSERT_EQ(state().found, std::vector<FoundComputer>{computer("2222222222222222", "Desk")});
    EXPECT_EQ(state().selected, "2222222222222222");
}

TEST_F(AddComputerSheetTest, RoundsKeepTheChoiceWhileItIsThereAndFreezeDuringALink) {
    open();
    const auto desk = computer("2222222222222222", "Desk");
    const auto lab = computer("4444444444444444", "Lab");
    // Two entries and no earlier choice leave the selection empty; a lone entry would have been
    // chosen.
    sheet->showRound({desk, lab});
    EXPECT_EQ(state().selected, "");
    sheet->tapRow(lab.id16);
    EXPECT_EQ(state().selected, lab.id16);
    // The newcomer has the same name as the chosen computer but another id. The choice must follow
    // the id, so it stays on 4444444444444444.
    sheet->showRound({desk, lab, computer("5555555555555555", "Lab")});
    EXPECT_EQ(state().selected, lab.id16);
    sheet->showRound({desk});
    EXPECT_EQ(state().selected, desk.id16);  // the choice moved to the only entry
    sheet->showRound({lab, desk});
    sheet->tapRow(lab.id16);
    sheet->showRound({});
    EXPECT_EQ(state().selected, "");

    // The empty round before this cleared the choice, so no attempt starts and the user gets a
    // warning.
    sheet->startLink();
    EXPECT_EQ(state().status, "Choose a computer.");
    EXPECT_TRUE(state().warning);
    EXPECT_FALSE(state().linking());

    // As the only entry, desk becomes the choice. link() takes its target directly, so "Gone" need
    // not be listed and the choice stays on desk; the round and the tap that follow must change
    // neither list nor choice.
    sheet->showRound({desk});
    sheet->link(computer("6666666666666666", "Gone"));  // frozen while it runs
    sheet->showRound({lab});
    sheet->tapRow(lab.id16);
    EXPECT_EQ(state().found, std::vector<FoundComputer>{desk});
    EXPECT_EQ(state().selected, desk.id16);
}

TEST_F(AddComputerSheetTest, AnUnreachableComputerFailsTheAttemptAndLinkWorksAgain) {
    open();
    // Nobody listens on this port, so the connection is refused quickly and the test needs no long
    // time-out.
    const int port = closedPort();
    linkTo(port);
    // link() enters the linking state before it returns; only the outcome needs the GUI thread to
    // run.
    EXPECT_TRUE(state().linking());
    EXPECT_EQ(state().status, "Connecting to Test computer...");
    EXPECT_EQ(sheet->mainButtonLabel(), "Link");
    EXPECT_FALSE(sheet->mainButtonEnabled());
    sheet->startLink();  // ignored while it runs
    ASSERT_TRUE(eventuallyOnGui([&] { return !state().linking(); }));
    EXPECT_EQ(state().status, "Test computer did not link: not reachable.");
    EXPECT_TRUE(state().warning);
    EXPECT_EQ(sheet->mainButtonLabel(), "Link");
    EXPECT_TRUE(sheet->mainButtonEnabled());
    // A failed attempt must leave no record of the computer behind.
    EXPECT_EQ(model->store().phones().size(), 0u);
}

TEST_F(AddComputerSheetTest, TheButtonFollowsTheCodeAndTheWelcomeAndConfirmStoresTheComputer) {
    open();
    const auto key = crypto::publicKey(keyOf(0x42));
    // A record of the same computer exists before the attempt, with a name the user gave it. It
    // has the id the later hello leads to, because both come from the same key, so confirming must
    // update this record and keep "Studio".
    Phone before;
    before.key = Bytes(key.begin(), key.end());
    before.id = hex(crypto::sha256(before.key));
    before.name = "desk";
    before.custom = "Studio";
    before.computer = true;
    link(before);

    linkTo(closedPort());
    ASSERT_TRUE(eventuallyOnGui([&] { return !state().linking(); }));
    // The failed attempt left no welcome to confirm, so the sheet stays open.
    sheet->confirm();  // nothing was accepted
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addComputer);

    // From here the test plays the other side itself: showCode() for the code, then linked() for
    // the acceptance. Nothing is awaited in between, so the steps stay in this order.
    sheet->link(*testTarget("10.0.0.9:52611"));
    sheet->showCode("123 456");
    EXPECT_EQ(sheet->mainButtonLabel(), "Confirm");
    // Showing the code changes the label, but the button stays disabled until linked() reports
    // that the other side accepted.
    EXPECT_FALSE(sheet->mainButtonEnabled());
    EXPECT_EQ(state().status,
              "Test computer shows a window with a code. If it is the same, press Link there, "
              "then Confirm here.");
    PhoneHello hello;
    hello.key = before.key;
    hello.name = "desk";
    hello.model = "Mac";
    // Differs from the dialled port 52611 on purpose. The stored record must take its host from
    // the address that was dialled and its port, 52613, from the hello.
    hello.port = 52613;
    sheet->linked(hello, "");
    EXPECT_TRUE(sheet->mainButtonEnabled());
    EXPECT_EQ(state().code, "123 456");
    EXPECT_EQ(state().status,
              "Test computer pressed Link. Press Confirm if both screens show the same code.");

    sheet->confirm();
    EXPECT_EQ(model->sheet(), std::nullopt);
    const auto stored = model->store().findPhone(before.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->custom, "Studio");
    EXPECT_EQ(stored->host, "10.0.0.9");
    EXPECT_EQ(stored->port, 52613);
    EXPECT_EQ(model->selectedPhone(), before.id);
}

TEST_F(AddComputerSheetTest, CancelHangsUpAWaitingLinkAndDropsItsResult) {
    open();
    // Takes the connection but sends nothing back, so the attempt is still waiting when it is
    // cancelled.
    LoopbackListener listener;
    linkTo(listener.port());
    const int accepted = listener.accept();
    ASSERT_GE(accepted, 0);
    sheet->cancel();
    EXPECT_EQ(model->sheet(), std::nullopt);

    // The other side sees the connection end, well before the link's own time-out of minutes.
    pollfd watched{.fd = accepted, .events = POLLIN, .revents = 0};
    char buffer[256];
    // Starts above 0 so that the loop is entered. The loop discards whatever the sheet's side had
    // already sent and ends when the connection does, or when poll() sees nothing for 20 seconds.
    ssize_t got = 1;
    while (got > 0 && ::poll(&watched, 1, 20000) > 0) got = ::recv(accepted, buffer, sizeof buffer, 0);
    ::close(accepted);
    // 0 is an orderly end and -1 a reset; both mean the cancel hung up. A positive value means
    // poll() gave up while the connection was still open.
    EXPECT_LE(got, 0);
    // Gives a late result several chances to arrive. The state must still read as it did when the
    // attempt began, which shows that the result was dropped.
    for (int round = 0; round < 5; ++round) settle();
    EXPECT_EQ(state().status, "Connecting to Test computer...");
    EXPECT_TRUE(state().linking());
}

// Computers at a loopback port where nobody listens: a link attempt fails at once.
std::vector<BonjourService> unreachableComputers(
    const std::vector<std::pair<std::string, std::string>>& named) {
    // One port serves for all the entries: they differ in id and name, which is what the sheet's
    // list and its messages use.
    const int port = closedPort();
    std::vector<BonjourService> services;
    for (const auto& [id16, name] : named)
        services.push_back(BonjourService{.instance = name,
                                          .host = name + ".local.",
                                          .address = "127.0.0.1",
                                          .port = port,
                                          .txt = {{"k", "pc"}, {"id", id16}, {"n", name}}});
    return services;
}

TEST_F(AddComputerSheetTest, ClicksOnFoundComputersChooseThemAndLinkTheChosenOne) {
    const std::string desk = "2222222222222222", lab = "4444444444444444";
    openShown(unreachableComputers({{desk, "Desk"}, {lab, "Lab"}}));
    EXPECT_EQ(state().selected, "") << "two found: none is chosen for the user";

    // Kept as plain pointers so that later checks can prove the same widgets are still in use
    // after the choice changes.
    DeviceItem* deskRow = sheet->row(desk);
    DeviceItem* labRow = sheet->row(lab);
    click(labRow);
    EXPECT_EQ(state().selected, lab);
    click(deskRow);
    EXPECT_EQ(state().selected, desk);
    EXPECT_EQ(sheet->row(desk), deskRow) << "a click patches the rows, never makes new ones";
    EXPECT_EQ(sheet->row(lab), labRow);
    EXPECT_TRUE(deskRow->look().selected);
    EXPECT_FALSE(labRow->look().selected);

    // Not click(), whose settle() runs GUI events: the refusal from the closed port could then
    // arrive before the linking state is checked.
    QTest::mouseClick(sheet->mainButtonWidget(), Qt::LeftButton);
    EXPECT_TRUE(state().linking());
    EXPECT_EQ(state().status, "Connecting to Desk...");
    QTest::mouseClick(labRow, Qt::LeftButton);  // a row ignores clicks while the attempt runs
    EXPECT_EQ(state().selected, desk);
    ASSERT_TRUE(eventuallyOnGui([&] { return !state().linking(); }));
    EXPECT_EQ(state().status, "Desk did not link: not reachable.");
    EXPECT_EQ(sheet->statusTextWidget()->text(), QStringLiteral("Desk did not link: not reachable."));

    click(labRow);  // after a failure a click chooses again and clears the failure
    EXPECT_EQ(state().selected, lab);
    EXPECT_EQ(state().status, "");
    // isVisibleTo() asks whether the text itself is hidden, apart from whether the sheet is on
    // screen.
    EXPECT_FALSE(sheet->statusTextWidget()->isVisibleTo(sheet));
}

TEST_F(AddComputerSheetTest, LinkWithNothingChosenAsksForAChoiceAndCancelClosesTheSheet) {
    // Two computers are needed: a single one would be chosen by itself, and Link would start an
    // attempt instead of asking.
    openShown(unreachableComputers({{"2222222222222222", "Desk"}, {"4444444444444444", "Lab"}}));
    click(sheet->mainButtonWidget());
    EXPECT_EQ(state().status, "Choose a computer.");
    EXPECT_TRUE(state().warning);
    EXPECT_FALSE(state().linking());
    click(sheet->cancelButtonWidget());
    EXPECT_EQ(model->sheet(), std::nullopt);
}

TEST_F(AddComputerSheetTest, TheKeyboardReachesEveryRowAndButtonAndShowsWhereItIs) {
    const std::string desk = "2222222222222222", lab = "4444444444444444";
    openShown(unreachableComputers({{desk, "Desk"}, {lab, "Lab"}}));
    // Qt gives keyboard focus to widgets of the active window, so the hasFocus() checks below
    // depend on this wait.
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    DeviceItem* deskRow = sheet->row(desk);
    DeviceItem* labRow = sheet->row(lab);
    deskRow->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(deskRow->look().focused);
    QTest::keyClick(deskRow, Qt::Key_Tab);
    ASSERT_TRUE(labRow->hasFocus());
    EXPECT_FALSE(deskRow->look().focused);
    EXPECT_TRUE(labRow->look().focused);
    QTest::keyClick(labRow, Qt::Key_Space);
    settle();
    EXPECT_EQ(state().selected, lab);
    EXPECT_TRUE(labRow->hasFocus()) << "choosing keeps the row and its focus";

    // The Tab order goes from the last row to Cancel and then to the main button.
    QTest::keyClick(labRow, Qt::Key_Tab);
    ASSERT_TRUE(sheet->cancelButtonWidget()->hasFocus());
    QTest::keyClick(sheet->cancelButtonWidget(), Qt::Key_Tab);
    ASSERT_TRUE(sheet->mainButtonWidget()->hasFocus());
    EXPECT_TRUE(sheet->mainButtonWidget()->look().focused);
    QTest::keyClick(sheet->mainButtonWidget(), Qt::Key_Space);
    EXPECT_EQ(state().status, "Connecting to Lab...");
    ASSERT_TRUE(eventuallyOnGui([&] { return !state().linking(); }));

    // The disabled Link gave the focus on; going back reaches Cancel, which Space presses.
    for (int step = 0; step < 4 && !sheet->cancelButtonWidget()->hasFocus(); ++step) {
        // Where the focus went when Link was disabled is left open, so the loop steps back at most
        // four times. At each step the focus must still be on a widget inside the sheet.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_TRUE(sheet->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    }
    ASSERT_TRUE(sheet->cancelButtonWidget()->hasFocus());
    EXPECT_TRUE(sheet->cancelButtonWidget()->look().focused);
    QTest::keyClick(sheet->cancelButtonWidget(), Qt::Key_Space);
    EXPECT_EQ(model->sheet(), std::nullopt);
}

TEST_F(AddComputerSheetTest, AClickedRowStaysThroughRoundsThatStillFindIt) {
    const std::string desk = "2222222222222222", lab = "4444444444444444";
    openShown({service("desk", {{"k", "pc"}, {"id", desk}, {"n", "Desk"}}),
               service("lab", {{"k", "pc"}, {"id", lab}, {"n", "Lab"}})});
    DeviceItem* labRow = sheet->row(lab);
    ASSERT_NE(labRow, nullptr);
    // This row is expected to be destroyed, so a QPointer watches it and turns null; a plain
    // pointer would dangle.
    QPointer<DeviceItem> deskRow = sheet->row(desk);
    click(labRow);
    // The first round drops desk and the second renames lab. Rows are matched by id, so lab keeps
    // its widget and its selection while the title changes.
    sheet->showRound({computer(lab, "Lab")});
    sheet->showRound({computer(lab, "Lab renamed")});
    settle();
    EXPECT_EQ(sheet->row(lab), labRow);
    EXPECT_EQ(labRow->look().title, QStringLiteral("Lab renamed"));
    EXPECT_TRUE(labRow->look().selected);
    EXPECT_EQ(sheet->row(desk), nullptr);
    EXPECT_TRUE(deskRow.isNull()) << "a computer missing from a round loses its row";
}

TEST_F(AddComputerSheetTest, ConfirmIsPressedByItsButton) {
    open();
    const auto key = crypto::publicKey(keyOf(0x43));
    sheet->link(*testTarget("10.0.0.9:52611"));
    sheet->showCode("123 456");
    click(sheet->mainButtonWidget());  // disabled until the other computer accepts
    EXPECT_EQ(model->sheet(), AppModel::Sheet::addComputer);
    PhoneHello hello;
    hello.key = Bytes(key.begin(), key.end());
    hello.name = "desk";
    sheet->linked(hello, "");
    // Lets the button widget catch up with the accepted state before its label is read and it is
    // clicked.
    settle();
    EXPECT_EQ(sheet->mainButtonWidget()->label(), QStringLiteral("Confirm"));
    click(sheet->mainButtonWidget());
    EXPECT_EQ(model->sheet(), std::nullopt);
    // The store knows the computer by the full SHA-256 of its key in hex, not by the 16-digit form
    // used in the search.
    EXPECT_TRUE(model->store().findPhone(hex(crypto::sha256(hello.key))));
}

}  // namespace
}  // namespace tw::test
