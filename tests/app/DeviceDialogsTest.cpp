/*
 * Opens the yes/no alert and the name prompt as real dialogs, clicks their buttons and checks what
 * the callbacks recorded. Both calls return while the question is still up, so a test fetches the
 * dialog from QApplication afterwards and finds its buttons by their text. An answered dialog is
 * destroyed through the event queue, so the tests flush the deferred deletions before they open
 * another question or end.
 */
#include <gtest/gtest.h>

#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include "ui/look/DeviceDialogs.h"
#include "ui/look/Theme.h"

namespace tw {
namespace {

// The question opened last; it is up as soon as the call returned.
QWidget* openQuestion() {
    QWidget* dialog = QApplication::activeModalWidget();
    EXPECT_NE(dialog, nullptr);
    return dialog;
}

// The whole text must match, case and any mnemonic ampersand included; otherwise the result is
// nullptr.
QPushButton* buttonTitled(QWidget* dialog, const QString& text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

TEST(ConfirmAlert, ShowsPeerTextPlainAndAnswersByTheButton) {
    // The name holds a tag and an ampersand, because a QLabel left at its default format would
    // guess rich text and show it in bold.
    const QString name = "<b>Tom&Jerry</b>";
    for (const bool yes : {true, false}) {
        int actions = 0;
        confirmAlert(nullptr, "Unlink " + name + "?", name, "Unlink", [&] { ++actions; });
        QWidget* dialog = openQuestion();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(actions, 0) << "the call returns before the answer";
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (!label->text().isEmpty()) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
            }
        // A QPointer becomes null when its object is destroyed, so it can still be read after the
        // flush, when the raw pointer would dangle.
        QPointer<QWidget> gone(dialog);
        QPushButton* button = buttonTitled(dialog, yes ? "Unlink" : "Cancel");
        ASSERT_NE(button, nullptr);
        button->click();
        EXPECT_EQ(actions, yes ? 1 : 0);
        // No event loop runs in this test, so pending deletions happen only when they are sent by
        // hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(gone.isNull()) << "the answered question goes away";
    }
}

TEST(AskNameDialog, GivesTheFieldOnRenameAndNothingOnCancel) {
    // The callback holds this vector by reference, so it has to outlive both questions.
    std::vector<QString> names;
    const auto ask = [&] {
        askNameDialog(nullptr, "Rename computer", "Name for this computer:", "Studio",
                      [&](const QString& name) { names.push_back(name); });
        return openQuestion();
    };
    QWidget* dialog = ask();
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Studio");
    field->setText("Desk");
    buttonTitled(dialog, "Rename")->click();
    EXPECT_EQ(names, std::vector<QString>{"Desk"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    dialog = ask();
    ASSERT_NE(dialog, nullptr);
    buttonTitled(dialog, "Cancel")->click();
    // The one entry is "Desk" from the first round, so Cancel did not call the callback.
    EXPECT_EQ(names.size(), 1u);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Questions are windows of their own: without the theme's palette they stay light in a dark look.
TEST(ConfirmAlert, QuestionsFollowTheDarkPalette) {
    Theme theme(Theme::Choice::dark);
    const Palette& dark = Palette::darkTheme();
    confirmAlert(nullptr, "Allow deletions?", "12 files", "Allow", [] {});
    // Both questions are now open together. The active modal widget would give just one of them,
    // which is why the loop searches the top-level windows for the confirming button.
    askNameDialog(nullptr, "Rename computer", "Name for this computer:", "Studio", [](const QString&) {});
    for (const char* title : {"Allow", "Rename"}) {
        QWidget* dialog = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && buttonTitled(top, title)) dialog = top;
        ASSERT_NE(dialog, nullptr) << title;
        EXPECT_EQ(dialog->palette().color(QPalette::Window), dark.card) << title;
        EXPECT_EQ(dialog->palette().color(QPalette::WindowText), dark.text) << title;
        EXPECT_EQ(buttonTitled(dialog, "Cancel")->palette().color(QPalette::ButtonText), dark.text) << title;
        const QImage image = dialog->grab().toImage();
        // A right palette does not prove a right picture, so this reads a painted pixel near the
        // corner, away from the texts.
        EXPECT_EQ(image.pixelColor(2, 2), dark.card) << title;
        // click() acts on the button directly, so the older question can be answered while the
        // newer modal one is still open.
        buttonTitled(dialog, "Cancel")->click();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tw
