#pragma once

#include <QObject>

#include <deque>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/LinkTypes.h"
#include "model/BackgroundWork.h"
#include "model/DeviceCommands.h"
#include "model/FolderListing.h"
#include "model/FoundComputers.h"
#include "model/LaunchOptions.h"
#include "model/LinkPromptController.h"
#include "model/PairChecks.h"
#include "model/PublishedState.h"
#include "model/StatusDisplay.h"
#include "server/PeerServer.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"
#include "sync/SyncEngine.h"
#include "updates/UpdateCardState.h"

namespace tw {

class Store;
class UpdateDriver;
struct ModelGate;

// The core the shell builds and keeps for as long as the model lives. The model starts the engine
// and the server over it and stops them when it goes.
struct CoreParts {
    Store& store;
    SyncEngine& engine;
    PeerServer& server;  // owned by a shared_ptr, as its threads need
};

// The application's one observable state over the store, the sync engine and
// the peer server. Published fields are read and written on the GUI thread
// only; the core's callbacks arrive on its own threads and are handed over
// with a queued call. Each field group has one change signal.
class AppModel : public QObject {
    Q_OBJECT
public:
    enum class Sheet { addPhone = 0, addPair = 1, addComputer = 2 };
    // Whether a first run (no settings file yet) turns on the login item.
    enum class FirstRun { registerLoginItem, leaveLoginItem };
    static constexpr std::size_t maxActivity = 2000;

    // Over a loaded store; starts nothing.
    AppModel(CoreParts core, LaunchOptions options, FirstRun firstRun, QObject* parent = nullptr);
    ~AppModel() override;

    // Starts the sync thread with the model's callbacks.
    void startEngine();
    // Starts the peer server with the model's callbacks, in the background.
    void startServer();
    // Blocks (never on the GUI thread): stops the server once its start is over.
    void stopServer();

    // What the model hands the engine and the server: each hands its data to
    // the GUI thread and returns, except the two questions, which wait for the user.
    SyncEngine::Callbacks engineCallbacks();
    PeerServer::Callbacks serverCallbacks();

    const LaunchOptions& options() const { return optionsValue; }
    Store& store() { return storeValue; }
    SyncEngine& engine() { return engineValue; }
    PeerServer& server() { return serverValue; }
    LinkPromptController& linkPrompt() { return linkPromptValue; }

    const PublishedState& published() const { return publishedValue; }
    const std::vector<Phone>& phones() const { return publishedValue.phones; }
    const std::vector<Pair>& pairs() const { return publishedValue.pairs; }
    const std::string& selectedPhone() const { return publishedValue.selectedPhone; }
    const std::map<std::string, std::string>& phoneStates() const { return publishedValue.phoneStates; }
    const std::map<std::string, PairState>& pairStates() const { return publishedValue.pairStates; }
    const std::map<std::string, PairProgress>& progress() const { return publishedValue.progress; }
    // Newest first.
    const std::deque<SyncEvent>& activity() const { return activityValue; }
    bool autostart() const { return autostartValue; }
    const std::optional<UpdateCardState>& update() const { return updateValue; }
    std::optional<Sheet> sheet() const { return sheetValue; }
    // The update driver, none unless the shell set updates up; owned by the application delegate.
    UpdateDriver* updates() const { return updatesValue; }
    void setUpdates(UpdateDriver* driver) { updatesValue = driver; }
    // The windows that ask the commands' questions; until set, a command that asks does nothing.
    void setQuestions(DeviceCommands::Confirm confirm, DeviceCommands::AskName askName) {
        confirmValue = std::move(confirm);
        askNameValue = std::move(askName);
    }

    void setSelectedPhone(const std::string& id);
    void setUpdate(std::optional<UpdateCardState> update);
    void setSheet(std::optional<Sheet> sheet);

    // The selected device, if it is still listed.
    std::optional<Phone> selected() const;
    bool hasComputers() const;

    // Copies devices and pairs from the store and keeps the selection valid.
    void reload();
    // After a linking sheet stored a new device.
    void linked(const std::string& phoneId, const std::string& name);
    // The add-pair sheet's choice: the first reason it cannot become a pair, or none once the pair is
    // stored, the sheet closed and a sync started. The facts about this computer's folder are found here.
    std::optional<QString> addPair(PairChoice choice, const QString& title);
    // The other computer pressed Link and the user here confirmed the code: stores it and closes the sheet.
    void confirmComputer(const PhoneHello& hello, const std::string& host, int port);
    // The first 16 hex digits of this computer's id, by which it leaves itself out of the found computers.
    std::string ownShortId() const;

