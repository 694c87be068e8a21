/*
 * Joins the store, the sync engine and the peer server to the state the windows show. The core's
 * threads reach the model through a shared gate: state changes are posted to run later on the GUI
 * thread, while a question blocks the asking thread until it is answered. Changes to devices and
 * pairs go to the store first; reload() then copies them into the published state and emits the
 * signals. Construction publishes a first state and starts nothing; destruction closes the gate,
 * then stops the engine, the background work and the server.
 */
#include "model/AppModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

#include <filesystem>
#include <mutex>

#include "files/LocalFiles.h"
#include "model/LoginItem.h"
#include "model/ModelGate.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "sync/ComputerLinking.h"
#include "sync/PhoneLinking.h"
#include "sync/SyncEngine.h"

namespace tw {

namespace {

constexpr auto promptLimit = std::chrono::seconds(120);

// The posted step copies `show` and the answer callback because it runs later on the GUI thread.
// The outer steps may borrow by reference, since this call blocks until the wait is over.
bool askThroughGate(const std::shared_ptr<ModelGate>& gate, const std::function<bool()>& giveUp,
                    const std::function<void(AppModel&, AnswerCallback)>& show) {
    // The empty visit only tests whether the model can still be reached. Once the gate is closed
    // nobody could answer, so the result is no without a wait.
    if (!gate->runHere([](AppModel&) {})) return false;
    return waitForAnswer(
        giveUp,
        [&](AnswerCallback answer) { gate->post([show, answer](AppModel& model) { show(model, answer); }); },
        [&] { gate->post([](AppModel& model) { model.linkPrompt().finish(false); }); }, promptLimit);
}

}  // namespace

AppModel::AppModel(CoreParts core, LaunchOptions options, FirstRun firstRun, QObject* parent)
    : QObject(parent),
      optionsValue(std::move(options)),
      storeValue(core.store),
      engineValue(core.engine),
      serverValue(core.server),
      gate(std::make_shared<ModelGate>()) {
    gate->model = this;
    // Loading reads the settings and writes nothing: a missing file still means a first run.
    std::error_code ignored;
    // Must be looked up before the save below. This overload reports errors instead of throwing,
    // and a lookup that fails counts as a missing file.
    const bool firstStart = !std::filesystem::exists(storeValue.folder() / "settings.json", ignored);
    if (firstStart && firstRun == FirstRun::registerLoginItem) {
        setAutostart(true);
        storeValue.save();
    }
    // Asks the login item itself, so the published value is right on later starts too, when the
    // block above is skipped.
    autostartValue = LoginItem::enabled();
    // Runs before reload() so that a new test pair is already in the first published copy.
    addTestPair();
    reload();
    commandsValue = std::make_unique<DeviceCommands>(storeValue, engineValue, commandHooks());
}

DeviceCommands::Hooks AppModel::commandHooks() {
    DeviceCommands::Hooks hooks;
    // The written return type matters: without it the lambda would return a copy, not the live
    // state.
    hooks.state = [this]() -> const PublishedState& { return publishedValue; };
    hooks.reload = [this] { reload(); };
    hooks.confirm = [this](const QString& title, const QString& info, const QString& button,
                           std::function<void()> onAction) {
        // The window function is looked up when a command asks, not when the hooks are made, so
        // setQuestions() may come after construction.
        if (confirmValue) confirmValue(title, info, button, std::move(onAction));
    };
    hooks.askName = [this](const QString& title, const QString& info, const QString& name,
                           std::function<void(const QString&)> onName) {
        if (askNameValue) askNameValue(title, info, name, std::move(onName));
    };
    hooks.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    hooks.addActivity = [this](const SyncEvent& event) { addActivity(event); };
    return hooks;
}

AppModel::~AppModel() {
    // Closed first, so callbacks still arriving from core threads while the rest shuts down no
    // longer touch a model that is going away.
    gate->close();
    engineValue.stop();
    // The sheets' work borrows the store and the engine.
    workersValue.stopAll();
    stopServer();
}

SyncEngine::Callbacks AppModel::engineCallbacks() {
    SyncEngine::Callbacks callbacks;
    // The callbacks hold the gate, not `this`, so they stay valid if a core thread calls them
    // after the model is gone. Arguments are copied into the post because the references end with
    // the call.
    callbacks.onEvent = [gate = gate](const SyncEvent& event) {
        gate->post([event](AppModel& model) { model.addActivity(event); });
    };
    callbacks.onPhoneState = [gate = gate](const std::string& deviceId, const std::string& text) {
        gate->post([deviceId, text](AppModel& model) { model.setPhoneState(deviceId, text); });
    };
    callbacks.onPairState = [gate = gate](const std::string& pairId, const PairState& state) {
        gate->post([pairId, state](AppModel& model) { model.setPairState(pairId, state); });
    };
    callbacks.onPairProgress = [gate = gate](const PairProgress& progress) {
        gate->post([progress](AppModel& model) { model.setProgress(progress); });
    };
    callbacks.onRecoveryRequest = [gate = gate](const Phone& phone, const std::string& code, bool folder,
                                                const std::function<bool()>& cancelled) {
        const QString name = QString::fromStdString(phoneTitle(phone));
        const QString shownCode = QString::fromStdString(code);
        // Copies the texts and the flag, as the prompt is shown after this lambda has been handed
        // over.
        return askThroughGate(gate, cancelled, [=](AppModel& model, AnswerCallback answer) {
            model.linkPrompt().showReset(name, shownCode, folder, std::move(answer));
        });
    };
    return callbacks;
}

PeerServer::Callbacks AppModel::serverCallbacks() {
    PeerServer::Callbacks callbacks;
    callbacks.onLinkRequest = [gate = gate](const LinkRequest& request,
                                            const std::function<bool()>& cancelled) {
        return askThroughGate(gate, cancelled, [request](AppModel& model, AnswerCallback answer) {
            model.linkPrompt().show(request, std::move(answer));
        });
    };
    callbacks.onEvent = [gate = gate](const SyncEvent& event) {
        gate->post([event](AppModel& model) { model.addActivity(event); });
    };
    callbacks.onRemoteChanged = [gate = gate](const std::string& deviceId) {
        // Uses runHere instead of a post: it needs only the engine reference, which is set at
        // construction, and no published field.
        gate->runHere([&](AppModel& model) { model.engine().remoteChanged(deviceId); });
    };
    callbacks.onDevicesChanged = [gate = gate] { gate->post([](AppModel& model) { model.reload(); }); };
    callbacks.onPeerState = [gate = gate](const std::string& deviceId, const std::string& text) {
        // Goes through peerState(), not setPhoneState(), so the server's text cannot replace the
        // state of a device that has pairs.
        gate->post([deviceId, text](AppModel& model) { model.peerState(deviceId, text); });
    };
    return callbacks;
}

void AppModel::startEngine() {
    engineValue.start(engineCallbacks());
}

void AppModel::startServer() {
    // Binding and advertising block for a moment: not on the GUI thread.
    serverStarting = std::async(std::launch::async, [&server = serverValue, callbacks = serverCallbacks()] {
        server.start(callbacks);
    });
}

void AppModel::stopServer() {
    // Not valid when startServer() was never called. wait() leaves the future valid, so a second
    // stop is fine, and unlike get() it does not rethrow what the start threw.
    if (serverStarting.valid()) serverStarting.wait();
    serverValue.stop();
}

bool AppModel::askPrompt(const std::function<bool()>& giveUp,
                         const std::function<void(AnswerCallback)>& show) {
    return askThroughGate(gate, giveUp,
                          [show](AppModel&, AnswerCallback answer) { show(std::move(answer)); });
}

void AppModel::setSelectedPhone(const std::string& id) {
    // Without a change there is no signal, so a view that writes back the value it was just told
    // causes no loop. The two setters below keep the same rule.
    if (id == publishedValue.selectedPhone) return;
    publishedValue.selectedPhone = id;
    emit selectionChanged();
}

void AppModel::setUpdate(std::optional<UpdateCardState> update) {
    if (update == updateValue) return;
    updateValue = std::move(update);
    emit updateChanged();
}

void AppModel::setSheet(std::optional<Sheet> sheet) {
    if (sheet == sheetValue) return;
    sheetValue = sheet;
    emit sheetChanged();
}

std::optional<Phone> AppModel::selected() const {
    // Returns a copy because reload() replaces the device list, which would leave a pointer into
    // it dangling.
    if (const Phone* phone = publishedValue.selected()) return *phone;
    return std::nullopt;
}

PhoneStatus AppModel::phoneState(const std::string& phoneId, bool header) const {
    // The `tw::` is needed: the plain name would find this member function and not the free one.
    return tw::phoneState(publishedValue, phoneId, header);
}

std::vector<PairCardData> AppModel::pairCards() const {
    return tw::pairCards(publishedValue);
}

QString AppModel::folderName(const SyncEvent& event) const {
    return tw::folderName(publishedValue, event);
}

bool AppModel::hasComputers() const {
    for (const Phone& phone : publishedValue.phones)
        if (phone.computer) return true;
    return false;
}

void AppModel::reload() {
    // Both lists are replaced before either signal, so a slot never sees new devices beside old
    // pairs.
    publishedValue.phones = storeValue.phones();
    publishedValue.pairs = storeValue.pairs();
    emit phonesChanged();
    emit pairsChanged();
    // With A and B listed and B selected, removing B selects A; removing A as well selects the
    // empty id.
    if (!selected())
        setSelectedPhone(publishedValue.phones.empty() ? std::string() : publishedValue.phones.front().id);
}

void AppModel::linked(const std::string& phoneId, const std::string& name) {
    // The new device must be in the published list before it is selected.
    reload();
    setSelectedPhone(phoneId);
    SyncEvent event;
    event.phoneId = phoneId;
    event.text = "Linked with " + name + ". Now add a folder pair.";
    event.kind = EventKind::info;
    event.icon = EventIcon::info;
    addActivity(event);
    engineValue.syncNow();
}

std::optional<QString> AppModel::addPair(PairChoice choice, const QString& title) {
    // These facts are filled in before the refusal check, which receives them with the choice.
    // Case sensitivity is looked up only for a folder that exists.
    choice.localIsFolder = !choice.local.isEmpty() && QFileInfo(choice.local).isDir();
    if (choice.localIsFolder)
        choice.localCaseSensitive = LocalFiles::caseSensitive(choice.local.toStdString());
    // Compares with the store's pairs, not the published copy. A refusal leaves the store, the
    // sheet and the engine untouched.
    if (auto refusal = pairRefusal(choice, storeValue.pairs(), QDir::homePath())) return refusal;
    storeValue.putPair(newPair(choice, title));
    setSheet(std::nullopt);
    reload();
    engineValue.syncNow();
    return std::nullopt;
}

void AppModel::confirmComputer(const PhoneHello& hello, const std::string& host, int port) {
    const Phone stored = storeLinkedComputer(storeValue, hello, host, port);
    setSheet(std::nullopt);
    linked(stored.id, phoneTitle(stored));
}

std::string AppModel::ownShortId() const {
    // Two hex digits stand for one byte, so the 16 digits cover the first 8 of the hash's 32
    // bytes.
    return hex(crypto::sha256(crypto::publicKey(storeValue.computerKey()))).substr(0, 16);
}

void AppModel::addActivity(const SyncEvent& event) {
    activityValue.push_front(event);
    // One event in, at most one out: at 2000 entries the push makes 2001 and the oldest, at the
    // back, goes.
    if (activityValue.size() > maxActivity) activityValue.pop_back();
    emit activityChanged();
}

void AppModel::setAutostart(bool enabled) {
    std::string error;
    if (!LoginItem::setRegistered(enabled, error)) logLine("login item", error);
    // The state is read back, not assumed from `enabled`: when registering fails and the item
    // stays off, the value stays false and no signal is sent.
    const bool now = LoginItem::enabled();
    if (now == autostartValue) return;
    autostartValue = now;
    emit autostartChanged();
}

void AppModel::addTestPair() {
    if (!optionsValue.testPair) return;
    const std::string& value = *optionsValue.testPair;
    // Splits at the first bar: "/a|~/b" gives "/a" on the phone and "~/b" here, with the tilde
    // expanded. A later bar belongs to the local path; a value without one adds nothing.
    const auto bar = value.find('|');
    if (bar == std::string::npos) return;
    const std::string phonePath = value.substr(0, bar);
    const std::string localPath = expandTilde(value.substr(bar + 1));
    (void)LocalFiles::makeFolder(localPath);
    for (const Phone& phone : storeValue.phones()) {
        bool present = false;
        // A device that already has a pair with this local folder is skipped, so a repeated start
        // adds no duplicate. The phone path is not compared.
        for (const Pair& pair : storeValue.pairs())
            present = present || (pair.localPath == localPath && pair.phoneId == phone.id);
        if (present) continue;
        storeValue.putPair(Pair{.id = newEventId(),
                                .phoneId = phone.id,
                                .phonePath = phonePath,
                                .phoneTitle = "",
                                .phoneFolder = 0,
                                .localPath = localPath,
                                .allowDeletes = 0});
    }
}

void AppModel::setPhoneState(const std::string& deviceId, const std::string& text) {
    publishedValue.phoneStates[deviceId] = text;
    emit phoneStatesChanged();
}

void AppModel::setPairState(const std::string& pairId, const PairState& state) {
    publishedValue.pairStates[pairId] = state;
    emit pairStatesChanged();
}

void AppModel::setProgress(const PairProgress& progress) {
    // Only active pairs stay in the map. An end reported for a pair that is not in it changes
    // nothing and sends no signal.
    if (progress.active)
        publishedValue.progress[progress.pairId] = progress;
    else if (publishedValue.progress.erase(progress.pairId) == 0)
        return;
    emit progressChanged();
}

void AppModel::peerState(const std::string& deviceId, const std::string& text) {
    // For a device with at least one pair the engine's reports decide the shown state; the
    // server's text counts only for a device without pairs.
    for (const Pair& pair : publishedValue.pairs)
        if (pair.phoneId == deviceId) return;
    setPhoneState(deviceId, text);
}

}  // namespace tw
