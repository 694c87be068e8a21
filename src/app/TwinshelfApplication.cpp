#include "app/TwinshelfApplication.h"

#include <QEvent>

#include "app/AppDelegate.h"

namespace tw {

TwinshelfApplication::TwinshelfApplication(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Twinshelf"));
    setOrganizationName(QStringLiteral("Twinshelf"));
    setQuitOnLastWindowClosed(false);
}

bool TwinshelfApplication::event(QEvent* event) {
    if (event->type() == QEvent::Quit && delegate) {
        event->ignore();
        delegate->requestTerminate();
        return true;
    }
    return QApplication::event(event);
}

}  // namespace tw
