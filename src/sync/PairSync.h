#pragma once

#include <functional>
#include <optional>
#include <string>

#include "files/FolderScan.h"
#include "link/PeerLink.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"
#include "storage/Store.h"

namespace tw {

// The three-way sync of one folder pair during one exchange with its device:
// both sides are listed and compared with the pair's base, names changed on
// one side are repeated on the other, and the differences are carried out
// over the link. One object per pair and exchange, used only on the sync
// thread; its sinks are called synchronously on that thread.
class PairSync final {
public:
    PairSync(PeerLink& link, Store& store, Phone phone, Pair pair, std::function<void(const SyncEvent&)> sink,
             std::function<void(const PairProgress&)> progressSink);
    PairSync(const PairSync&) = delete;
    PairSync& operator=(const PairSync&) = delete;

    // Syncs the pair. `state` is filled in; `localCache` is the engine's listing
    // of the local folder, replaced by a fresh scan when `rescan` is set or it is
    // empty; `touchedLocal` tells whether the run changed the local folder.
    // False only when the device stopped answering.
    bool run(PairState& state, Listing& localCache, bool rescan, bool& touchedLocal);

    // Builds an event of this device and pair and hands it to `sink`. Without
    // an icon, info events get the info icon and the others the warning icon.
    void event(EventKind kind, const std::string& text, std::optional<EventIcon> icon = std::nullopt);

    // A relative path as the device names it, and as the full path here.
    std::string phoneFull(const std::string& relative) const;
    std::string localFull(const std::string& relative) const;

    PeerLink& link;
    Store& store;
    Phone phone;
    Pair pair;  // phonePath follows the device folder when it moved
    std::function<void(const SyncEvent&)> sink;
    std::function<void(const PairProgress&)> progressSink;
    bool network = false;  // the local folder lies on a network volume; set by the run
    // Connects and keys a link as one more session with the same device, so
    // that many small downloads overlap (called on other threads); unset, or
    // false from it, and everything goes over `link`.
    std::function<bool(PeerLink&)> openSession;

private:
    class Run;
};

}  // namespace tw
