/*
 * Decides which display platform Qt will use and routes quit events to the delegate. The two
 * static checks read only the environment and the X socket, so they can run before the application
 * object exists. Quit events take Qt's normal path until setDelegate has been called.
 */
#include "app/TwinshelfApplication.h"

#include <QEvent>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/AppDelegate.h"
#include "ui/look/AppIcon.h"

namespace tw {

namespace {

// A local display (":N") answers on its socket; a remote one is taken on trust.
bool xServerReachable() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    const std::string name = display;
    if (!name.starts_with(":")) return true;
    // ":1.0" gives X1; for ":0" no dot is found and substr stops at the end, giving X0.
    const std::string path = "/tmp/.X11-unix/X" + name.substr(1, name.find('.') - 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path would leave no room for the terminating zero.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

}  // namespace

void TwinshelfApplication::preferX11() {
    // A platform already set in the environment wins, and the variable must be set before
    // QApplication's constructor reads it.
    if (!std::getenv("QT_QPA_PLATFORM") && xServerReachable()) ::setenv("QT_QPA_PLATFORM", "xcb", 1);
}

bool TwinshelfApplication::displayAvailable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

TwinshelfApplication::TwinshelfApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Twinshelf"));
    setOrganizationName(QStringLiteral("Twinshelf"));
    // The task bar matches windows to the installed desktop entry by this name.
    setDesktopFileName(QStringLiteral("twinshelf"));
    setWindowIcon(AppIcon::icon());
    // Closing the last window must not end the program, which lives on in the tray.
    setQuitOnLastWindowClosed(false);
}

bool TwinshelfApplication::event(QEvent* event) {
    if (event->type() == QEvent::Quit && delegate) {
        // Returning true without calling the base class keeps Qt from leaving its event loop.
        event->ignore();
        delegate->requestTerminate();
        return true;
    }
    return QApplication::event(event);
}

}  // namespace tw
