/*
 * Runs the application from launch to exit on the GUI thread. finishLaunching builds the core and
 * the model through model(), connects dialogs, tray and prompts, and then starts the engine and
 * the server. Socket notifiers turn another launch's message into showWindow and a quit signal
 * into quit. Both quit and an installed update end in requestTerminate, which stops the engine,
 * waits for the core on a worker thread and comes back to leave the process, or to replace it with
 * the new version.
 */
#include "app/AppDelegate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

#include "app/MainWindow.h"
#include "app/Preferences.h"
#include "app/QuitSignals.h"
#include "app/SheetHost.h"
#include "app/SingleInstance.h"
#include "app/TestHooks.h"
#include "app/TrayItem.h"
#include "model/AppModel.h"
#include "server/PeerServer.h"
#include "sync/SyncEngine.h"
#include "ui/look/DeviceDialogs.h"
#include "ui/look/Fonts.h"
#include "ui/look/Theme.h"
#include "ui/windows/DialogPresenter.h"
#include "ui/windows/PromptWindow.h"
#include "updates/ProductUpdater.h"
#include "updates/UpdateDriver.h"

namespace tw {

namespace {

// The longest the shut-down waits for the sync thread, so a blocked transfer cannot keep the
// process alive.
constexpr auto syncThreadWait = std::chrono::seconds(5);

}  // namespace

AppDelegate::AppDelegate(LaunchOptions options, LaunchChoices choices, std::filesystem::path dataFolder,
                         int showListener)
    : options(std::move(options)), choices(std::move(choices)), dataFolder(std::move(dataFolder)) {
    QCoreApplication::setApplicationVersion(QString::fromStdString(PeerServer::appVersion()));
    TwFont::registerFonts();
    // The parameter of the same name has been moved from by now, so the member must be named
    // through this; the same goes for dataFolder in the slot below.
    themeValue =
        new Theme(Theme::choiceFromOption(QString::fromStdString(this->options.theme.value_or(""))), this);
    if (showListener < 0) return;
    auto* notifier = new QSocketNotifier(showListener, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, showListener] {
        if (acceptShowMessage(showListener, this->dataFolder)) showWindow();
    });
}

AppDelegate::~AppDelegate() = default;

MainWindow* AppDelegate::window() const {
    return windowValue;
}

// A negative descriptor means there is no pipe to watch. The bytes are drained before quitting
// because the notifier fires again as long as any are unread.
void AppDelegate::watchQuitSignals(int readEnd) {
    if (readEnd < 0) return;
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, readEnd] {
        drainQuitSignals(readEnd);
        quit();
    });
}

// Built on first use and kept. The core comes first because the model is given references to its
// parts.
AppModel& AppDelegate::model() {
    if (!modelValue) {
        core = AppCore::build(choices.store);
        modelValue = std::make_unique<AppModel>(core->parts(), options, choices.firstRun);
    }
    return *modelValue;
}

// The dialogs, the tray and the prompt host are in place before the engine and the server start,
// so whatever those raise has somewhere to show.
void AppDelegate::finishLaunching() {
    AppModel& app = model();
    app.setQuestions(
        [](const QString& title, const QString& info, const QString& button, std::function<void()> onAction) {
            confirmAlert(QApplication::activeWindow(), title, info, button, std::move(onAction));
        },
        [](const QString& title, const QString& info, const QString& name,
           std::function<void(const QString&)> onName) {
            askNameDialog(QApplication::activeWindow(), title, info, name, std::move(onName));
        });
    tray = new TrayItem(app, this);
    new PromptHost(app.linkPrompt(), this);
    connect(tray, &TrayItem::triggered, this, &AppDelegate::trayAction);
    app.startEngine();
    app.startServer();
    if (choices.updates) setUpUpdates();
    if (options.testDir) {
        hooks = TestHooks::start(*options.testDir, app, *this);
    }
    if (!options.loginLaunch) showWindow();
}

