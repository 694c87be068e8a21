#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include "app/TrayEntries.h"

namespace tw {

class AppModel;

// The tray item and its menu, rebuilt from trayEntries() whenever the update card changes.
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(AppModel& model, QObject* parent = nullptr);

signals:
    void triggered(TrayEntry::Action action);

private:
    void rebuild();

    AppModel& model;
    QMenu menu;
    QSystemTrayIcon icon;
};

}  // namespace tw
