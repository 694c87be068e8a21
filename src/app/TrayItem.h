#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QSystemTrayIcon>

#include "app/TrayEntries.h"

namespace tw {

class AppModel;

// The tray item and its menu, rebuilt from trayEntries() whenever the update card changes.
// Linux trays show an item's pixels as they are, so the black template images are tinted here:
// the label in the desktop's light or dark foreground, the update entry's image in the menu's text.
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(AppModel& model, QObject* parent = nullptr);

    // The label for a desktop with this platform palette: the glyph in black on a light desktop,
    // in white on a dark one, at the sizes trays ask for.
    static QIcon label(const QPalette& desktop);
    // The download image of the update entry, in `ink`.
    static QIcon downloadImage(const QColor& ink);

    const QSystemTrayIcon& item() const { return icon; }
    const QMenu& entries() const { return menu; }

signals:
    void triggered(TrayEntry::Action action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void tintDownloadEntry();

    AppModel& model;
    QMenu menu;
    QSystemTrayIcon icon;
    QPointer<QAction> downloadEntry;
};

}  // namespace tw
