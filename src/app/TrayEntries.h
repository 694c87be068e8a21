#pragma once

#include <QString>

#include <optional>
#include <vector>

#include "updates/UpdateCardState.h"

namespace tw {

// One entry of the tray item's menu, top to bottom.
struct TrayEntry {
    enum class Action { none, open, syncNow, installUpdate, checkForUpdates, quit };
    Action action = Action::none;  // none: a separator
    QString title;
    bool downloadIcon = false;

    bool operator==(const TrayEntry&) const = default;
};

// The menu for the update card in force: an offered update replaces "Check for Updates…".
std::vector<TrayEntry> trayEntries(const std::optional<UpdateCardState>& update);

}  // namespace tw
