/*
 * Drives UpdateDriver by hand through the calls an updater would make, and checks where each one
 * ends up: on the app's own card or at the standard presenter. The fixture stands in for both
 * sides: it holds the card, counts shown windows and ended sessions, logs the presenter's calls
 * and collects the replies. Its clock is a plain member, so a test can move to the next day. No
 * event loop is needed, as the effects are checked right after each call.
 */
#include "updates/UpdateDriver.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

#include <vector>

using namespace tw;

namespace {

// Records what reaches the standard presenter.
class RecordingPresenter : public StandardPresenter {
public:
    // Owned by the fixture, where it is declared before the driver and so outlives this presenter.
    std::vector<std::string>* log;
    explicit RecordingPresenter(std::vector<std::string>* l) : log(l) {}
    void dismiss() override { log->push_back("dismiss"); }
    void permissionRequest(std::function<void(bool)> answer) override {
        log->push_back("permission");
        answer(true);
    }
    void userCheckBegan(Action) override { log->push_back("checkBegan"); }
    void updateFound(const FeedItem&, bool, Reply) override { log->push_back("found"); }
    void noUpdateFound(const QString& e, Action ack) override {
        log->push_back("noUpdate:" + e.toStdString());
        // Acknowledged at once, as if the user had closed the message; tests count these calls to
        // see that the driver passed the acknowledgement on.
        ack();
    }
    void updateFailed(const QString& e, Action ack) override {
        log->push_back("failed:" + e.toStdString());
        ack();
    }
    void downloadStarted(Action) override { log->push_back("download"); }
    void expectedLength(qint64 n) override { log->push_back("length:" + std::to_string(n)); }
    void dataReceived(qint64) override { log->push_back("data"); }
    void extractionStarted() override { log->push_back("extract"); }
    void extractionProgress(double) override { log->push_back("progress"); }
    void readyToInstall(Reply) override { log->push_back("ready"); }
    void installing(bool, Action) override { log->push_back("installing"); }
    void installed(bool, Action) override { log->push_back("installed"); }
    void bringToFront() override { log->push_back("front"); }
    void sessionDismissed() override { log->push_back("sessionDismissed"); }
};

class FakeUpdater : public Updater {
public:
    int checks = 0;
    void checkForUpdates() override { ++checks; }
};

// The version also serves as the shown version, so the text on the card can be compared with it
// directly.
FeedItem item(const QString& version, const QString& notes = "<li>Faster</li>") {
    return FeedItem{version, version, notes, QUrl("https://example.invalid/a.tar.gz"), 10, QByteArray(32, 0)};
}

// The driver is declared last because its presenter and clock refer to members above it. The clock
// reads now at each call, so changing that member is enough to move time.
class UpdateDriverTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QSettings settings{dir.filePath("prefs.ini"), QSettings::IniFormat};
    QDateTime now{QDate(2026, 5, 1), QTime(9, 0)};
    std::vector<std::string> standard;
    std::optional<UpdateCardState> card;
    int windowShown = 0, sessionsEnded = 0, activated = 0;
    FakeUpdater updater;
    std::vector<UpdateChoice> answers;
    UpdateDriver driver{std::make_unique<RecordingPresenter>(&standard),
                        LaterToday(settings, [this] { return now; })};

    void SetUp() override {
        driver.model = {[this] { return card; },
                        [this](std::optional<UpdateCardState> s) { card = std::move(s); }};
        driver.showWindow = [this] { ++windowShown; };
        driver.sessionEnded = [this] { ++sessionsEnded; };
        driver.activateApp = [this] { ++activated; };
        driver.updater = &updater;
    }
    // Each reply adds its choice to answers when called. A reply that the driver drops leaves no
    // entry, which is how the tests tell dropped from dismissed.
    Reply answer() {
        return [this](UpdateChoice c) { answers.push_back(c); };
    }
};

