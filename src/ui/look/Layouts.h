#pragma once

#include <QBoxLayout>
#include <QMargins>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tw {

// Layouts with explicit margins and spacing: the style's defaults would break every fixed height.
QVBoxLayout* columnLayout(QWidget* owner, int spacing = 0, QMargins margins = {});
QHBoxLayout* rowLayout(QWidget* owner, int spacing = 0, QMargins margins = {});
QHBoxLayout* rowLayout(int spacing = 0, QMargins margins = {});

// `child` inside a plain holder that adds the given padding around it.
QWidget* padded(QWidget* child, QMargins padding, Qt::Alignment alignment = {});

// A frameless, transparent, vertically scrolling view of `content`, its bar in the palette. It takes no
// focus of its own: a widget inside that gets the focus is scrolled into view.
QScrollArea* plainScrollArea(QWidget* content);

// Views keyed by id: puts the widgets of `order` into `column` in that order, moving them only when
// the order changed, and showing them at once (a new child of a visible parent would wait a round).
template <typename Widget>
void keepOrder(QVBoxLayout* column, std::vector<std::string>& shown, const std::vector<std::string>& order,
               const std::function<Widget*(const std::string&)>& widget) {
    if (order == shown) return;
    for (const std::string& id : order) column->removeWidget(widget(id));
    for (std::size_t index = 0; index < order.size(); ++index) {
        Widget* placed = widget(order[index]);
        column->insertWidget(static_cast<int>(index), placed);
        placed->show();
    }
    shown = order;
}

// Deletes the widgets whose id is no longer wanted.
template <typename Entry, typename WidgetOf>
void dropMissing(std::map<std::string, Entry>& byId, const std::vector<std::string>& wanted,
                 WidgetOf widgetOf) {
    for (auto it = byId.begin(); it != byId.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            delete widgetOf(it->second);
            it = byId.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace tw
