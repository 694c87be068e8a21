/*
 * Brings both sides of a pair to a state the planner can compare. list() checks the local folder,
 * then reads the sync base, the local tree and the device tree at the same time, the first two on
 * threads of their own. Once all three are there, items with bad names are taken out and renames
 * found by node number are carried over to the other side. plan() turns the resulting listings
 * into actions, which run() hands on to execute(). In the listing steps an empty optional means go
 * on, while a value ends the run with that result.
 */
#include <algorithm>
#include <thread>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/NetworkVolume.h"
#include "files/PathRules.h"
#include "link/Requests.h"
#include "link/WireNames.h"
#include "sync/PairListing.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

std::string deviceTitle(const Phone& phone) {
    return phone.computer ? phoneTitle(phone) : "the iPhone";
}

// Base keys without a counterpart in the listing and with a node, shortest first.
std::vector<std::string> renameCandidates(const Base& base, const Listing& listing, bool isPhone) {
    std::vector<std::string> keys;
    for (const auto& [key, entry] : base)
        if ((isPhone ? entry.phoneNode : entry.localNode) != 0 && !listing.contains(key)) keys.push_back(key);
    // A folder's key is shorter than that of anything beneath it, so "a" is tried before "a/b.txt"
    // and a renamed folder can move as a whole before its contents are looked at.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    return keys;
}

}  // namespace

PairSync::Run::Run(PairSync& sync, PairState& state, Listing& localCache, bool rescan, bool& touchedLocal)
    : sync(sync),
      state(state),
      localCache(localCache),
      rescan(rescan),
      touchedLocal(touchedLocal),
      title(deviceTitle(sync.phone)) {}

bool PairSync::Run::run() {
    // A value here skips both the plan and the execution, so a run that could not list both sides
    // copies and deletes nothing.
    const std::optional<bool> stopped = list();
    if (!stopped) plan();
    const bool result = stopped ? *stopped : execute();
    // The listing goes back to the engine unless this run cut it down or it has holes: the next run
    // looks again rather than trusting a cache that cannot tell a missing folder from an unread one.
    if (listedLocal && unreadable.empty() && !localAltered) localCache = std::move(local);
    return result;
}

std::optional<bool> PairSync::Run::list() {
    const Pair& pair = sync.pair;
    state.pendingDeletes = 0;
    state.badNames.clear();
    touchedLocal = false;

    if (sync.store.networkVolume().unavailable(pair.localPath)) {
        state.text = "Network drive unavailable";
        sync.event(EventKind::warning, "Network drive unavailable: " + pair.localPath +
                                           ". Nothing is deleted on " + title +
                                           "; syncing resumes when the drive is back.");
        // Ending before the plan keeps an absent drive from being taken for an emptied folder. The
        // cached listing stays as it was, since listLocal() has not started.
        return true;
    }
    if (!LocalFiles::isDirectory(pair.localPath)) {
        state.text = "Folder on this computer not found";
        sync.event(EventKind::error, "Folder on this computer not found: " + pair.localPath +
                                         ". Nothing is deleted on " + title + ".");
        return true;
    }
    sync.network = sync.store.networkVolume().isNetwork(pair.localPath);
    if (sync.network) sync.store.networkVolume().clean(pair.localPath);

    // This side is read while the device lists its own: the base and the folder each on a thread of its own.
    std::jthread baseLoad([this] { base = sync.store.loadBase(sync.pair.id); });
    std::jthread localScan([this] { listLocal(); });
    // On an early return the jthread destructors still join both threads, so run() can read
    // `local` and `listedLocal` afterwards without a race.
    if (auto stopped = listDevice()) return stopped;
    // The steps below change `base` and `local`, so both threads must have ended first.
    baseLoad.join();
    localScan.join();
    dropBadNames();
    followDeviceRenames();
    if (!followLocalRenames()) return false;
    return std::nullopt;
}

