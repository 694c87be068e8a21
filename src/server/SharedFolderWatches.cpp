/*
 * Keeps one folder watch per distinct shared folder and reports changes to the tracking together
 * with the computers that share the folder. update() fits the watches to the current computers,
 * pollNetwork() compares scans of network folders, and folderChanged() turns a watch key into its
 * owners. Watch keys tie the maps and sets together. open() must come before update(), and close()
 * before stopAll(), or an update still running could add a watch that nobody stops.
 */
#include "server/SharedFolderWatches.h"

#include <thread>

#include "files/LocalFiles.h"
#include "platform/MonotonicClock.h"
#include "platform/Unicode.h"
#include "server/ListingChanges.h"
#include "server/SharedPaths.h"

namespace tw {
namespace {

// Bounds how long the idle loop takes to notice close().
constexpr auto pollIdleStep = std::chrono::milliseconds(500);

// The path is the folder or lies inside it.
bool within(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    // The next character must be a separator: "/a/bc" starts with "/a/b" but is not inside it. "/"
    // already ends in one.
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

}  // namespace

void SharedFolderWatches::open() {
    std::lock_guard hold(lock);
    isOpen = true;
}

void SharedFolderWatches::close() {
    std::lock_guard hold(lock);
    isOpen = false;
}

bool SharedFolderWatches::closed() const {
    std::lock_guard hold(lock);
    return !isOpen;
}

void SharedFolderWatches::stopAll() {
    std::map<std::string, std::unique_ptr<FolderWatch>> stopped;
    {
        std::lock_guard hold(lock);
        stopped.swap(watches);
        watchOwners.clear();
    }
    // Stopped outside the lock, which folderChanged() takes; with the owners cleared, a late event
    // finds none and is dropped.
    for (auto& [key, watch] : stopped) watch->stop();
}

bool SharedFolderWatches::inFoldedFolder(const std::string& lowered) const {
    for (const std::string& key : foldedKeys)
        if (within(lowered, key)) return true;
    return false;
}

std::string SharedFolderWatches::comparedForm(const std::string& path) const {
    std::string exact = SharedPaths::normal(path);
    std::string lowered = unicode::lowercased(exact);
    std::lock_guard hold(lock);
    // Folded keys are stored lower-cased, so the lowered path is the one tested. With the key
    // "/vol/docs", "/Vol/Docs/A.txt" becomes "/vol/docs/a.txt"; outside such folders the spelling
    // stays.
    return inFoldedFolder(lowered) ? lowered : exact;
}

void SharedFolderWatches::folderChanged(const std::string& key, const std::vector<std::string>& paths,
                                        bool full, bool scan) {
    std::set<std::string> owners;
    bool folded;
    {
        std::lock_guard hold(lock);
        // Only real watch events count here. If a scan's own findings did, the next poll would
        // skip its comparison.
        if (!scan) watchEvents.insert(key);
        auto found = watchOwners.find(key);
        if (found == watchOwners.end()) return;
        // Copied so that the tracking is called without the lock.
        owners = found->second;
        folded = foldedKeys.contains(key);
    }
    std::vector<std::string> forms;
    forms.reserve(paths.size());
    for (const std::string& path : paths)
        forms.push_back(folded ? unicode::lowercased(SharedPaths::normal(path)) : SharedPaths::normal(path));
    tracking.changed(owners, forms, full, scan);
}

void SharedFolderWatches::update(const std::vector<Phone>& phones, const Sink& sink) {
    std::map<std::string, std::set<std::string>> owners;
    std::map<std::string, std::string> folders;
    std::set<std::string> folded;
    for (const Phone& phone : phones) {
        if (!phone.computer) continue;
        for (const SharedFolder& shared : phone.shared) {
            const std::string folder = SharedPaths::normal(shared.path);
            // Letter case only joins two folders where the volume itself ignores
            // it; a folder that is missing now is taken as it is spelled. The
            // check is bounded: a dead share never holds the caller long.
            const bool ignoresCase = LocalFiles::caseSensitivity(folder) == false;
            // An unknown case rule compares unequal to false, so it counts as case-sensitive. On a
            // folding volume "/Vol/Docs" and "/vol/docs" share one key and one watch, with both
            // computers as owners.
            const std::string key = ignoresCase ? unicode::lowercased(folder) : folder;
            if (ignoresCase) folded.insert(key);
            owners[key].insert(phone.id);
            // The watch is made on the real spelling, not on the key; of several spellings the
            // last one wins.
            folders[key] = folder;
        }
    }

    std::vector<std::unique_ptr<FolderWatch>> stale;
    std::vector<std::string> fresh;
    {
        std::lock_guard hold(lock);
        for (auto it = watches.begin(); it != watches.end();) {
            if (owners.contains(it->first)) {
                ++it;
                continue;
            }
            stale.push_back(std::move(it->second));
            it = watches.erase(it);
        }
        for (const auto& [key, ids] : owners)
            if (!watches.contains(key)) fresh.push_back(key);
        // Keys that stay keep their rule, like their watch.
        std::erase_if(foldedKeys, [&](const std::string& key) { return !owners.contains(key); });
        // stopAll() leaves the folded keys alone, so a fresh key may still carry an old rule and
        // is set either way.
        for (const std::string& key : fresh)
            if (folded.contains(key))
                foldedKeys.insert(key);
            else
                foldedKeys.erase(key);
        // Replaced before the new watches exist, so that their first events already find owners.
        watchOwners = std::move(owners);
    }
    for (auto& watch : stale) watch->stop();

    for (const std::string& key : fresh) {
        // Sink and key are captured by copy because the watch outlives this call.
        auto onPaths = [sink, key](const std::vector<std::string>& paths, bool full) {
            sink(key, paths, full);
        };
        auto watch = std::make_unique<FolderWatch>(
            folders[key], [] {}, std::move(onPaths));
        std::unique_lock hold(lock);
        // Checked under the same lock as the insertion: either close() came first and the watch
        // ends here, or it is in the map for a later stopAll().
        if (!isOpen) {
            hold.unlock();
            watch->stop();
            return;
        }
        // Another update may have watched the key meanwhile: that watch stays,
        // and this one is stopped outside the lock its callbacks take.
        if (watches.try_emplace(key, std::move(watch)).second) continue;
        // try_emplace leaves its argument unmoved when the key exists, so the watch is still here
        // to be stopped.
        hold.unlock();
        watch->stop();
    }
}

void SharedFolderWatches::pollNetwork(std::map<std::string, Listing>& snapshots) {
    std::map<std::string, std::string> folders;
    {
        std::lock_guard hold(lock);
        for (const auto& [key, watch] : watches) folders[key] = watch->folder();
    }
    // A folder that is shared again later starts from a new baseline.
    std::erase_if(snapshots, [&](const auto& entry) { return !folders.contains(entry.first); });
    for (const auto& [key, folder] : folders) {
        if (closed()) continue;
        // The mount check first: it is bounded where a dead share may not answer.
        if (!store.isNetwork(folder) || !LocalFiles::isDirectory(folder)) {
            // Without this, a share that comes back would be compared with a scan from before it
            // went away.
            snapshots.erase(key);
            continue;
        }
        Listing scan;
        LocalFiles::scan(folder, "", scan);
        bool watched;
        {
            std::lock_guard hold(lock);
            // Taken after the scan, so events that arrived during it count too.
            watched = watchEvents.erase(key) > 0;
        }
        // Differences are reported only if there is an earlier scan and the watch was silent since
        // the last poll; otherwise this scan just becomes the baseline.
        if (auto before = snapshots.find(key); before != snapshots.end() && !watched) {
            auto paths = listingChanges(folder, before->second, scan);
            if (!paths.empty()) folderChanged(key, paths, false, true);
        }
        snapshots[key] = std::move(scan);
    }
}

void SharedFolderWatches::networkLoop(std::chrono::milliseconds every) {
    std::map<std::string, Listing> snapshots;
    // Zero makes the first poll run at once.
    std::int64_t due = 0;
    while (!closed()) {
        if (monotonicMs() < due) {
            std::this_thread::sleep_for(pollIdleStep);
            continue;
        }
        // Set before the poll, so the interval runs from start to start; a poll longer than
        // `every` is followed directly by the next.
        due = monotonicMs() + every.count();
        pollNetwork(snapshots);
    }
}

}  // namespace tw
