#pragma once

#include <QWidget>

#include <memory>

#include "link/LinkTypes.h"
#include "ui/sheets/DialogWork.h"

class QDialog;

namespace tw {

class StatusLine;
class QrView;

class AppModel;

// The sheet that links a new phone: shows a fresh link as a QR code and, on a
// thread of its own, waits up to 10 minutes for the phone that read it. The
// work starts when the sheet is made and is cancelled when it goes away.
class AddPhoneSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 480;

    explicit AddPhoneSheet(AppModel& model, QWidget* parent = nullptr);
    ~AddPhoneSheet() override;

    // Cancel: ends the work and closes the sheet.
    void cancel();

    const QString& link() const { return linkText; }
    const StatusLine& status() const { return *statusLine; }
    // Shared with the link thread for as long as it runs.
    std::shared_ptr<const DialogWork> work() const { return workValue; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void begin();
    void showStatus(const QString& text, bool warning);

    AppModel& model;
    std::shared_ptr<DialogWork> workValue = std::make_shared<DialogWork>();
    QString linkText;
    QrView* qr;
    StatusLine* statusLine;
};

// Fills a sheet dialog with a new link-a-phone sheet.
void placeAddPhoneSheet(AppModel& model, QDialog& dialog);

// The status line's text after a phone refused or failed the first link.
QString refusedText(LinkStatus status);

}  // namespace tw
