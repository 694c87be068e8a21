#include "sync/PairSync.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "link/Requests.h"
#include "sync/LocalFiles.h"

namespace tw {

PairSync::PairSync(PeerLink& link, Store& store, Phone phone, Pair pair)
    : link(link), store(store), phone(std::move(phone)), pair(std::move(pair)) {}

bool PairSync::run(PairState& state, Listing& localCache, bool rescan, bool& touchedLocal) {
    touchedLocal = false;
    if (!LocalFiles::isDirectory(pair.localPath)) {
        state.text = "Folder on this computer not found";
        if (sink) {
            SyncEvent event;
            event.phoneId = phone.id;
            event.pairId = pair.id;
            event.kind = EventKind::error;
            event.icon = EventIcon::warning;
            event.text = "Folder on this computer not found: " + pair.localPath + ". Nothing is deleted on " +
                         (phone.computer ? phoneTitle(phone) : "the iPhone") + ".";
            sink(event);
        }
        return true;
    }
    auto reply = link.request(requests::treeRequest(pair.phonePath));
    if (!reply) return false;
    if (!jsonError(reply).empty()) {
        state.text = "Folder on the device not found";
        return true;
    }
    if (rescan) {
        localCache.clear();
        LocalFiles::scan(pair.localPath, "", localCache);
    }
    Listing device;
    for (const auto& item : requests::readTree(*reply).items)
        device[normalKey(item.p)] = Item{item.p, item.d, item.s, item.m, item.i, item.b};
    const auto phoneFull = [&](const std::string& p) { return pair.phonePath + "/" + p; };

    // Folders first, parents before children (the listings' keys sort that way).
    std::vector<std::string> folders;
    for (const auto& [key, item] : localCache)
        if (item.dir && !device.contains(key)) folders.push_back(item.path);
    std::sort(folders.begin(), folders.end());
    for (const std::string& folder : folders)
        if (!link.request(requests::mkdirRequest(phoneFull(folder)))) return false;
    for (const auto& [key, item] : device)
        if (item.dir && !localCache.contains(key) &&
            LocalFiles::makeFolder(LocalFiles::join(pair.localPath, item.path)))
            touchedLocal = true;

    std::vector<const Item*> uploads, downloads;
    PairProgress progress{phone.id, pair.id, true, 0, 0, 0, 0, ""};
    for (const auto& [key, item] : localCache)
        if (!item.dir && !device.contains(key)) {
            uploads.push_back(&item);
            progress.bytesTotal += item.size;
        }
    for (const auto& [key, item] : device)
        if (!item.dir && !localCache.contains(key)) {
            downloads.push_back(&item);
            progress.bytesTotal += item.size;
        }
    progress.filesTotal = static_cast<std::int64_t>(uploads.size() + downloads.size());
    if (progress.filesTotal == 0) {
        state.text = "Synced at " + timeText(std::chrono::system_clock::now());
        return true;
    }
    if (!link.request(requests::planRequest(progress.filesTotal, progress.bytesTotal))) return false;
    const auto report = [&] {
        if (progressSink) progressSink(progress);
    };
    report();
    link.onBytes = [&](std::int64_t n) { progress.bytesDone += n; };
    bool alive = true;
    for (const Item* item : uploads) {
        if (!alive) break;
        std::string error;
        alive = link.upload(phoneFull(item->path), LocalFiles::join(pair.localPath, item->path), item->size,
                            item->time, error)
                    .has_value();
        ++progress.filesDone;
        report();
    }
    for (const Item* item : downloads) {
        if (!alive) break;
        const std::string target = LocalFiles::join(pair.localPath, item->path);
        LocalFiles::makeFolder(LocalFiles::join(pair.localPath, parentPart(item->path)));
        const std::string partial = LocalFiles::join(pair.localPath, parentPart(item->path)) + "/" +
                                    LocalFiles::partialName(phoneFull(item->path), item->size, item->time);
        std::string error;
        auto read = link.download(phoneFull(item->path), partial, 0, error);
        alive = read.has_value();
        if (alive && jsonError(read).empty() && std::rename(partial.c_str(), target.c_str()) == 0) {
            LocalFiles::setTime(target, item->time);
            touchedLocal = true;
        }
        ++progress.filesDone;
        report();
    }
    link.onBytes = nullptr;
    progress.active = false;
    report();
    state.text = alive ? "Synced at " + timeText(std::chrono::system_clock::now()) : "Connection lost";
    return alive;
}

}  // namespace tw