std::optional<bool> PairSync::Run::listDevice() {
    Pair& pair = sync.pair;
    caseSensitive = LocalFiles::caseSensitive(pair.localPath);
    // The reply's items go into the listing as they are parsed; its other members stay in `reply`.
    Json reply;
    DeviceListing listed;
    // Each call starts a fresh builder, so the second listing after a moved folder holds nothing
    // of the first. The result is false when the request got no answer; an error the device
    // reports is left in `reply`.
    auto list = [&](const std::string& path) {
        DeviceListingBuilder builder(caseSensitive, path);
        const bool answered = sync.link.request(
            requests::treeRequest(path), [&](std::string_view text, const PeerLink::PassedBytes& passed) {
                // The text read so far goes back as the listing grows: the two never stand whole together.
                const requests::TreeItemSink items{
                    .begin = [&] { builder.clear(); },
                    .item = [&](requests::TreeItem&& item) { builder.add(std::move(item)); },
                    .passed = passed};
                return requests::readTreeText(text, reply, items);
            });
        listed = builder.take();
        return answered;
    };
    if (!list(pair.phonePath)) return false;
    // The path is gone but the folder's node is known, so the device is asked where that folder is
    // now. The new path is stored and listed once more; if it cannot be located, `reply` still
    // holds the first error and the check below ends the run.
    if (jsonError(&reply) == requests::code::notFound && pair.phoneFolder != 0) {
        auto located = sync.link.request(requests::locateRequest(pair.phoneFolder));
        if (!located) return false;
        const std::string path = requests::readLocatedPath(*located);
        if (jsonError(located).empty() && !path.empty()) {
            sync.event(EventKind::info, "The folder on " + title + " is now at " + path + ". Following it.");
            pair.phonePath = path;
            sync.store.setPhonePath(pair.id, path);
            if (!list(path)) return false;
        }
    }
    if (!jsonError(&reply).empty()) {
        state.text = "Folder on " + title + " not found";
        sync.event(EventKind::error, "Folder on " + title + " not found: " + pair.phonePath +
                                         ". Nothing is deleted on this Mac.");
        return true;
    }
    // -1 stands for a reply that does not tell the free space.
    phoneFree = jsonInt(reply, wire::key::free, -1);
    // The reader has already left out every item whose path could lead
    // outside the pair (empty, ".", ".." components, NUL bytes).
    phone = std::move(listed.items);
    state.badNames = std::move(listed.badNames);
    return std::nullopt;
}

// Runs on its own thread beside listDevice(), so it keeps to `local`, `localCache`, `unreadable`
// and `listedLocal`, which that method does not touch.
void PairSync::Run::listLocal() {
    // Taken over, not copied: run() hands it back when it stays whole.
    if (rescan || localCache.empty())
        LocalFiles::scan(sync.pair.localPath, "", local, &unreadable);
    else
        local = std::move(localCache);
    // The cache is left empty in both cases. Unless run() gives the listing back, the next run
    // finds it empty and scans the folder again.
    localCache.clear();
    listedLocal = true;
}

// Takes the affected keys out of the base and the local listing alike. Left in one of them, an
// item the device listing lacks could look deleted there or new here.
void PairSync::Run::dropBadNames() {
    if (state.badNames.empty()) return;
    const std::string& root = sync.pair.phonePath;
    FolderSet keys;
    for (const BadName& bad : state.badNames) {
        // The extra 1 skips the slash: with root "Docs", "Docs/a.txt" is cut at 5 and gives
        // "a.txt". This relies on each bad path lying below the root.
        const std::string relative = root.empty() ? bad.phonePath : bad.phonePath.substr(root.size() + 1);
        std::string key = normalKey(relative);
        forgetTree(base, key);
        keys.insert(std::move(key));
    }
    // One pass over the listing, however many bad names there are.
    const auto dropped = local.eraseIf(
        [&](const std::string& key, const Item&) { return keys.contains(key) || belowAny(keys, key); });
    if (dropped > 0) localAltered = true;
}

