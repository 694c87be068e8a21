/*
 * Keeps a tray icon and its menu in step with the update card, the palette and the panel behind
 * the icon. The constructor builds the menu and picks a first label before showing the icon. After
 * that, model signals rebuild the menu, while palette events and a repeating timer lead to
 * showLabel, which holds the shade now in use. A reading of the panel's pixels overrides the shade
 * guessed from the desktop palette.
 */
#include "app/TrayItem.h"

#include <QApplication>
#include <QEvent>
#include <QPixmap>
#include <QScreen>

#include "model/AppModel.h"
#include "ui/look/MenuBarIcon.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

// One pixmap per size, each drawn for its own pixels rather than scaled from another.
QIcon iconOf(QImage (*draw)(qreal), qreal points, std::initializer_list<int> pixelSizes, const QColor& ink) {
    // The draw function takes a scale, so 36 pixels at 18 points draws at 2.0. The ratio is then
    // reset to 1 so that QIcon files the pixmap under its real pixel size.
    QIcon result;
    for (int pixels : pixelSizes) {
        QImage image = MenuBarIcon::tinted(draw(pixels / points), ink);
        image.setDevicePixelRatio(1);
        result.addPixmap(QPixmap::fromImage(image));
    }
    return result;
}

bool isDark(const QColor& background) {
    return background.lightness() < 128;
}

// A tray places its item some time after it is shown; a second is usually plenty.
constexpr int panelLookInterval = 500;
// With a look every 500 ms, 20 looks give up after about 10 seconds.
constexpr int panelLookLimit = 20;

}  // namespace

QIcon TrayItem::label(bool darkPanel) {
    return iconOf(MenuBarIcon::image, 18, {16, 18, 22, 24, 32, 36, 48, 64},
                  darkPanel ? Qt::white : Qt::black);
}

QIcon TrayItem::downloadImage(const QColor& ink) {
    return iconOf(MenuBarIcon::download, 16, {16, 32}, ink);
}

TrayItem::TrayItem(AppModel& model, QObject* parent) : QObject(parent), model(model) {
    icon.setToolTip(QStringLiteral("Twinshelf"));
    if (Theme* theme = Theme::application()) theme->applyToPopup(&menu);
    icon.setContextMenu(&menu);
    connect(&model, &AppModel::updateChanged, this, &TrayItem::rebuild);
    panelWatch.setInterval(panelLookInterval);
    connect(&panelWatch, &QTimer::timeout, this, &TrayItem::followPanel);
    connect(&menu, &QMenu::aboutToShow, this, &TrayItem::followPanel);
    // Application palette changes arrive as events on qApp itself, so the filter sits there as
    // well as on the menu.
    qApp->installEventFilter(this);
    menu.installEventFilter(this);
    rebuild();
    followDesktop();
    icon.show();
}

bool TrayItem::eventFilter(QObject* watched, QEvent* event) {
    // The desktop's palette changed (light to dark or back), or the menu was given another one.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) followDesktop();
    if (watched == &menu && event->type() == QEvent::PaletteChange) tintDownloadEntry();
    return QObject::eventFilter(watched, event);
}

void TrayItem::showLabel(bool darkPanel) {
    // shownDark starts empty, so the first call sets an icon; later calls with the same shade
    // leave the tray alone.
    if (shownDark == darkPanel) return;
    shownDark = darkPanel;
    icon.setIcon(label(darkPanel));
}

void TrayItem::followDesktop() {
    showLabel(isDark(QGuiApplication::palette().color(QPalette::Window)));
    // A palette change often alters the panel too, so the count restarts and the panel is looked
    // at afresh.
    panelLooks = 0;
    panelWatch.start();
}

void TrayItem::followPanel() {
    // No reading keeps the present label. Opening the menu also comes here, so the panel can still
    // be read after the timer has given up.
    if (const auto dark = panelIsDark()) {
        showLabel(*dark);
        panelWatch.stop();
    } else if (++panelLooks >= panelLookLimit) {
        panelWatch.stop();
    }
}

std::optional<bool> TrayItem::panelIsDark() const {
    // The item's top row: the label leaves it transparent, so the panel shows there.
    const QRect place = icon.geometry();
    QScreen* screen = place.isEmpty() ? nullptr : QGuiApplication::screenAt(place.center());
    if (!screen) return std::nullopt;
    // grabWindow with window 0 counts from the screen's own corner: an item at x 3000 on a screen
    // starting at 1920 is grabbed at 1080.
    const QPoint corner = place.topLeft() - screen->geometry().topLeft();
    const QImage row = screen->grabWindow(0, corner.x(), corner.y(), place.width(), 1).toImage();
    if (row.isNull() || row.width() < 1) return std::nullopt;
    qint64 lightness = 0;
    for (int x = 0; x < row.width(); ++x) lightness += row.pixelColor(x, 0).lightness();
    return lightness / row.width() < 128;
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
        // Qt takes a single "&" as a mnemonic marker, and a doubled one shows as one "&".
        QAction* action = menu.addAction(title.replace(QLatin1Char('&'), QLatin1String("&&")));
        if (entry.action == TrayEntry::Action::quit) action->setShortcut(QKeySequence::Quit);
        if (entry.downloadIcon) downloadEntry = action;
        // The action is captured by value because the entry list is gone once the loop ends.
        connect(action, &QAction::triggered, this, [this, which = entry.action] { emit triggered(which); });
    }
    tintDownloadEntry();
}

void TrayItem::tintDownloadEntry() {
    if (downloadEntry) downloadEntry->setIcon(downloadImage(menu.palette().color(QPalette::Text)));
}

}  // namespace tw
