/*
 * Shows the updater's question and notices as message boxes, one at a time, without blocking the
 * caller. show() closes the current box before it puts up the next. A closed box deletes itself,
 * which turns the QPointer boxValue null, so dismiss() and bringToFront() then have nothing to act
 * on. Replies go back through callbacks tied to the box's own signals.
 */
#include "ui/windows/DialogPresenter.h"

#include <QMessageBox>
#include <QPushButton>

namespace tw {
namespace {

QMessageBox* makeBox(QMessageBox::Icon icon, const QString& title, const QString& text) {
    auto* box = new QMessageBox(icon, title, text);
    box->setTextFormat(Qt::PlainText);  // errors quote addresses from the feed
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// One button; the acknowledgement runs once, however the box closes.
QMessageBox* notice(QMessageBox::Icon icon, const QString& title, const QString& text,
                    Action acknowledgement) {
    QMessageBox* box = makeBox(icon, title, text);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole)->setAutoDefault(false);
    // Deletion on close is deferred to the event loop, so the acknowledgement runs after close()
    // has returned and not from within dismiss().
    QObject::connect(box, &QObject::destroyed,
                     [acknowledgement = std::move(acknowledgement)] { acknowledgement(); });
    return box;
}

}  // namespace

DialogPresenter::~DialogPresenter() {
    dismiss();
}

void DialogPresenter::show(QMessageBox* box) {
    dismiss();
    boxValue = box;
    box->show();
    box->raise();
    box->activateWindow();
}

void DialogPresenter::dismiss() {
    if (boxValue) boxValue->close();
}

void DialogPresenter::bringToFront() {
    if (!boxValue) return;
    boxValue->raise();
    boxValue->activateWindow();
}

void DialogPresenter::permissionRequest(std::function<void(bool)> answer) {
    QMessageBox* box = makeBox(QMessageBox::Question, QStringLiteral("Twinshelf"),
                               QStringLiteral("Check for updates automatically?"));
    box->setInformativeText(QStringLiteral("Twinshelf can look for a newer version once a day."));
    QPushButton* yes = box->addButton(QStringLiteral("Check Automatically"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Don’t Check"), QMessageBox::RejectRole)->setAutoDefault(false);
    yes->setAutoDefault(false);
    // Only the yes button answers true; the other button, Escape and a dismiss() from show() all
    // answer false. The box still exists when finished is emitted, so clickedButton() can be read.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, yes, answer = std::move(answer)] { answer(box->clickedButton() == yes); });
    show(box);
}

void DialogPresenter::noUpdateFound(const QString& message, Action acknowledgement) {
    show(notice(QMessageBox::Information, QStringLiteral("You’re up to date"), message,
                std::move(acknowledgement)));
}

void DialogPresenter::updateFailed(const QString& error, Action acknowledgement) {
    show(notice(QMessageBox::Warning, QStringLiteral("Update Error"),
                QStringLiteral("The update could not be completed: ") + error, std::move(acknowledgement)));
}

}  // namespace tw