TEST_F(UpdateDriverTest, BackgroundCheckStaysQuietForAVersionPostponedToday) {
    // The false marks a check that the user did not start: the card appears but no window is
    // brought up.
    driver.updateFound(item("2.1"), false, answer());
    ASSERT_EQ(card, UpdateCardState::available("2.1", "Faster"));
    EXPECT_EQ(windowShown, 0);
    driver.later();
    EXPECT_EQ(card, std::nullopt);
    EXPECT_EQ(answers, std::vector{UpdateChoice::dismiss});
    EXPECT_FALSE(driver.replyPending());

    driver.updateFound(item("2.1"), false, answer());
    // The second dismiss comes from the driver itself. The updater still needs an answer, although
    // the user is shown nothing.
    EXPECT_EQ(answers, (std::vector{UpdateChoice::dismiss, UpdateChoice::dismiss}));
    EXPECT_EQ(card, std::nullopt);
    EXPECT_EQ(windowShown, 0);

    // The postponement was for the day, so the same version is offered again the next morning.
    now = now.addDays(1);
    driver.updateFound(item("2.1"), false, answer());
    EXPECT_EQ(card, UpdateCardState::available("2.1", "Faster"));
    EXPECT_TRUE(driver.replyPending());
}

TEST_F(UpdateDriverTest, ANewerVersionOrAUserCheckIsOfferedDespiteLater) {
    driver.updateFound(item("2.1"), false, answer());
    driver.later();

    // Another version than the postponed one, so "later" does not hold it back. Empty notes stay
    // empty on the card.
    driver.updateFound(item("2.2", ""), false, answer());
    EXPECT_EQ(card, UpdateCardState::available("2.2", ""));
    EXPECT_EQ(windowShown, 0);

    // The user asked, so the postponed 2.1 is offered all the same and the window is shown. The
    // reply for 2.2 was still open and is replaced without being called, hence the single dismiss
    // below, which came from later().
    driver.updateFound(item("2.1"), true, answer());
    EXPECT_EQ(card, UpdateCardState::available("2.1", "Faster"));
    EXPECT_EQ(windowShown, 1);
    EXPECT_EQ(driver.foundVersion(), "2.1");
    // Each found update dismisses what the standard presenter showed; the replaced reply is dropped.
    EXPECT_EQ(std::count(standard.begin(), standard.end(), "dismiss"), 3);
    EXPECT_EQ(answers, std::vector{UpdateChoice::dismiss});
}

TEST_F(UpdateDriverTest, UpdateOnTheCardInstallsTheOffer) {
    driver.updateFound(item("2.1"), true, answer());
    driver.update();
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(card, std::nullopt);
    EXPECT_EQ(answers, std::vector{UpdateChoice::install});
    EXPECT_TRUE(driver.installing());
    EXPECT_FALSE(driver.installAtOnce());
    // The open reply carried the choice, so no new check was needed.
    EXPECT_EQ(updater.checks, 0);

    std::vector<UpdateChoice> ready;
    // The user has already agreed, so the driver answers the second question itself and the
    // presenter's "ready" is never shown.
    driver.readyToInstall([&](UpdateChoice c) { ready.push_back(c); });
    EXPECT_EQ(ready, std::vector{UpdateChoice::install});
}

TEST_F(UpdateDriverTest, UpdateWithoutAnOfferChecksAndInstallsWithoutACardThenShowsAFailure) {
    // With no reply open, update() starts a check and remembers to install whatever it finds.
    driver.update();
    EXPECT_EQ(updater.checks, 1);
    EXPECT_TRUE(driver.installAtOnce());

    driver.updateFound(item("2.3"), true, answer());
    EXPECT_EQ(answers, std::vector{UpdateChoice::install});
    EXPECT_EQ(card, std::nullopt);
    EXPECT_EQ(windowShown, 0);
    // Used up by the first update found; a later offer would get a card again.
    EXPECT_FALSE(driver.installAtOnce());
    EXPECT_TRUE(driver.installing());

    int acks = 0;
    driver.updateFailed("hash mismatch", [&] { ++acks; });
    EXPECT_EQ(card, UpdateCardState::failed());
    // The presenter is bypassed here, so the driver has to acknowledge the error itself for the
    // session to go on.
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(std::count(standard.begin(), standard.end(), "failed:hash mismatch"), 0);
    EXPECT_FALSE(driver.installing());

    // The failed card outlives the session; "Try again" checks anew.
    driver.sessionDismissed();
    EXPECT_EQ(card, UpdateCardState::failed());
    EXPECT_EQ(sessionsEnded, 1);
    // The failed card has no reply behind it, so this takes the same way as the first update():
    // the card is cleared and the count of checks goes from 1 to 2.
    driver.update();
    EXPECT_EQ(card, std::nullopt);
    EXPECT_EQ(updater.checks, 2);
}

