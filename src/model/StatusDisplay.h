#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "model/PairCardData.h"
#include "model/PublishedState.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"

// The texts and pair cards the windows show, derived afresh from the published
// state on every call. Numbers are written in the C locale.
namespace tw {

// A device's status line; `progress` (0 to 1) only while it is transferring.
struct PhoneStatus {
    QString text;
    std::optional<double> progress;

    bool operator==(const PhoneStatus&) const = default;
};

// The status of one device: in the panel header (`header`) or under its sidebar row.
PhoneStatus phoneState(const PublishedState& state, const std::string& phoneId, bool header);

// "1 KB", "4 MB", "2.8 GB": how much of a transfer is left.
QString sizeLeft(std::int64_t bytes);

// One card per pair of the selected device, in stored order, then one per
// folder of ours that a selected computer keeps in sync.
std::vector<PairCardData> pairCards(const PublishedState& state);

// The device folder of a pair as the card shows it.
QString phoneFolderTitle(const Pair& pair);

// “a”, “b” and 3 more: the unusable names a card's warning quotes.
QString namesList(const std::vector<BadName>& badNames);

// The folder an activity line belongs to; "" when it names none.
QString folderName(const PublishedState& state, const SyncEvent& event);

// Path texts as the cards show them. The home folder is QDir::homePath().
QString lastPathComponent(const QString& path);
// The last component, or the whole path when that is empty.
QString folderTitle(const QString& path);
QString abbreviateHome(const QString& path);
// A leading "~" expanded, "." and ".." resolved, repeated and trailing "/" removed.
QString standardizePath(const QString& path);

}  // namespace tw
