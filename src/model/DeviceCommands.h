#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "model/BackgroundWork.h"
#include "model/PublishedState.h"
#include "storage/ReportRecords.h"
#include "storage/Store.h"
#include "sync/SyncEngine.h"

namespace tw {

// The commands the windows and the test hooks give on one device or one pair.
// Each asks first, changes the store, reloads the
// published state where the stored devices or pairs changed and wakes the
// engine where a sync should follow. Called on the GUI thread; only renaming
// on the device goes to the network, on a thread of its own.
class DeviceCommands final {
public:
    // A question that returns at once: title, informative text, action button; the step runs on
    // the action (confirmAlert).
    using Confirm = std::function<void(const QString& title, const QString& info, const QString& button,
                                       std::function<void()> onAction)>;
    // The rename dialog, returning at once: title, informative text, the name to start from; the
    // step gets the typed name on Rename, nothing runs on Cancel (askNameDialog).
    using AskName = std::function<void(const QString& title, const QString& info, const QString& name,
                                       std::function<void(const QString&)> onName)>;

    struct Hooks {
        // The published state, read afresh by every command.
        std::function<const PublishedState&()> state;
        // Copies the stored devices and pairs into the published state.
        std::function<void()> reload;
        Confirm confirm;
        AskName askName;
        // Shows a folder in the file manager (QDesktopServices::openUrl).
        std::function<void(const QUrl&)> openUrl;
        // Puts a line at the top of the activity list.
        std::function<void(const SyncEvent&)> addActivity;
    };

    // Made on the GUI thread, where the results of device work come back. Going away waits for
    // device work still running.
    DeviceCommands(Store& store, SyncEngine& engine, Hooks hooks);
    DeviceCommands(const DeviceCommands&) = delete;
    DeviceCommands& operator=(const DeviceCommands&) = delete;

    void unlinkPhone(const std::string& phoneId);
    void renamePhone(const std::string& phoneId);
    void applyPhoneName(const std::string& phoneId, const QString& name);
    // A pair id, or "shared:" and the path of a folder a computer keeps in sync.
    void openFolder(const std::string& id);
    void allowDeletes(const std::string& pairId);
    void removePair(const std::string& pairId);
    // Returns at once; the outcome arrives later as an activity line.
    void renameOnPhone(const std::string& pairId);

    // The alert's list of renames: at most ten lines, then how many more.
    static QString renameList(const std::vector<BadName>& badNames);

private:
    // The step, dropped when the commands are gone by the time a question is answered.
    template <typename... Args>
    std::function<void(Args...)> whileAlive(std::function<void(Args...)> step) {
        return [alive = QPointer<QObject>(&results), step = std::move(step)](Args... args) {
            if (alive) step(args...);
        };
    }
    // Asks, then runs the step on the action.
    void askFirst(const QString& title, const QString& info, const QString& button,
                  std::function<void()> step);
    // Runs off the GUI thread: the moves, then the result line back to the commands.
    void renameWork(const WorkOwner& owner, const Phone& device, const std::string& pairId,
                    const std::vector<BadName>& badNames);

    Store& store;
    SyncEngine& engine;
    const Hooks hooks;
    // Device work hands its result to the GUI thread through this object, so that
    // a result still queued when the commands go away is dropped with them.
    QObject results;
    // Device work blocks for up to a minute waiting for the exchange lock: never on the GUI thread.
    WorkerThreads threads;
    BackgroundWork work{threads, results};
};

}  // namespace tw