void AppDelegate::setUpUpdates() {
    AppModel& app = model();
    updateDriver = std::make_unique<UpdateDriver>(
        std::make_unique<DialogPresenter>(),
        LaterToday(preferences(), [] { return QDateTime::currentDateTime(); }));
    // The driver's callbacks hold guarded pointers, which turn null when the object goes; a late
    // call then does nothing or reports no update.
    QPointer<AppModel> target = &app;
    updateDriver->model.update = [target] { return target ? target->update() : std::nullopt; };
    updateDriver->model.setUpdate = [target](std::optional<UpdateCardState> state) {
        if (target) target->setUpdate(std::move(state));
    };
    QPointer<AppDelegate> self = this;
    updateDriver->showWindow = [self] {
        if (self) self->showWindow();
    };
    app.setUpdates(updateDriver.get());
    // Only notes the new executable and asks for the shut-down; the switch itself comes last in
    // requestTerminate, after the waits.
    updater = makeProductUpdater(preferences(), *updateDriver, [self](const QString& executable) {
        if (!self) return;
        self->relaunchExecutable = executable;
        self->requestTerminate();
    });
    // Without an updater the driver stays on the model, and checkForUpdates returns early.
    if (!updater) return;
    updateDriver->updater = updater.get();
    updater->start();
}

void AppDelegate::checkForUpdates() {
    if (!updater || !model().updates()) return;
    if (windowValue) windowValue->activateWindow();
    updater->checkForUpdates();
}

// Makes the window on first use; later calls bring the same one forward, restoring it first if it
// is minimized.
void AppDelegate::showWindow() {
    if (!windowValue) windowValue = new MainWindow(model());
    if (windowValue->isMinimized()) windowValue->showNormal();
    windowValue->show();
    windowValue->raise();
    windowValue->activateWindow();
}

void AppDelegate::trayAction(TrayEntry::Action action) {
    switch (action) {
        case TrayEntry::Action::open:
            showWindow();
            break;
        case TrayEntry::Action::syncNow:
            model().engine().syncNow();
            break;
        case TrayEntry::Action::quit:
            quit();
            break;
        case TrayEntry::Action::installUpdate:
            if (UpdateDriver* driver = model().updates()) driver->update();
            break;
        case TrayEntry::Action::checkForUpdates:
            checkForUpdates();
            break;
        case TrayEntry::Action::none:
            break;
    }
}

// The delay gives the event loop time to take the closed prompt and sheet off the screen. A second
// quit only sets another timer, whose request is then ignored.
void AppDelegate::quit() {
    AppModel& app = model();
    app.linkPrompt().finish(false);
    app.setSheet(std::nullopt);
    QTimer::singleShot(quitDelayMs, this, &AppDelegate::requestTerminate);
}

// Only the first call acts. The prompt is answered here too, since the updater gets here without
// going through quit.
void AppDelegate::requestTerminate() {
    if (terminatingValue) return;
    terminatingValue = true;
    AppModel& app = model();
    app.linkPrompt().finish(false);
    app.engine().stop();
    // Saved now because the process leaves through _exit, which runs no destructors.
    if (windowValue) windowValue->saveFrame();
    // The server's and the sync thread's bounded waits run off the GUI thread,
    // which keeps serving its loop until they are over.
    work.start([model = &app, this](const WorkOwner& owner) {
        model->stopServer();
        model->engine().waitFinished(syncThreadWait);
        owner.post([this] {
            // _exit does not flush the stdio buffers, so output still held in them would be lost.
            // A relaunch that succeeds does not return; one that fails is logged and the process
            // ends all the same.
            std::fflush(nullptr);
            // The lock is close-on-exec: the new version takes it over.
            if (!relaunchExecutable.isEmpty())
                if (const Problem problem = relaunchInto(relaunchExecutable, QCoreApplication::arguments()))
                    updaterLog(*problem);
            // Core threads may still be blocked: no static destructors.
            ::_exit(0);
        });
    });
}

}  // namespace tw
