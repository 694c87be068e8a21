#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files/FolderScan.h"
#include "files/FolderWatch.h"
#include "server/ChangeTracking.h"
#include "server/ServerStore.h"
#include "storage/Records.h"

namespace tw {

// One watch per folder that linked computers keep in sync here, and a poll
// of those on network volumes, whose changes by other machines no watch
// reports. What they find goes to the change tracking.
class SharedFolderWatches {
public:
    SharedFolderWatches(ChangeTracking& tracking, ServerStore& store) : tracking(tracking), store(store) {}

    // Where a watch's events go: the watch key, the paths, and whether events were lost.
    using Sink =
        std::function<void(const std::string& key, const std::vector<std::string>& paths, bool full)>;

    // Watches may be kept from open() until close(); a watch made after close() is stopped at once.
    void open();
    void close();
    bool closed() const;
    // Stops and forgets every watch.
    void stopAll();

    // Watches exactly the shared folders of these computers; `sink` gets the
    // events of the watches made now. Blocks while watches stop.
    void update(const std::vector<Phone>& phones, const Sink& sink);
    // A path in the form the change tracking compares: standardized, and
    // lower-cased inside a watched folder on a volume that ignores letter case.
    std::string comparedForm(const std::string& path) const;
    // Changes reported for the watched folder `key`.
    void folderChanged(const std::string& key, const std::vector<std::string>& paths, bool full, bool scan);

    // Polls the network folders every `every` until close().
    void networkLoop(std::chrono::milliseconds every);
    // One pass of the poll; `snapshots` is the poll's own memory of the last scans.
    void pollNetwork(std::map<std::string, Listing>& snapshots);

private:
    friend struct PeerServerProbe;

    // Whether a lower-cased standardized path lies in a watched folder whose
    // volume ignores letter case; such paths are compared lower-cased.
    bool inFoldedFolder(const std::string& lowered) const;  // lock held

    ChangeTracking& tracking;
    ServerStore& store;  // for its network volume

    mutable std::mutex lock;  // guards every field below; never held while a watch is made or stopped
    bool isOpen = false;
    std::map<std::string, std::unique_ptr<FolderWatch>> watches;
    std::map<std::string, std::set<std::string>> watchOwners;  // watch key -> computer ids
    std::set<std::string> watchEvents;  // keys whose watch reported since the last poll
    std::set<std::string> foldedKeys;   // keys on volumes that ignore letter case
};

}  // namespace tw
