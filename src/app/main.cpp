/*
 * Starts the program in a fixed order: parse options, take the instance lock, check for a display,
 * then build the application and its delegate and run the event loop.
 */
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/LaunchChoices.h"
#include "app/QuitSignals.h"
#include "app/SingleInstance.h"
#include "app/TwinshelfApplication.h"
#include "model/LaunchOptions.h"

int main(int argc, char** argv) {
    // Writing to a closed socket or pipe now fails with EPIPE instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    using namespace tw;
    const LaunchOptions options = LaunchOptions::parse(std::vector<std::string>(argv, argv + argc));

    // The single-instance check needs no display: a second launch leaves here.
    const LaunchChoices choices = LaunchChoices::of(options);
    const auto dataFolder = resolveDataFolder(choices.store);
    // A negative result means the lock was not obtained, so this launch sends a show message and
    // exits with status 0.
    if (takeInstanceLock(dataFolder) < 0) {
        sendShowMessage(dataFolder);
        return 0;
    }
    if (!TwinshelfApplication::displayAvailable()) {
        std::fputs("Twinshelf needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n",
                   stderr);
        return 1;
    }
    const int showListener = listenForShowMessages(dataFolder);
    const int quitSignals = installQuitSignals();

    // This has to come before the constructor below, which loads the platform plugin.
    TwinshelfApplication::preferX11();
    TwinshelfApplication application(argc, argv);
    // Owned for the life of the process; the process ends with _exit.
    auto* delegate = new AppDelegate(options, choices, dataFolder, showListener);
    application.setDelegate(delegate);
    delegate->watchQuitSignals(quitSignals);
    delegate->finishLaunching();
    application.exec();
    ::_exit(0);
}
