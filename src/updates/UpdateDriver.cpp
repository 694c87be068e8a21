/*
 * Turns an updater session into a card and routes the user's answer back. A found update is either
 * answered at once or its reply is parked while the card is up; the card's two actions, update and
 * later, then use up that reply, and the end of the session drops it. The flags installing_ and
 * installAtOnce_ record that the user asked for an installation, which decides where a failure is
 * shown.
 */
#include "updates/UpdateDriver.h"

#include "updates/UpdateText.h"

namespace tw {

UpdateDriver::UpdateDriver(std::unique_ptr<StandardPresenter> standard, LaterToday later)
    : standard_(std::move(standard)), later_(std::move(later)) {}

void UpdateDriver::setCard(std::optional<UpdateCardState> state) {
    if (model.present()) model.setUpdate(std::move(state));
}

bool UpdateDriver::cardAvailable() const {
    if (!model.present()) return false;
    const auto card = model.update();
    return card && card->kind == UpdateCardState::Kind::available;
}

void UpdateDriver::updateFound(const FeedItem& item, bool userInitiated, Reply reply) {
    standard_->dismiss();
    const QString version = item.displayVersion;
    if (installAtOnce_) {
        // Cleared before the reply runs, since the reply may call back into this driver; the
        // request covers one found update only.
        installAtOnce_ = false;
        installing_ = true;
        reply(UpdateChoice::install);
        return;
    }
    // Only background checks respect the postponement; a check the user started shows the card
    // again the same day.
    if (!userInitiated && later_.postponedToday(version)) {
        reply(UpdateChoice::dismiss);
        return;
    }
    foundReply_ = std::move(reply);
    foundVersion_ = version;
    setCard(UpdateCardState::available(version, plainNotes(item.notes)));
    if (userInitiated && showWindow) showWindow();
}

void UpdateDriver::updateFailed(const QString& error, Action acknowledgement) {
    // With an installation under way the failure goes to the card and is acknowledged at once, as
    // no dialog is left to wait for. Otherwise the presenter decides when to acknowledge.
    if (installing_ || installAtOnce_) {
        installing_ = installAtOnce_ = false;
        standard_->dismiss();
        setCard(UpdateCardState::failed());
        acknowledgement();
        return;
    }
    standard_->updateFailed(error, std::move(acknowledgement));
}

void UpdateDriver::readyToInstall(Reply reply) {
    // No second question: the user has already chosen to install by the time this step is reached.
    reply(UpdateChoice::install);
}

void UpdateDriver::bringToFront() {
    if (cardAvailable()) {
        if (showWindow) showWindow();
        return;
    }
    standard_->bringToFront();
}

void UpdateDriver::sessionDismissed() {
    standard_->dismiss();
    foundReply_ = nullptr;
    installing_ = false;
    // Only an offer is taken down with its session; a failed card stays for the user to see.
    if (cardAvailable()) setCard(std::nullopt);
    if (sessionEnded) sessionEnded();
}

void UpdateDriver::update() {
    if (activateApp) activateApp();
    installing_ = true;
    setCard(std::nullopt);
    if (foundReply_) {
        // The member is emptied before the call, so a reply that ends the session cannot destroy
        // the function while it runs or be answered twice.
        const Reply reply = std::exchange(foundReply_, nullptr);
        reply(UpdateChoice::install);
        return;
    }
    // With no reply parked, as after a failure, a new check is needed. The flag is set first so
    // that updateFound can answer it without showing the card again.
    installAtOnce_ = true;
    if (updater) updater->checkForUpdates();
}

void UpdateDriver::later() {
    later_.postpone(foundVersion_);
    setCard(std::nullopt);
    if (foundReply_) std::exchange(foundReply_, nullptr)(UpdateChoice::dismiss);
}

// The rest is the standard presenter's, handed through unchanged.
void UpdateDriver::permissionRequest(std::function<void(bool)> answer) {
    standard_->permissionRequest(std::move(answer));
}
void UpdateDriver::userCheckBegan(Action cancel) {
    standard_->userCheckBegan(std::move(cancel));
}
void UpdateDriver::noUpdateFound(const QString& error, Action acknowledgement) {
    standard_->noUpdateFound(error, std::move(acknowledgement));
}
void UpdateDriver::downloadStarted(Action cancel) {
    standard_->downloadStarted(std::move(cancel));
}
void UpdateDriver::expectedLength(qint64 length) {
    standard_->expectedLength(length);
}
void UpdateDriver::dataReceived(qint64 length) {
    standard_->dataReceived(length);
}
void UpdateDriver::extractionStarted() {
    standard_->extractionStarted();
}
void UpdateDriver::extractionProgress(double fraction) {
    standard_->extractionProgress(fraction);
}
void UpdateDriver::installing(bool applicationTerminated, Action retry) {
    standard_->installing(applicationTerminated, std::move(retry));
}
void UpdateDriver::installed(bool relaunched, Action acknowledgement) {
    standard_->installed(relaunched, std::move(acknowledgement));
}

}  // namespace tw
