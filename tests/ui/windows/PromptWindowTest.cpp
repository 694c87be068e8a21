/*
 * Tests the prompt that asks the user to allow a link or a passcode reset. A controller holds the
 * open request and its callback, and a host makes the window appear and go as the controller
 * changes; the tests act on either side and compare the recorded answers. An answer closes the
 * request at once, but the window disappears only after the event loop has run, so the tests wait
 * for that on the GUI thread. The last test asks from a second thread, as a waiting server would.
 */
#include "ui/windows/PromptWindow.h"

#include <QApplication>
#include <QKeyEvent>

#include <atomic>
#include <optional>
#include <thread>

#include "WindowsFixture.h"
#include "model/PromptWait.h"
#include "server/PeerServer.h"
#include "ui/look/AppIcon.h"
#include "ui/look/Buttons.h"
#include "ui/look/TwText.h"

using namespace tw;

namespace tw::test {
namespace {

// A prompt asked through the controller with its window following, and the answers it gave.
class PromptWindowTest : public ::testing::Test {
protected:
    void ask(LinkPromptController::Kind kind) {
        // Both kinds of prompt write to the same list, so its order shows which request was
        // answered when.
        const auto record = [this](bool answer) { answers.push_back(answer); };
        if (kind == LinkPromptController::Kind::link)
            controller.show(LinkRequest{"Tom <b>x</b> & <img src=a>", "123 456"}, record);
        else
            controller.showReset(QStringLiteral("Anna's iPhone"), QStringLiteral("654321"), true, record);
    }
    // Events go straight to the target, so neither focus nor an active window is needed. The
    // release is sent too because a button clicks on the release of Space, and queued work runs
    // before this returns.
    void press(QWidget* target, Qt::Key key) {
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &down);
        QApplication::sendEvent(target, &up);
        QCoreApplication::processEvents();
    }