    // The sheets' flows. Each blocks only on `work`'s threads and reports on its owner's thread, and
    // only while the owner lives and has not cancelled the work.
    // A fresh link for a new phone, shown as a QR code, and the wait of up to 10 minutes for the phone
    // that reads it: each refusal to `onRefused`, the end without a phone to `onExpired`. A cancel ends the
    // wait at once, a handshake in progress included. A phone that links is stored and greeted even when
    // the work was cancelled meanwhile; the sheet closes unless it was.
    QString linkPhone(BackgroundWork& work, std::function<void(LinkStatus)> onRefused,
                      std::function<void()> onExpired);
    // Browses for other computers, a round every few seconds, until the work is cancelled; on the
    // network unless a test gives its own browse.
    void searchComputers(BackgroundWork& work, ComputerBrowse browse,
                         std::function<void(std::vector<FoundComputer>)> onRound);
    // Starts linking with a found computer: the code both screens show to `onCode`, then to `onEnd` what
    // the other computer said of itself, or why it did not link. A cancel hangs up at once.
    void linkComputer(BackgroundWork& work, const FoundComputer& computer,
                      std::function<void(const std::string& code)> onCode,
                      std::function<void(const PhoneHello& hello, const std::string& reason)> onEnd);
    // Folder listings over the engine's borrowed link.
    FolderLister folderLister();
    // Where the views' background work runs; joined before the core goes.
    WorkerThreads& workers() { return workersValue; }
    void addActivity(const SyncEvent& event);
    // Registers or removes the login item and publishes the state it is in afterwards.
    void setAutostart(bool enabled);

    // Display data derived from the published state.
    PhoneStatus phoneState(const std::string& phoneId, bool header) const;
    std::vector<PairCardData> pairCards() const;
    QString folderName(const SyncEvent& event) const;

    // Commands on devices and pairs, each after its confirmation.
    void unlinkPhone(const std::string& phoneId) { commandsValue->unlinkPhone(phoneId); }
    void renamePhone(const std::string& phoneId) { commandsValue->renamePhone(phoneId); }
    void applyPhoneName(const std::string& phoneId, const QString& name) {
        commandsValue->applyPhoneName(phoneId, name);
    }
    void openFolder(const std::string& id) { commandsValue->openFolder(id); }
    void allowDeletes(const std::string& pairId) { commandsValue->allowDeletes(pairId); }
    void removePair(const std::string& pairId) { commandsValue->removePair(pairId); }
    void renameOnPhone(const std::string& pairId) { commandsValue->renameOnPhone(pairId); }

    // Blocks the calling core thread until the user answers, the caller gives up or 120 s pass
    // (all but a yes count as no). Never call it on the GUI thread.
    bool askPrompt(const std::function<bool()>& giveUp, const std::function<void(AnswerCallback)>& show);

signals:
    void phonesChanged();
    void pairsChanged();
    void selectionChanged();
    void phoneStatesChanged();
    void pairStatesChanged();
    void progressChanged();
    void activityChanged();
    void autostartChanged();
    void updateChanged();
    void sheetChanged();

private:
    DeviceCommands::Hooks commandHooks();
    void addTestPair();
    void setPhoneState(const std::string& deviceId, const std::string& text);
    void setPairState(const std::string& pairId, const PairState& state);
    void setProgress(const PairProgress& progress);
    void peerState(const std::string& deviceId, const std::string& text);

    // Set at construction.
    LaunchOptions optionsValue;
    Store& storeValue;
    SyncEngine& engineValue;
    PeerServer& serverValue;
    std::future<void> serverStarting;  // set once by startServer(), then waited on by stopServer() only
    LinkPromptController linkPromptValue;
    // Lets core threads reach the model while it lives and do nothing afterwards.
    std::shared_ptr<ModelGate> gate;

    // Published; GUI thread only.
    PublishedState publishedValue;
    std::deque<SyncEvent> activityValue;
    bool autostartValue = false;
    std::optional<UpdateCardState> updateValue;
    std::optional<Sheet> sheetValue;
    UpdateDriver* updatesValue = nullptr;
    DeviceCommands::Confirm confirmValue;
    DeviceCommands::AskName askNameValue;

    // Made after the store and the engine, gone before them.
    std::unique_ptr<DeviceCommands> commandsValue;
    WorkerThreads workersValue;
};

}  // namespace tw
