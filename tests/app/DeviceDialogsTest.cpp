#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/DeviceDialogs.h"

namespace tw {
namespace {

// Acts on the modal dialog once it is up, from inside its own event loop.
void whenModal(const std::function<void(QWidget*)>& act) {
    QTimer::singleShot(0, [act] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
}

QPushButton* buttonTitled(QWidget* dialog, const QString& text) {
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text) return button;
    return nullptr;
}

TEST(ConfirmAlert, ShowsPeerTextPlainAndAnswersByTheButton) {
    const QString name = "<b>Tom&Jerry</b>";
    for (const bool yes : {true, false}) {
        whenModal([&](QWidget* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>())
                if (!label->text().isEmpty()) {
                    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
                }
            QPushButton* button = buttonTitled(dialog, yes ? "Unlink" : "Cancel");
            ASSERT_NE(button, nullptr);
            button->click();
        });
        EXPECT_EQ(confirmAlert(nullptr, "Unlink " + name + "?", name, "Unlink"), yes);
    }
}

TEST(AskNameDialog, GivesTheFieldOnRenameAndNothingOnCancel) {
    whenModal([](QWidget* dialog) {
        auto* field = dialog->findChild<QLineEdit*>();
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text(), "Studio");
        field->setText("Desk");
        buttonTitled(dialog, "Rename")->click();
    });
    EXPECT_EQ(askNameDialog(nullptr, "Rename computer", "Name for this computer:", "Studio"), "Desk");

    whenModal([](QWidget* dialog) { buttonTitled(dialog, "Cancel")->click(); });
    EXPECT_EQ(askNameDialog(nullptr, "Rename computer", "Name for this computer:", "Studio"), std::nullopt);
}

}  // namespace
}  // namespace tw
