/*
 * Checks that the update dialogs report back through the callbacks they are given. Each test calls
 * the presenter, finds the visible message box among the top-level widgets, and waits for the
 * callback after the box is replaced, dismissed or answered.
 */
#include "ui/windows/DialogPresenter.h"

#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

using namespace tw;

namespace {

QMessageBox* openBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

TEST(DialogPresenter, AcknowledgesOnceWhenItsWindowGoesAndShowsErrorsAsPlainText) {
    DialogPresenter presenter;
    // The first callback adds 1 and the second 10, so the sum tells which ran and how often: 1
    // after the replacement, 11 after the dismissal, and 12 if the first had run twice.
    int acks = 0;
    presenter.updateFailed("<b>bad</b> https://x/?a&b", [&] { ++acks; });
    QMessageBox* box = openBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->text().contains("<b>bad</b>"));
    // A second window replaces the first, which is acknowledged.
    presenter.noUpdateFound("Twinshelf 1.0 is the newest version.", [&] { acks += 10; });
    EXPECT_TRUE(waitUntil([&] { return acks == 1; }));
    presenter.dismiss();
    EXPECT_TRUE(waitUntil([&] { return acks == 11; }));
    EXPECT_EQ(openBox(), nullptr);
}

TEST(DialogPresenter, AsksWhetherToCheckAutomatically) {
    for (const bool yes : {true, false}) {
        DialogPresenter presenter;
        std::optional<bool> answer;
        presenter.permissionRequest([&](bool a) { answer = a; });
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        const auto buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        // Clicks the accepting button when yes is true and the other one when it is false.
        for (auto* b : buttons)
            if ((box->buttonRole(b) == QMessageBox::AcceptRole) == yes) b->click();
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, yes);
    }
}

}  // namespace
