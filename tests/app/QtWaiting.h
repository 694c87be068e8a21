#pragma once

#include <QCoreApplication>
#include <QEvent>

#include <chrono>
#include <functional>

// Runs the GUI thread's event loop until the condition holds or the time is up.
inline bool eventuallyOnGui(const std::function<bool()>& condition,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside a running loop deleteLater() waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
