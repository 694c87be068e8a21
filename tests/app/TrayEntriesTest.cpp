/*
 * Checks the list of entries that trayEntries builds from the state of the update card, with no
 * menu or widget involved. The first test compares the whole order of actions, and both look
 * closely at index 3, where the check and the offered update take turns.
 */
#include "app/TrayEntries.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using Action = TrayEntry::Action;

std::vector<Action> actions(const std::vector<TrayEntry>& entries) {
    std::vector<Action> list;
    for (const TrayEntry& entry : entries) list.push_back(entry.action);
    return list;
}

TEST(TrayEntries, WithoutAnUpdateOffersTheCheck) {
    // A failed update counts the same as none at all: both must give these six entries, with the
    // plain check at index 3.
    for (const auto& update :
         {std::optional<UpdateCardState>(),
          std::optional<UpdateCardState>(UpdateCardState{UpdateCardState::Kind::failed, {}, {}})}) {
        const auto entries = trayEntries(update);
        EXPECT_EQ(actions(entries),
                  (std::vector<Action>{Action::open, Action::syncNow, Action::none, Action::checkForUpdates,
                                       Action::none, Action::quit}));
        EXPECT_EQ(entries[0].title, QStringLiteral("Open Twinshelf"));
        EXPECT_EQ(entries[1].title, QStringLiteral("Sync Now"));
        EXPECT_EQ(entries[3].title, QString::fromUtf8("Check for Updates\u2026"));
        EXPECT_FALSE(entries[3].downloadIcon);
    }
}

TEST(TrayEntries, AnOfferedUpdateTakesThePlaceOfTheCheck) {
    const auto entries = trayEntries(UpdateCardState{UpdateCardState::Kind::available, "2.0.1", "Fixes"});
    // Stops the test on a wrong size, since the lines below index as far as entries[5].
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[3].action, Action::installUpdate);
    EXPECT_EQ(entries[3].title, QString::fromUtf8("Update to 2.0.1\u2026"));
    EXPECT_TRUE(entries[3].downloadIcon);
    EXPECT_EQ(entries[5].action, Action::quit);
}

}  // namespace
}  // namespace tw