    LinkPromptController controller;
    // Declared after the controller it follows, so it is destroyed first.
    PromptHost host{controller};
    std::vector<bool> answers;
};

TEST_F(PromptWindowTest, ReturnAndSpaceNeverAnswerYes) {
    for (const auto kind : {LinkPromptController::Kind::link, LinkPromptController::Kind::reset}) {
        answers.clear();
        ask(kind);
        PromptWindow* window = host.window();
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        // Qt dialogs click a default button on Return, so the yes button must be neither default
        // nor able to become it.
        EXPECT_FALSE(window->yesButton()->autoDefault() || window->yesButton()->isDefault());
        EXPECT_EQ(window->yesButton()->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(window->focusProxy(), window->noButton()) << "focus starts on the no button";
        for (QWidget* target : {static_cast<QWidget*>(window), static_cast<QWidget*>(window->noButton()),
                                static_cast<QWidget*>(window->yesButton())})
            for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) press(target, key);
        // A Qt button normally clicks on Space even when the event is sent to it without focus, so
        // the yes button has to ignore the key itself.
        press(window->yesButton(), Qt::Key_Space);
        EXPECT_TRUE(answers.empty());
        EXPECT_TRUE(controller.isOpen());
        press(window->noButton(), Qt::Key_Escape);
        EXPECT_EQ(answers, std::vector<bool>{false});
        // The next round asks again, so the old window has to be gone before host.window() can
        // mean the new one.
        EXPECT_TRUE(eventuallyOnGui([&] { return host.window() == nullptr; }));
    }
}

TEST_F(PromptWindowTest, ButtonsAndCloseAnswerOnce) {
    ask(LinkPromptController::Kind::link);
    host.window()->yesButton()->click();
    EXPECT_TRUE(eventuallyOnGui([&] { return host.window() == nullptr; }));
    // The request was already answered with yes, so this late no must leave the list as it is.
    controller.finish(false);
    ask(LinkPromptController::Kind::link);
    // Closing the window counts as no, which gives the second entry.
    host.window()->close();
    EXPECT_TRUE(eventuallyOnGui([&] { return host.window() == nullptr; }));
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

TEST_F(PromptWindowTest, SecondRequestIsRefusedAndTheFirstStays) {
    ask(LinkPromptController::Kind::link);
    PromptWindow* first = host.window();
    ask(LinkPromptController::Kind::reset);
    // The refusal comes at once and is the first entry, although the first request is still open
    // and gets its yes only at the end.
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(host.window(), first);
    EXPECT_EQ(controller.code(), QStringLiteral("123 456"));
    controller.finish(true);
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(PromptWindowTest, PeerNameIsShownAsTyped) {
    ask(LinkPromptController::Kind::link);
    QStringList texts;
    for (const TwText* text : host.window()->findChildren<TwText*>()) texts << text->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("Link with Tom <b>x</b> & <img src=a>?")));
    EXPECT_TRUE(texts.contains(QStringLiteral("123 456")));
    EXPECT_EQ(host.window()->width(), 440);
    for (const TwText* text : host.window()->findChildren<TwText*>()) {
        // A text whose height does not depend on its width needs no check, so it counts as 0.
        const int needed = text->hasHeightForWidth() ? text->heightForWidth(text->width()) : 0;
        EXPECT_GE(text->height(), needed) << "every line shown";
    }
}

TEST_F(PromptWindowTest, ResetPromptShowsTheApplicationsIconInItsSlot) {
    // The icon is set for the whole application before the prompt opens, and is taken back once
    // the picture is made so that it does not carry over to other tests.
    QApplication::setWindowIcon(AppIcon::icon());
    ask(LinkPromptController::Kind::reset);
    QWidget* slot = nullptr;
    for (QWidget* child : host.window()->findChildren<QWidget*>())
        if (child->size() == QSize(64, 64)) slot = child;
    ASSERT_NE(slot, nullptr);
    const QImage shown = slot->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QApplication::setWindowIcon(QIcon());
    // The icon's tile fills the 64-point frame edge to edge, the shelves white on it.
    for (const QPoint edge : {QPoint(1, 32), QPoint(62, 32), QPoint(32, 1), QPoint(32, 62)}) {
        const QColor c = shown.pixelColor(edge);
        // The points lie one pixel inside each edge of the range 0 to 63. Blue well above red
        // tells the tile from a white or grey background.
        EXPECT_GT(c.blue() - c.red(), 100) << "tile at " << edge.x() << "," << edge.y();
    }
    EXPECT_EQ(shown.pixelColor(32, 24), QColor(Qt::white));
    controller.finish(false);
}

TEST(ResetExplanation, FolderAndAppSentences) {
    const QString tail = QStringLiteral(
        " A new one can be set there in 48 hours. Reset only if you asked and the iPhone shows the same "
        "code:");
    EXPECT_EQ(tail.size(), 100);
    // The flag changes only the first sentence; the text about the wait and the code is the same
    // for both.
    EXPECT_EQ(PromptWindow::resetExplanation(QStringLiteral("P"), true),
              QStringLiteral("P asks to reset the passcode of a folder in Twinshelf.") + tail);
    EXPECT_EQ(PromptWindow::resetExplanation(QStringLiteral("P"), false),
              QStringLiteral("P asks to reset its Twinshelf passcode.") + tail);
}

// The asking thread waits with a clock that jumps past the limit once the prompt is up.
TEST_F(PromptWindowTest, NoAnswerWithinTheLimitIsNo) {
    using namespace std::chrono;
    const auto start = system_clock::now();
    std::atomic<bool> shown{false};
    std::atomic<bool> done{false};
    std::optional<bool> result;
    QObject gui;
    std::thread asker([&] {
        result = waitForAnswer(
            nullptr,
            [&](AnswerCallback answer) {
                QMetaObject::invokeMethod(
                    &gui,
                    [&, answer] {
                        // The answer is captured by copy because the parameter is gone by the time
                        // this queued call runs on the GUI thread.
                        controller.show(LinkRequest{"Tom", "111 222"}, answer);
                        // Set on the GUI thread and read by the clock on the asking thread, which
                        // is why it is atomic.
                        shown = true;
                    },
                    Qt::QueuedConnection);
            },
            [&] {
                QMetaObject::invokeMethod(
                    &gui, [&] { controller.finish(false); }, Qt::QueuedConnection);
            },
            seconds(120), [&] { return shown ? start + seconds(121) : start; });
        done = true;
    });
    // The GUI thread has to keep running its events here, since showing and closing are both
    // queued to it. Joining first would block it while the prompt is still to be shown.
    EXPECT_TRUE(eventuallyOnGui([&] { return done && host.window() == nullptr; }));
    asker.join();
    // Read after the join, so the plain optional needs no lock. An empty one would not equal
    // false, so this also proves that the wait gave a result.
    EXPECT_EQ(result, false);
    EXPECT_FALSE(controller.isOpen());
}

}  // namespace
}  // namespace tw::test
