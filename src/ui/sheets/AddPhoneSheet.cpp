/*
 * Shows a link as a QR code and reports below it how the wait for an iPhone is going. The
 * constructor builds the widgets first and then has the model start the wait, which returns the
 * text to encode. Later news arrives through two callbacks that replace the State as a whole and
 * rewrite the status line. Cancel stops the work and asks the model to take the sheet away.
 */
#include "ui/sheets/AddPhoneSheet.h"

#include <QDialog>
#include <QPainter>

#include "model/AppModel.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/QrCode.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"
#include "ui/sheets/SheetNames.h"

namespace tw {

namespace {

// The time named here is only text; the model keeps the actual limit, so the two must be changed
// together.
const QString waitingText = QStringLiteral("Waiting for the iPhone. The code works for 10 minutes.");
const QString expiredText = QStringLiteral("The iPhone did not connect. Close this window and try again.");

}  // namespace

QString refusedText(LinkStatus status) {
    switch (status) {
        case LinkStatus::busy:
            return QStringLiteral("Busy with another computer");
        case LinkStatus::version:
            return QStringLiteral("Update Twinshelf on the iPhone and on this Mac");
        case LinkStatus::unknown:
            return QStringLiteral("This iPhone no longer knows this Mac. Link it again.");
        case LinkStatus::notReady:
            return QStringLiteral("Locked with a passcode or another user");
        // Takes in every status without wording of its own, including ok, so the line is never
        // blank.
        default:
            return QStringLiteral("Connection failed");
    }
}

// The QR view, status line and Cancel button are made without a parent; adding them to the layout
// gives them to the sheet.
AddPhoneSheet::AddPhoneSheet(AppModel& model, QWidget* parent)
    : QWidget(parent),
      model(model),
      qr(new QrView),
      statusLine(new StatusLine(waitingText, false)),
      cancelButton(new TwButton(ButtonKind::secondary, QStringLiteral("Cancel"))),
      work(model.workers(), *this) {
    setFixedWidth(width);
    Theme::markThemed(this);
    auto* column = columnLayout(this, 0, QMargins(24, 24, 24, 24));

    auto* title = new TwText(QStringLiteral("Link your iPhone"), TwFont::semiBold(22), &Palette::text);
    title->setFixedHeight(28);
    column->addWidget(title);
    column->addSpacing(16);

    auto* steps = new StepsView({QStringLiteral("Open Twinshelf on the iPhone."),
                                 QStringLiteral("Go to Settings › Computers › Add Computer."),
                                 QStringLiteral("Point the iPhone at this code. The Camera app works too.")});
    steps->setFixedHeight(88);
    column->addWidget(steps, 0, Qt::AlignTop);
    column->addSpacing(16);

    // 432 fills the row: the sheet's 480 less 24 on each side.
    qr->setFixedSize(432, 275);
    column->addWidget(qr, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    statusLine->setFixedHeight(20);
    column->addWidget(statusLine);
    column->addSpacing(16);

    auto* buttons = rowLayout(6);
    buttons->addStretch(1);
    cancelButton->setObjectName(QLatin1String(sheetnames::cancelButton));
    connect(cancelButton, &QPushButton::clicked, this, &AddPhoneSheet::cancel);
    buttons->addWidget(cancelButton, 0, Qt::AlignVCenter);
    column->addLayout(buttons);
    // Comes after the layout because the callbacks write to the status line and the returned text
    // goes into the QR view. Neither callback reports success.
    linkText = model.linkPhone(
        work,
        [this](LinkStatus status) {
            showState({State::Stage::refused, status});
        },
        [this] {
            // The expired stage does not read the refusal, so ok only fills the field and clears
            // an earlier one.
            showState({State::Stage::expired, LinkStatus::ok});
        });
    qr->setText(linkText);
}

void AddPhoneSheet::cancel() {
    work.cancel();
    model.setSheet(std::nullopt);
}

// The warning look goes with refused and expired. A second refusal simply replaces the text of the
// first.
void AddPhoneSheet::showState(State state) {
    current = state;
    switch (current.stage) {
        case State::Stage::waiting:
            statusLine->setStatus(waitingText, false);
            break;
        case State::Stage::refused:
            statusLine->setStatus(refusedText(current.refusal), true);
            break;
        case State::Stage::expired:
            statusLine->setStatus(expiredText, true);
            break;
    }
}

void placeAddPhoneSheet(AppModel& model, QDialog& dialog) {
    dialog.setFixedWidth(AddPhoneSheet::width);
    columnLayout(&dialog)->addWidget(new AddPhoneSheet(model));
}

void AddPhoneSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::of(this).card);
}

}  // namespace tw
