/*
 * Runs the linking and search flows of the sheets on worker threads. Each flow prepares what it
 * needs on the calling thread, registers an interruption where a blocking call has one, and then
 * starts its task. Results return through the work owner's post, which drops them after a cancel.
 * A phone that has linked is also reported through the model's gate, so that news survives a
 * cancelled sheet.
 */
#include <QSaveFile>

#include <chrono>
#include <memory>
#include <thread>

#include "model/AppModel.h"
#include "model/ModelGate.h"
#include "storage/Store.h"
#include "sync/ComputerLinking.h"
#include "sync/ConnectPhone.h"
#include "sync/PhoneLinking.h"

namespace tw {

namespace {

constexpr int browseMs = 2500;
// 20 steps of 100 ms make a pause of 2 s between rounds, cut up so that a cancel is noticed within
// about one step.
constexpr int pauseSteps = 20;
constexpr auto pauseStep = std::chrono::milliseconds(100);

// Replaced as a whole, so a reader never sees half a link; a failure is ignored.
void writeTestLink(const std::string& path, const QString& url) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(url.toUtf8());
    file.commit();
}

// The pairing start's refusals read as a linked computer's status does.
std::string reasonOf(LinkStatus status) {
    // Two statuses get their own treatment: notFound has a fixed text, and other borrows the text
    // of failed.
    if (status == LinkStatus::notFound) return "not reachable";
    if (status == LinkStatus::other) return PhoneStateText::of(LinkStatus::failed, true);
    return PhoneStateText::of(status, true);
}

}  // namespace

QString AppModel::linkPhone(BackgroundWork& work, std::function<void(LinkStatus)> onRefused,
                            std::function<void()> onExpired) {
    const PhoneLink link = makePhoneLink(store());
    const QString url = QString::fromStdString(link.url);
    if (optionsValue.testLink) writeTestLink(*optionsValue.testLink, url);
    std::optional<PhoneLinkTarget> testTarget;
    if (optionsValue.testHost) testTarget = parseLinkTarget(*optionsValue.testHost);

    // Shared by the cancel hook and the task, since either may be the last to use it.
    auto peer = std::make_shared<PeerLink>();
    // A cancel breaks the handshake a silent phone holds: nobody waits out the socket's minute.
    work.onCancel([peer] { peer->interrupt(); });
    // Takes the store and the gate, not `this`. The store pointer stays good because the model's
    // destructor joins the workers while the core still exists.
    work.start([store = &store(), gate = gate, link, testTarget, peer, onRefused = std::move(onRefused),
                onExpired = std::move(onExpired)](const WorkOwner& owner) {
        PhoneSearch search;
        search.cancelled = [&owner] { return owner.cancelled(); };
        search.link = peer;
        // May be called for several refusals during one wait, so the callback is copied into each
        // post, not moved.
        search.onRefused = [&owner, onRefused](LinkStatus status) {
            owner.post([onRefused, status] { onRefused(status); });
        };
        search.testTarget = testTarget;
        const std::optional<Phone> phone = waitForPhone(*store, link, search);
        if (!phone) {
            // A cancelled wait can end here too, but then the post is dropped and the sheet is not
            // told of an expiry.
            owner.post(onExpired);
            return;
        }
        // The phone is stored already: the model hears of it even when the sheet was cancelled.
        gate->post(
            [id = phone->id, title = phoneTitle(*phone)](AppModel& model) { model.linked(id, title); });
        // Posted through the owner, so a cancelled flow does not close a sheet the user has opened
        // since.
        owner.post([gate] { gate->runHere([](AppModel& model) { model.setSheet(std::nullopt); }); });
    });
    return url;
}

void AppModel::searchComputers(BackgroundWork& work, ComputerBrowse browse,
                               std::function<void(std::vector<FoundComputer>)> onRound) {
    if (!browse) browse = Discovery::browse;
    work.start([ownId16 = ownShortId(), browse = std::move(browse),
                onRound = std::move(onRound)](const WorkOwner& owner) {
        const auto cancelled = [&owner] { return owner.cancelled(); };
        while (!cancelled()) {
            // The browse runs in the capture, on this worker and before post() takes the token's
            // lock; only the finished list goes to the owner's thread.
            owner.post(
                [onRound, round = foundComputers(browse(browseMs, cancelled), ownId16)] { onRound(round); });
            for (int step = 0; step < pauseSteps && !cancelled(); ++step)
                std::this_thread::sleep_for(pauseStep);
        }
    });
}

void AppModel::linkComputer(BackgroundWork& work, const FoundComputer& computer,
                            std::function<void(const std::string& code)> onCode,
                            std::function<void(const PhoneHello& hello, const std::string& reason)> onEnd) {
    // Shared so that the hook can cancel the attempt while the task is blocked inside it.
    auto attempt = std::make_shared<ComputerLinking>(store());
    // A link waiting up to 150 s for the other user ends at once; its prompt there closes with no.
    work.onCancel([attempt] { attempt->cancel(); });
    work.start(
        [attempt, computer, onCode = std::move(onCode), onEnd = std::move(onEnd)](const WorkOwner& owner) {
            std::string code;
            PhoneHello hello;
            // Stays empty when both steps succeed, which is how `onEnd` tells a link from a
            // failure.
            std::string reason;
            if (const LinkStatus status = attempt->start(computer.host, computer.port, code);
                status != LinkStatus::ok) {
                reason = reasonOf(status);
            } else {
                // Sent before finish() blocks, so the code is on screen while the other user
                // decides.
                owner.post([onCode, code] { onCode(code); });
                if (attempt->finish(hello) != LinkStatus::ok)
                    reason = "no answer or Cancel was pressed there";
            }
            owner.post([onEnd, hello, reason] { onEnd(hello, reason); });
        });
}

FolderLister AppModel::folderLister() {
    return engineLister(engine());
}

}  // namespace tw
