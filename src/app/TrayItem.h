#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <optional>

#include "app/TrayEntries.h"

namespace tw {

class AppModel;

// The tray item and its menu, rebuilt from trayEntries() whenever the update card changes.
// Linux trays show an item's pixels as they are, so the black template images are tinted here:
// the label black on a light panel and white on a dark one, the update entry's image in the menu's
// text colour. The panel is read from the screen beside the item where the tray shows it through
// the item's transparent edge (X11 trays); elsewhere the desktop's palette decides.
class TrayItem : public QObject {
    Q_OBJECT
public:
    explicit TrayItem(AppModel& model, QObject* parent = nullptr);

    // The glyph in white for a dark panel, else in black, at the sizes trays ask for.
    static QIcon label(bool darkPanel);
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
    void showLabel(bool darkPanel);
    // Labels for the desktop's palette, then looks at the panel until the tray has placed the item.
    void followDesktop();
    void followPanel();
    std::optional<bool> panelIsDark() const;

    AppModel& model;
    QMenu menu;
    QSystemTrayIcon icon;
    QPointer<QAction> downloadEntry;
    std::optional<bool> shownDark;
    QTimer panelWatch;
    int panelLooks = 0;
};

}  // namespace tw
