#pragma once

#include <QWidget>

#include "link/LinkTypes.h"
#include "model/BackgroundWork.h"

class QDialog;

namespace tw {

class StatusLine;
class QrView;
class TwButton;

class AppModel;

// The sheet that links a new phone: shows a fresh link as a QR code while the
// model waits up to 10 minutes for the phone that read it. The work starts
// when the sheet is made and is cancelled when it goes away.
class AddPhoneSheet : public QWidget {
    Q_OBJECT
public:
    struct State {
        enum class Stage {
            waiting,  // for the phone that reads the code
            refused,  // a phone with the code refused or failed; the wait goes on
            expired,  // no phone linked in time
        };
        Stage stage = Stage::waiting;
        LinkStatus refusal = LinkStatus::ok;  // the last refusal, in stage refused
    };

    static constexpr int width = 480;

    explicit AddPhoneSheet(AppModel& model, QWidget* parent = nullptr);

    // Cancel: ends the work and closes the sheet.
    void cancel();

    const State& state() const { return current; }
    const QString& link() const { return linkText; }
    const StatusLine& status() const { return *statusLine; }
    TwButton* cancelButtonWidget() const { return cancelButton; }
    bool cancelled() const { return work.cancelled(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showState(State state);

    AppModel& model;
    State current;
    QString linkText;
    QrView* qr;
    StatusLine* statusLine;
    TwButton* cancelButton;
    BackgroundWork work;
};

// Fills a sheet dialog with a new link-a-phone sheet.
void placeAddPhoneSheet(AppModel& model, QDialog& dialog);

// The status line's text after a phone refused or failed the first link.
QString refusedText(LinkStatus status);

}  // namespace tw
