#pragma once

#include <functional>

#include "link/PeerLink.h"
#include "storage/Records.h"
#include "storage/Store.h"
#include "sync/FolderScan.h"
#include "sync/SyncRecords.h"

namespace tw {

// The sync of one folder pair during one exchange with its device, on the
// sync thread. Stand-in until the three-way sync lands: it copies what one
// side lacks and deletes nothing.
class PairSync final {
public:
    PairSync(PeerLink& link, Store& store, Phone phone, Pair pair);

    // False only when the link died.
    bool run(PairState& state, Listing& localCache, bool rescan, bool& touchedLocal);

    std::function<void(const SyncEvent&)> sink;
    std::function<void(const PairProgress&)> progressSink;
    bool network = false;

private:
    PeerLink& link;
    Store& store;
    Phone phone;
    Pair pair;
};

}  // namespace tw
