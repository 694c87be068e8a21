#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <memory>
#include <optional>

#include "app/AppCore.h"
#include "app/LaunchChoices.h"
#include "app/TrayEntries.h"
#include "model/BackgroundWork.h"
#include "model/LaunchOptions.h"

class QSocketNotifier;

namespace tw {

class Theme;

class AppModel;
class FeedUpdater;
class MainWindow;
class TestHooks;
class TrayItem;
class UpdateDriver;

// Owns what lives as long as the process once the toolkit runs: the core, the
// model over it, the main window, the tray item and the test hooks; carries out showing the
// window, quitting and the ordered shut-down.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int quitDelayMs = 200;

    // The lock is already held and the show socket listening (-1 when it could not be made).
    // Registers the fonts and forces the theme --theme= names.
    AppDelegate(LaunchOptions options, LaunchChoices choices, std::filesystem::path dataFolder,
                int showListener);
    ~AppDelegate() override;

    // Starts the engine and the server, the hooks, and shows the window unless launched at login.
    void finishLaunching();
    // Quit signals arrive as bytes on this pipe.
    void watchQuitSignals(int readEnd);

    AppModel& model();
    MainWindow* window() const;
    Theme& theme() { return *themeValue; }
    bool terminating() const { return terminatingValue; }

    void showWindow();
    // The user's and the system's quit: the prompt answered no, the sheet closed, then terminate.
    void quit();
    // Every request to end the process: stops the engine and the server in order, then ends it.
    void requestTerminate();

private:
    void trayAction(TrayEntry::Action action);
    // The update driver on the model and, for a per-user install, the updater.
    void setUpUpdates();
    void checkForUpdates();

    LaunchOptions options;
    LaunchChoices choices;
    std::filesystem::path dataFolder;
    std::optional<AppCore> core;  // built with the model, gone after it
    std::unique_ptr<AppModel> modelValue;
    QPointer<MainWindow> windowValue;
    Theme* themeValue;
    TrayItem* tray = nullptr;
    std::unique_ptr<TestHooks> hooks;
    std::unique_ptr<UpdateDriver> updateDriver;
    std::unique_ptr<FeedUpdater> updater;  // set only when it started
    QString relaunchExecutable;            // after an installed update: exec'd once shut down
    bool terminatingValue = false;
    // The shut-down's waits.
    WorkerThreads threads;
    BackgroundWork work{threads, *this};
};

}  // namespace tw
