#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LaunchOptions.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/TwinshelfApplication.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    using namespace tw;
    const LaunchOptions options = LaunchOptions::parse(std::vector<std::string>(argv, argv + argc));

    // The single-instance check needs no display: a second launch leaves here.
    const auto dataFolder = resolveDataFolder(options.data);
    if (takeInstanceLock(dataFolder) < 0) {
        sendShowMessage(dataFolder);
        return 0;
    }
    const int showListener = listenForShowMessages(dataFolder);
    const int quitSignals = installQuitSignals();

    // Window placement and always-on-top prompts need X11; Wayland ignores both.
    const char* display = std::getenv("DISPLAY");
    if (!std::getenv("QT_QPA_PLATFORM") && display && *display) ::setenv("QT_QPA_PLATFORM", "xcb", 1);

    TwinshelfApplication application(argc, argv);
    // Owned for the life of the process; the process ends with _exit.
    auto* delegate = new AppDelegate(options, dataFolder, showListener);
    application.setDelegate(delegate);
    delegate->watchQuitSignals(quitSignals);
    delegate->finishLaunching();
    application.exec();
    ::_exit(0);
}
