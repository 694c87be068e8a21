/*
 * Builds the tray menu's entries from top to bottom as plain data, so a caller can compare or
 * display them without a menu.
 */
#include "app/TrayEntries.h"

namespace tw {

std::vector<TrayEntry> trayEntries(const std::optional<UpdateCardState>& update) {
    using Action = TrayEntry::Action;
    std::vector<TrayEntry> entries{
        {Action::open, QStringLiteral("Open Twinshelf"), false},
        {Action::syncNow, QStringLiteral("Sync Now"), false},
        {},
    };
    // A failed update card gets the same check entry as no card; only an offered one puts its
    // version in the title.
    if (update && update->kind == UpdateCardState::Kind::available)
        entries.push_back(
            {Action::installUpdate, QStringLiteral("Update to ") + update->version + QChar(0x2026), true});
    else
        entries.push_back(
            {Action::checkForUpdates, QStringLiteral("Check for Updates") + QChar(0x2026), false});
    entries.push_back({});
    entries.push_back({Action::quit, QStringLiteral("Quit Twinshelf"), false});
    return entries;
}

}  // namespace tw
