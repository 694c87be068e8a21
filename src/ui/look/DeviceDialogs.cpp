/*
 * Builds the two dialogs on the heap, opens them without blocking and reports the answer through a
 * callback. Each dialog deletes itself when it closes, and its connections use the dialog as
 * context, so they end with it. Both take the application theme through themed() and show the
 * caller's texts as plain text.
 */
#include "ui/look/DeviceDialogs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/look/Theme.h"

namespace tw {

namespace {

// A label that never reads its text as markup.
QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

// Dialogs are windows of their own: they follow the palette only when given it.
void themed(QWidget* dialog) {
    // With no application theme the dialog keeps its default appearance.
    if (Theme* theme = Theme::application()) theme->applyToPopup(dialog);
}

// "&" in a button title is a shortcut marker unless doubled.
QString buttonTitle(const QString& text) {
    QString escaped = text;
    // "A & B" becomes "A && B", which the button draws as "A & B".
    return escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

void confirmAlert(QWidget* parent, const QString& title, const QString& info, const QString& button,
                  std::function<void()> onAction) {
    auto* box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    themed(box);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(info);
    // The informative text has a label of its own, made when it is set.
    for (QLabel* label : box->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
    QPushButton* action = box->addButton(buttonTitle(button), QMessageBox::AcceptRole);
    action->setObjectName(QLatin1String(confirmActionName));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Return now triggers the action even though Cancel stands beside it.
    box->setDefaultButton(action);
    // finished() comes however the box is closed, so the clicked button is compared: Cancel and
    // Escape end here without a call.
    QObject::connect(box, &QDialog::finished, box, [box, action, onAction = std::move(onAction)] {
        if (box->clickedButton() == action) onAction();
    });
    box->open();
}

void askNameDialog(QWidget* parent, const QString& title, const QString& info, const QString& name,
                   std::function<void(const QString&)> onRename) {
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    themed(dialog);
    dialog->setWindowTitle(title);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    layout->addWidget(plainLabel(title, dialog));
    layout->addWidget(plainLabel(info, dialog));
    auto* field = new QLineEdit(name, dialog);
    field->setObjectName(QLatin1String(renameFieldName));
    field->setFixedSize(260, 24);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(dialog);
    QPushButton* rename = buttons->addButton(QStringLiteral("Rename"), QDialogButtonBox::AcceptRole);
    rename->setObjectName(QLatin1String(renameActionName));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Lets Return in the text field act as Rename.
    rename->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The field is a child of the dialog, whose deletion is deferred, so it still exists when this
    // runs. The text is passed on as typed, also when it is empty or unchanged; judging it is up
    // to the callback.
    QObject::connect(dialog, &QDialog::accepted, dialog,
                     [field, onRename = std::move(onRename)] { onRename(field->text()); });
    layout->addWidget(buttons);
    field->setFocus();
    dialog->open();
}

}  // namespace tw