TEST_F(UpdateDriverTest, ErrorsOutsideAnInstallGoToTheStandardPresenter) {
    int acks = 0;
    driver.updateFailed("feed unreachable", [&] { ++acks; });
    EXPECT_EQ(card, std::nullopt);
    // Exactly one: the acknowledgement is left to the presenter, and the driver must not add its
    // own.
    EXPECT_EQ(acks, 1);
    EXPECT_EQ(standard, std::vector<std::string>{"failed:feed unreachable"});
}

TEST_F(UpdateDriverTest, SessionEndClearsAnOfferAndDropsItsReply) {
    driver.updateFound(item("2.1"), false, answer());
    driver.sessionDismissed();
    EXPECT_EQ(card, std::nullopt);
    EXPECT_FALSE(driver.replyPending());
    // The reply is dropped without being called, since the session it belonged to is over.
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(sessionsEnded, 1);
    // Later after the session: nothing left to answer, the version is still postponed.
    driver.later();
    EXPECT_TRUE(answers.empty());
    // The found version is remembered beyond the session, so "later" can still store it.
    EXPECT_EQ(settings.value("updateLaterVersion").toString(), "2.1");
}

TEST_F(UpdateDriverTest, BringToFrontShowsTheWindowOnlyForAnOffer) {
    driver.bringToFront();
    EXPECT_EQ(standard, std::vector<std::string>{"front"});
    driver.updateFound(item("2.1"), false, answer());
    driver.bringToFront();
    EXPECT_EQ(windowShown, 1);
    // Set behind the driver's back: it reads the card through the model each time and keeps no
    // copy of its own.
    card = UpdateCardState::failed();
    driver.bringToFront();
    // The offer above logged "dismiss" after the first "front", so a last entry of "front" proves
    // that this call was passed on.
    EXPECT_EQ(standard.back(), "front");
    EXPECT_EQ(windowShown, 1);
}

TEST_F(UpdateDriverTest, OtherStepsArePassedThroughUnchanged) {
    bool permitted = false;
    driver.permissionRequest([&](bool yes) { permitted = yes; });
    driver.userCheckBegan([] {});
    driver.noUpdateFound("up to date", [] {});
    driver.downloadStarted([] {});
    driver.expectedLength(42);
    driver.dataReceived(7);
    driver.extractionStarted();
    driver.extractionProgress(0.5);
    driver.installing(false, [] {});
    driver.installed(true, [] {});
    driver.releaseNotesDownloaded();
    // The presenter's yes has come back through the driver to the caller.
    EXPECT_TRUE(permitted);
    // The log has to match in content and order. releaseNotesDownloaded() is called last and
    // leaves no entry.
    EXPECT_EQ(standard, (std::vector<std::string>{"permission", "checkBegan", "noUpdate:up to date",
                                                  "download", "length:42", "data", "extract", "progress",
                                                  "installing", "installed"}));
}

TEST_F(UpdateDriverTest, AModelThatIsGoneIsSkipped) {
    // Both functions are now empty. Calling an empty std::function throws, so the driver has to
    // test them before each use of the card.
    driver.model = {};
    driver.updateFound(item("2.1"), true, answer());
    EXPECT_EQ(windowShown, 1);
    driver.bringToFront();
    EXPECT_EQ(standard.back(), "front");
    driver.update();
    // The reply is held by the driver and not by the card, so the update can be accepted without a
    // model.
    EXPECT_EQ(answers, std::vector{UpdateChoice::install});
    // During an install a failure belongs on the card; without one there is nowhere to put it, and
    // the call has to pass without harm.
    driver.updateFailed("x", [] {});
    driver.sessionDismissed();
    EXPECT_EQ(sessionsEnded, 1);
    EXPECT_EQ(card, std::nullopt);
}

}  // namespace
