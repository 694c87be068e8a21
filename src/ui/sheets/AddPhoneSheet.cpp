#include "ui/sheets/AddPhoneSheet.h"

#include <QDialog>
#include <QPainter>
#include <QSaveFile>

#include <thread>

#include "model/AppModel.h"
#include "storage/Store.h"
#include "sync/PhoneLinking.h"
#include "ui/look/Buttons.h"
#include "ui/look/Fonts.h"
#include "ui/look/Layouts.h"
#include "ui/look/QrCode.h"
#include "ui/look/SheetWidgets.h"
#include "ui/look/Theme.h"
#include "ui/look/TwText.h"

namespace tw {

namespace {

const QString waitingText = QStringLiteral("Waiting for the iPhone. The code works for 10 minutes.");
const QString expiredText = QStringLiteral("The iPhone did not connect. Close this window and try again.");

// Replaced as a whole, so a reader never sees half a link; a failure is ignored.
void writeTestLink(const std::string& path, const QString& url) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(url.toUtf8());
    file.commit();
}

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
        default:
            return QStringLiteral("Connection failed");
    }
}

AddPhoneSheet::AddPhoneSheet(AppModel& model, QWidget* parent)
    : QWidget(parent), model(model), qr(new QrView), statusLine(new StatusLine(waitingText, false)) {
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

    qr->setFixedSize(432, 275);
    column->addWidget(qr, 0, Qt::AlignHCenter);
    column->addSpacing(16);

    statusLine->setFixedHeight(20);
    column->addWidget(statusLine);
    column->addSpacing(16);

    auto* buttons = rowLayout(6);
    buttons->addStretch(1);
    auto* cancelButton = new TwButton(ButtonKind::secondary, QStringLiteral("Cancel"));
    connect(cancelButton, &QPushButton::clicked, this, &AddPhoneSheet::cancel);
    buttons->addWidget(cancelButton, 0, Qt::AlignVCenter);
    column->addLayout(buttons);
    connect(&model, &AppModel::testSheetCommand, this, [this](const QString& text) {
        if (text == QStringLiteral("cancel")) cancel();
    });
    begin();
}

AddPhoneSheet::~AddPhoneSheet() {
    workValue->cancel();
}

void AddPhoneSheet::cancel() {
    workValue->cancel();
    model.setSheet(std::nullopt);
}

void AddPhoneSheet::showStatus(const QString& text, bool warning) {
    if (workValue->cancelled()) return;
    statusLine->setStatus(text, warning);
}

void AddPhoneSheet::begin() {
    const PhoneLink link = makePhoneLink(model.store());
    linkText = QString::fromStdString(link.url);
    qr->setText(linkText);
    if (model.options().testLink) writeTestLink(*model.options().testLink, linkText);

    const std::shared_ptr<DialogWork> work = workValue;
    // Results for the sheet go through it only while it is not cancelled; the
    // lock held meanwhile keeps it from going away under the post.
    const auto toSheet = [work, sheet = this](QString text) {
        work->unlessCancelled([&] {
            QMetaObject::invokeMethod(
                sheet, [sheet, text] { sheet->showStatus(text, true); }, Qt::QueuedConnection);
        });
    };
    PhoneSearch search;
    search.cancelled = [work] { return work->cancelled(); };
    search.onRefused = [toSheet](LinkStatus status) { toSheet(refusedText(status)); };
    if (model.options().testHost) search.testTarget = parseLinkTarget(*model.options().testHost);

    AppModel* owner = &model;
    std::thread([owner, link, search, work, toSheet] {
        const std::optional<Phone> phone = waitForPhone(owner->store(), link, search);
        if (!phone) {
            toSheet(expiredText);
            return;
        }
        // The phone is stored already: the model hears of it even when the sheet was cancelled.
        QMetaObject::invokeMethod(
            owner,
            [owner, work, id = phone->id, title = phoneTitle(*phone)] {
                owner->linked(id, title);
                if (!work->cancelled()) owner->setSheet(std::nullopt);
            },
            Qt::QueuedConnection);
    }).detach();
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
