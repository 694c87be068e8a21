#include "app/TrayItem.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>

#include "app/AppModel.h"
#include "ui/look/MenuBarIcon.h"

namespace tw {

namespace {

// One pixmap per size, each drawn for its own pixels rather than scaled from another.
QIcon iconOf(QImage (*draw)(qreal), qreal points, std::initializer_list<int> pixelSizes, const QColor& ink) {
    QIcon result;
    for (int pixels : pixelSizes) {
        QImage image = MenuBarIcon::tinted(draw(pixels / points), ink);
        image.setDevicePixelRatio(1);
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

}  // namespace

QIcon TrayItem::label(const QPalette& desktop) {
    const bool dark = desktop.color(QPalette::Window).lightness() < 128;
    return iconOf(MenuBarIcon::image, 18, {16, 18, 22, 24, 32, 36, 48, 64}, dark ? Qt::white : Qt::black);
}

QIcon TrayItem::downloadImage(const QColor& ink) {
    return iconOf(MenuBarIcon::download, 16, {16, 32}, ink);
}

TrayItem::TrayItem(AppModel& model, QObject* parent) : QObject(parent), model(model) {
    icon.setIcon(label(QGuiApplication::palette()));
    icon.setToolTip(QStringLiteral("Twinshelf"));
    icon.setContextMenu(&menu);
    connect(&model, &AppModel::updateChanged, this, &TrayItem::rebuild);
    qApp->installEventFilter(this);
    menu.installEventFilter(this);
    rebuild();
    icon.show();
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event) {
    // The desktop's palette changed (light to dark or back), or the menu was given another one.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        icon.setIcon(label(QGuiApplication::palette()));
    if (watched == &menu && event->type() == QEvent::PaletteChange) tintDownloadEntry();
    return QObject::eventFilter(watched, event);
}

void TrayItem::rebuild() {
    menu.clear();
    downloadEntry = nullptr;
    for (const TrayEntry& entry : trayEntries(model.update())) {
        if (entry.action == TrayEntry::Action::none) {
            menu.addSeparator();
            continue;
        }
        // A version from the update feed is text, never a shortcut marker.
        QString title = entry.title;
        QAction* action = menu.addAction(title.replace(QLatin1Char('&'), QLatin1String("&&")));
        if (entry.action == TrayEntry::Action::quit) action->setShortcut(QKeySequence::Quit);
        if (entry.downloadIcon) downloadEntry = action;
        connect(action, &QAction::triggered, this, [this, which = entry.action] { emit triggered(which); });
    }
    tintDownloadEntry();
}

void TrayItem::tintDownloadEntry() {
    if (downloadEntry) downloadEntry->setIcon(downloadImage(menu.palette().color(QPalette::Text)));
}

}  // namespace tw