// Example: the base has "a.txt" with phone node 7 and size 10, and the device now lists "b.txt"
// with node 7 and size 10. The local file is moved to "b.txt" and the base entry follows, so no
// new download is needed.
void PairSync::Run::followDeviceRenames() {
    const std::string& root = sync.pair.localPath;
    // Nothing vanished from the base: no rename to follow, no look at every listed item.
    const std::vector<std::string> candidates = renameCandidates(base, phone, true);
    if (candidates.empty()) return;
    std::unordered_map<std::int64_t, std::string> nodes;
    for (const auto& [key, item] : phone)
        if (item.node != 0 && !base.contains(key)) nodes.try_emplace(item.node, key);
    if (nodes.empty()) return;

    for (const std::string& key : candidates) {
        // Looked up again for each candidate because moveBase() changes the base while the list of
        // candidates stays fixed.
        auto at = base.find(key);
        if (at == base.end()) continue;
        // A copy, since the entry is still needed for the event text after moveBase() has changed
        // the base.
        const BaseEntry b = at->second;
        auto node = nodes.find(b.phoneNode);
        if (node == nodes.end()) continue;
        const Item& item = phone.at(node->second);
        // A matching node alone is not enough: the kind must agree too, and for files the size.
        if (item.dir != b.dir || (!item.dir && item.size != b.phoneSize)) continue;
        // The old name must still be here and the new one free, so the move neither misses its
        // source nor lands on another item.
        if (!local.contains(normalKey(b.localPath)) || local.contains(normalKey(item.path))) continue;
        if (!LocalFiles::beneath(root, b.localPath) || !LocalFiles::beneath(root, item.path)) continue;
        const std::string to = item.path;
        if (auto parent = parentPart(to); !parent.empty()) LocalFiles::makeFolderBeneath(root, parent);
        // A failed move leaves listing and base untouched, and the plan then deals with the two
        // names as they stand.
        if (!LocalFiles::move(sync.localFull(b.localPath), sync.localFull(to))) continue;
        moveItems(local, normalKey(b.localPath), to);
        localAltered = true;
        moveBase(base, key, to, to);
        // One node accounts for one rename; a second base entry with the same node finds no match.
        nodes.erase(node);
        touchedLocal = true;
        sync.event(EventKind::info,
                   "Renamed here like on " + title + ": “" + b.localPath + "” is now “" + to + "”");
    }
}

// The mirror of followDeviceRenames(), with the move made on the device. False means a request got
// no answer and ends the run; an error in an answer skips just that rename.
bool PairSync::Run::followLocalRenames() {
    // Nothing vanished from the base (as on a first sync): no rename to follow, no lstat() of every entry.
    const std::vector<std::string> candidates = renameCandidates(base, local, false);
    if (candidates.empty()) return true;
    std::unordered_map<std::int64_t, std::string> nodes;
    for (const auto& [key, item] : local) {
        if (base.contains(key)) continue;
        // The node is read from the file system here, for entries the base does not know. An entry
        // gone since the scan yields no info and is passed over.
        auto info = LocalFiles::lookup(sync.localFull(item.path));
        if (info && info->node != 0) nodes.try_emplace(info->node, key);
    }
    if (nodes.empty()) return true;

    for (const std::string& key : candidates) {
        auto at = base.find(key);
        if (at == base.end()) continue;
        const BaseEntry b = at->second;
        auto node = nodes.find(b.localNode);
        if (node == nodes.end()) continue;
        const Item item = local.at(node->second);
        if (item.dir != b.dir || (!item.dir && item.size != b.localSize)) continue;
        if (!phone.contains(key) || phone.contains(normalKey(item.path))) continue;
        // The move needs its target folder on the device, so a parent missing from the device's
        // listing is made first.
        if (auto parent = parentPart(item.path); !parent.empty() && !phone.contains(normalKey(parent))) {
            auto made = sync.link.request(requests::mkdirRequest(sync.phoneFull(parent)));
            if (!made) return false;
            if (!jsonError(made).empty()) continue;
        }
        auto moved =
            sync.link.request(requests::moveRequest(sync.phoneFull(b.phonePath), sync.phoneFull(item.path)));
        if (!moved) return false;
        if (!jsonError(moved).empty()) continue;
        // Only the device's listing and the base change here. The local listing already has the
        // new name, so it stays fit to go back to the cache.
        moveItems(phone, key, item.path);
        moveBase(base, key, item.path, item.path);
        nodes.erase(node);
        sync.event(EventKind::info,
                   "Renamed on " + title + " like here: “" + b.phonePath + "” is now “" + item.path + "”");
    }
    return true;
}

void PairSync::Run::plan() {
    actions = makePlan({.phone = phone,
                        .local = local,
                        .base = base,
                        .allowDeletes = sync.pair.allowDeletes,
                        .phoneFree = phoneFree,
                        .localFree = LocalFiles::freeSpace(sync.pair.localPath),
                        .title = title,
                        .unreadable = unreadable,
                        .badNames = state.badNames});
    // Deletions the plan holds back are counted in the pair's state; list() set the count to 0 at
    // the start of the run.
    if (!actions.deletesAllowed) state.pendingDeletes = actions.heldCount;
    for (const std::string& text : actions.warnings) sync.event(EventKind::warning, text);
}

}  // namespace tw
