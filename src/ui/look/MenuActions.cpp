#include "ui/look/MenuActions.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <memory>

#include "ui/look/Theme.h"

namespace tw {

namespace MenuActions {

namespace {

// QAction reads "&" as a shortcut marker and a tab as the start of a shortcut column.
QString plainTitle(QString title) {
    title.replace(QLatin1Char('&'), QLatin1String("&&"));
    title.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return title;
}

}  // namespace

QMenu* build(const std::vector<MenuEntry>& entries, QWidget* parent) {
    auto* menu = new QMenu(parent);
    auto actions = std::make_shared<std::vector<std::function<void()>>>();
    for (const MenuEntry& entry : entries) {
        if (entry.title == QLatin1String("-")) {
            menu->addSeparator();
            continue;
        }
        QAction* item = menu->addAction(plainTitle(entry.title));
        item->setData(int(actions->size()));
        actions->push_back(entry.action);
    }
    QObject::connect(menu, &QMenu::triggered, menu, [actions](QAction* item) {
        bool ok = false;
        const int tag = item->data().toInt(&ok);
        if (!ok || tag < 0 || size_t(tag) >= actions->size()) return;
        if ((*actions)[tag]) (*actions)[tag]();
    });
    if (Theme* theme = Theme::application()) theme->applyToPopup(menu);
    return menu;
}

void popUp(const std::vector<MenuEntry>& entries, QWidget* anchor) {
    if (!anchor) return;
    QMenu* menu = build(entries, anchor->window());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Opened from the keyboard, the pointer may be anywhere: the menu then opens under the focused control.
    QPoint where = QCursor::pos();
    if (!anchor->rect().contains(anchor->mapFromGlobal(where))) {
        QWidget* focused = QApplication::focusWidget();
        const QWidget* under =
            focused && (focused == anchor || anchor->isAncestorOf(focused)) ? focused : anchor;
        where = under->mapToGlobal(QPoint(0, under->height()));
    }
    menu->popup(where);
}

}  // namespace MenuActions

}  // namespace tw
