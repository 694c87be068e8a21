#pragma once

#include "updates/Updater.h"

#include <QPointer>

class QMessageBox;

namespace tw {

// The updater's own plain windows: the one-time question about automatic checks, "up to date" after
// a check the user started, and errors outside an installation the user asked for.
class DialogPresenter : public StandardPresenter {
public:
    ~DialogPresenter() override;

    void dismiss() override;
    void permissionRequest(std::function<void(bool)> answer) override;
    void userCheckBegan(Action) override {}
    void updateFound(const FeedItem&, bool, Reply reply) override { reply(UpdateChoice::dismiss); }
    void noUpdateFound(const QString& message, Action acknowledgement) override;
    void updateFailed(const QString& error, Action acknowledgement) override;
    void downloadStarted(Action) override {}
    void expectedLength(qint64) override {}
    void dataReceived(qint64) override {}
    void extractionStarted() override {}
    void extractionProgress(double) override {}
    void readyToInstall(Reply reply) override { reply(UpdateChoice::install); }
    void installing(bool, Action) override {}
    void installed(bool, Action acknowledgement) override { acknowledgement(); }
    void bringToFront() override;
    void sessionDismissed() override {}

private:
    void show(QMessageBox* box);

    QPointer<QMessageBox> boxValue;
};

}  // namespace tw
