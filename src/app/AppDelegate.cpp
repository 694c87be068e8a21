#include "app/AppDelegate.h"

#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <thread>

#include "app/AppModel.h"
#include "app/MainWindow.h"
#include "app/QuitSignals.h"
#include "app/SheetHost.h"
#include "app/SingleInstance.h"
#include "app/TestHooks.h"
#include "app/TrayItem.h"
#include "server/PeerServer.h"
#include "sync/SyncEngine.h"
#include "ui/look/Fonts.h"
#include "ui/look/Theme.h"
#include "ui/windows/PromptWindow.h"

namespace tw {

namespace {

constexpr auto syncThreadWait = std::chrono::seconds(5);

}  // namespace

AppDelegate::AppDelegate(LaunchOptions options, std::filesystem::path dataFolder, int showListener)
    : options(std::move(options)), dataFolder(std::move(dataFolder)) {
    TwFont::registerFonts();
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

void AppDelegate::watchQuitSignals(int readEnd) {
    if (readEnd < 0) return;
    auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, readEnd] {
        drainQuitSignals(readEnd);
        quit();
    });
}

AppModel& AppDelegate::model() {
    if (!modelValue) modelValue = std::make_unique<AppModel>(options);
    return *modelValue;
}

void AppDelegate::finishLaunching() {
    AppModel& app = model();
    tray = new TrayItem(app, this);
    new PromptHost(app.linkPrompt(), this);
    connect(tray, &TrayItem::triggered, this, &AppDelegate::trayAction);
    app.startEngine();
    app.startServer();
    if (options.testDir) {
        hooks = TestHooks::start(*options.testDir, app, *this);
    }
    if (!options.loginLaunch) showWindow();
}

void AppDelegate::showWindow() {
    if (!windowValue) {
        windowValue = new MainWindow(model());
        connect(windowValue, &MainWindow::closed, this, &AppDelegate::windowClosed);
    }
    policyValue = Policy::regular;
    if (windowValue->isMinimized()) windowValue->showNormal();
    windowValue->show();
    windowValue->raise();
    windowValue->activateWindow();
}

void AppDelegate::windowClosed() {
    if (!terminatingValue) policyValue = Policy::accessory;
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
        case TrayEntry::Action::checkForUpdates:
        case TrayEntry::Action::none:
            // No updater runs yet: both do nothing, as in test mode.
            break;
    }
}

void AppDelegate::quit() {
    AppModel& app = model();
    app.linkPrompt().finish(false);
    app.setSheet(std::nullopt);
    QTimer::singleShot(quitDelayMs, this, &AppDelegate::requestTerminate);
}

void AppDelegate::requestTerminate() {
    if (terminatingValue) return;
    terminatingValue = true;
    AppModel& app = model();
    app.linkPrompt().finish(false);
    app.engine().stop();
    if (windowValue) windowValue->saveFrame();
    // The server's and the sync thread's bounded waits run off the GUI thread,
    // which keeps serving its loop until they are over.
    std::thread([this, model = &app] {
        model->stopServer();
        model->engine().waitFinished(syncThreadWait);
        QMetaObject::invokeMethod(
            this,
            [] {
                std::fflush(nullptr);
                // Detached core threads may still be blocked: no static destructors.
                ::_exit(0);
            },
            Qt::QueuedConnection);
    }).detach();
}

}  // namespace tw
