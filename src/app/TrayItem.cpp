#include "app/TrayItem.h"

#include <QPainter>
#include <QPixmap>

#include "app/AppModel.h"
#include "ui/look/Theme.h"

namespace tw {

namespace {

// A plain black template image until the look library draws the real one.
QIcon templateImage() {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 4));
    painter.drawRoundedRect(QRectF(6, 8, 14, 28), 3, 3);
    painter.drawRoundedRect(QRectF(24, 8, 14, 28), 3, 3);
    return QIcon(pixmap);
}

}  // namespace

TrayItem::TrayItem(AppModel& model, QObject* parent) : QObject(parent), model(model) {
    icon.setIcon(templateImage());
    icon.setToolTip(QStringLiteral("Twinshelf"));
    if (Theme* theme = Theme::application()) theme->applyToPopup(&menu);
    icon.setContextMenu(&menu);
    connect(&model, &AppModel::updateChanged, this, &TrayItem::rebuild);
    rebuild();
    icon.show();
}

void TrayItem::rebuild() {
    menu.clear();
    for (const TrayEntry& entry : trayEntries(model.update())) {
        if (entry.action == TrayEntry::Action::none) {
            menu.addSeparator();
            continue;
        }
        // A version from the update feed is text, never a shortcut marker.
        QString title = entry.title;
        QAction* action = menu.addAction(title.replace(QLatin1Char('&'), QLatin1String("&&")));
        if (entry.action == TrayEntry::Action::quit) action->setShortcut(QKeySequence::Quit);
        connect(action, &QAction::triggered, this, [this, which = entry.action] { emit triggered(which); });
    }
}

}  // namespace tw
