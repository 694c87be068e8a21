#pragma once

#include <QString>
#include <functional>
#include <vector>

class QMenu;
class QWidget;

namespace tw {

// A pop-up menu entry. The title "-" is a separator line; its action never runs.
struct MenuEntry {
    QString title;
    std::function<void()> action;
};

namespace MenuActions {

// The menu of the entries, titles as plain text ("&" is no shortcut). Items are numbered 0, 1, 2, ...
// in their data, separators not counted; choosing an item runs the action of that number.
QMenu* build(const std::vector<MenuEntry>& entries, QWidget* parent = nullptr);

// Shows the menu at the pointer over `anchor`'s window (under the focused control when the pointer is not
// over `anchor`, as after a key) and returns at once; the menu deletes itself,
// with the actions it holds, when it closes. Without an anchor in a window nothing is shown.
void popUp(const std::vector<MenuEntry>& entries, QWidget* anchor);

}  // namespace MenuActions

}  // namespace tw
