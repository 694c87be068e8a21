#pragma once

#include "updates/LaterToday.h"
#include "updates/UpdateCardState.h"
#include "updates/Updater.h"

#include <memory>

namespace tw {

// The application's side of the model: the published update card. Empty functions mean the model
// is gone, and every step that would write the card is skipped.
struct UpdateModelHooks {
    std::function<std::optional<UpdateCardState>()> update;
    std::function<void(std::optional<UpdateCardState>)> setUpdate;
    bool present() const { return update && setUpdate; }
};

// Presents the updater's steps: a found update becomes the sidebar's card, a failed installation
// the user asked for its failed state; the rest goes to the standard presenter.
class UpdateDriver : public UpdateUserDriver {
public:
    UpdateDriver(std::unique_ptr<StandardPresenter> standard, LaterToday later);

    UpdateModelHooks model;
    Action showWindow;    // shows the main window
    Action sessionEnded;  // an update session ended
    Action activateApp;   // makes the application a regular, active one
    Updater* updater = nullptr;

    void update();
    void later();

    const QString& foundVersion() const { return foundVersion_; }
    bool installing() const { return installing_; }
    bool installAtOnce() const { return installAtOnce_; }
    bool replyPending() const { return static_cast<bool>(foundReply_); }

    void permissionRequest(std::function<void(bool)> answer) override;
    void userCheckBegan(Action cancel) override;
    void updateFound(const FeedItem& item, bool userInitiated, Reply reply) override;
    void noUpdateFound(const QString& error, Action acknowledgement) override;
    void updateFailed(const QString& error, Action acknowledgement) override;
    void downloadStarted(Action cancel) override;
    void expectedLength(qint64 length) override;
    void dataReceived(qint64 length) override;
    void extractionStarted() override;
    void extractionProgress(double fraction) override;
    void readyToInstall(Reply reply) override;
    void installing(bool applicationTerminated, Action retry) override;
    void installed(bool relaunched, Action acknowledgement) override;
    void bringToFront() override;
    void sessionDismissed() override;

private:
    void setCard(std::optional<UpdateCardState> state);
    bool cardAvailable() const;

    std::unique_ptr<StandardPresenter> standard_;
    LaterToday later_;
    Reply foundReply_;
    QString foundVersion_;
    bool installing_ = false;
    bool installAtOnce_ = false;
};

}  // namespace tw
