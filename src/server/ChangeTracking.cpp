#include <algorithm>
#include <chrono>
#include <thread>

#include "files/LocalFiles.h"
#include "files/NetworkVolume.h"
#include "platform/Unicode.h"
#include "server/ListingChanges.h"
#include "server/PeerServer.h"
#include "sync/MonotonicClock.h"

namespace tw {
namespace {

constexpr auto pollIdleStep = std::chrono::milliseconds(500);

// The path is the folder or lies inside it.
bool within(std::string_view path, std::string_view folder) {
    if (!path.starts_with(folder)) return false;
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

}  // namespace

bool PeerServer::inFoldedFolder(const std::string& lowered) const {
    for (const std::string& key : foldedKeys)
        if (within(lowered, key)) return true;
    return false;
}

void PeerServer::touch(const std::string& id, const std::string& path) {
    const std::string exact = normal(path);
    const std::string lowered = unicode::lowercased(exact);
    std::lock_guard hold(lock);
    std::string_view p = inFoldedFolder(lowered) ? lowered : exact;
    touched[id].emplace(p);
    auto& dirs = touchedDirs[id];
    while (p != "/" && !p.empty()) {
        p = parentOf(p);
        if (!p.empty()) dirs.emplace(p);
    }
}

bool PeerServer::isTouched(const std::string& id, const std::string& p) const {
    auto paths = touched.find(id);
    if (paths == touched.end()) return false;
    if (paths->second.contains(p)) return true;
    if (auto dirs = touchedDirs.find(id); dirs != touchedDirs.end() && dirs->second.contains(p)) return true;
    for (std::string_view up = p; up != "/" && !up.empty();) {
        up = parentOf(up);
        if (!up.empty() && paths->second.contains(std::string(up))) return true;
    }
    return false;
}

void PeerServer::folderChanged(const std::string& key, const std::vector<std::string>& paths, bool full,
                               bool scan) {
    const std::int64_t now = monotonicMs();
    bool marked = false;
    {
        std::lock_guard hold(lock);
        if (!scan) watchEvents.insert(key);
        auto owners = watchOwners.find(key);
        if (owners == watchOwners.end()) return;
        const bool folded = foldedKeys.contains(key);
        std::vector<std::string> forms;
        forms.reserve(paths.size());
        for (const std::string& path : paths)
            forms.push_back(folded ? unicode::lowercased(normal(path)) : normal(path));

        for (const std::string& id : owners->second) {
            auto active = activeSessions.find(id);
            auto ended = lastSession.find(id);
            const bool guarded =
                (active != activeSessions.end() && active->second > 0) ||
                (ended != lastSession.end() &&
                 std::max<std::int64_t>(now - ended->second, 0) < timings.echoWindow.count());
            const bool echo =
                forms.empty() || std::all_of(forms.begin(), forms.end(),
                                             [&](const std::string& p) { return isTouched(id, p); });
            bool mark;
            if (guarded) {
                // Lost events during a session may well be its own writes.
                mark = !echo && !(full && !scan);
            } else {
                touched.erase(id);
                touchedDirs.erase(id);
                // A poll that found only echoes owes no notice.
                mark = !scan || !echo;
            }
            if (mark) {
                dirtyPeers[id] = now;
                marked = true;
            }
        }
    }
    if (marked) wakeNotifier();
}

void PeerServer::wakeNotifier() {
    {
        std::lock_guard hold(notifyMutex);
        notifyFlag = true;
    }
    notifyWake.notify_all();
}

void PeerServer::updateWatches() {
    std::map<std::string, std::set<std::string>> owners;
    std::map<std::string, std::string> folders;
    std::set<std::string> folded;
    for (const Phone& phone : store.phones()) {
        if (!phone.computer) continue;
        for (const SharedFolder& shared : phone.shared) {
            const std::string folder = normal(shared.path);
            // Letter case only joins two folders where the volume itself ignores
            // it; a folder that is missing now is taken as it is spelled. The
            // check is bounded: a dead share never holds the caller long.
            const bool ignoresCase = LocalFiles::caseSensitivity(folder) == false;
            const std::string key = ignoresCase ? unicode::lowercased(folder) : folder;
            if (ignoresCase) folded.insert(key);
            owners[key].insert(phone.id);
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
        for (const std::string& key : fresh)
            if (folded.contains(key))
                foldedKeys.insert(key);
            else
                foldedKeys.erase(key);
        watchOwners = std::move(owners);
    }
    for (auto& watch : stale) watch->stop();

    for (const std::string& key : fresh) {
        auto onPaths = [weak = weak_from_this(), key](const std::vector<std::string>& paths, bool full) {
            if (auto server = weak.lock()) server->folderChanged(key, paths, full, false);
        };
        auto watch = std::make_unique<FolderWatch>(
            folders[key], [] {}, std::move(onPaths));
        std::unique_lock hold(lock);
        if (stopFlag) {
            hold.unlock();
            watch->stop();
            return;
        }
        // Another update may have watched the key meanwhile: that watch stays,
        // and this one is stopped outside the lock its callbacks take.
        if (watches.try_emplace(key, std::move(watch)).second) continue;
        hold.unlock();
        watch->stop();
    }
}

void PeerServer::pollNetwork(std::map<std::string, Listing>& snapshots) {
    std::map<std::string, std::string> folders;
    {
        std::lock_guard hold(lock);
        for (const auto& [key, watch] : watches) folders[key] = watch->folder();
    }
    std::erase_if(snapshots, [&](const auto& entry) { return !folders.contains(entry.first); });
    for (const auto& [key, folder] : folders) {
        if (stopping()) continue;
        // The mount check first: it is bounded where a dead share may not answer.
        if (!store.networkVolume().isNetwork(folder) || !LocalFiles::isDirectory(folder)) {
            snapshots.erase(key);
            continue;
        }
        Listing scan;
        LocalFiles::scan(folder, "", scan);
        bool watched;
        {
            std::lock_guard hold(lock);
            watched = watchEvents.erase(key) > 0;
        }
        if (auto before = snapshots.find(key); before != snapshots.end() && !watched) {
            auto paths = listingChanges(folder, before->second, scan);
            if (!paths.empty()) folderChanged(key, paths, false, true);
        }
        snapshots[key] = std::move(scan);
    }
}

void PeerServer::networkLoop() {
    std::map<std::string, Listing> snapshots;
    std::int64_t due = 0;
    while (!stopping()) {
        if (monotonicMs() < due) {
            std::this_thread::sleep_for(pollIdleStep);
            continue;
        }
        due = monotonicMs() + timings.networkPoll.count();
        pollNetwork(snapshots);
    }
}

}  // namespace tw
