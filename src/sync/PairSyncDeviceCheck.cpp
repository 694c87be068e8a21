#include "link/Requests.h"
#include "link/WireNames.h"
#include "sync/PairListing.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

// Beyond the end of any real file, and exact in every JSON reader: a "read"
// from here answers with the file's size and time and sends no data.
constexpr std::int64_t pastEveryEnd = std::int64_t{1} << 53;

}  // namespace

std::optional<Item> PairSync::Run::changedOnDevice(const std::string& key, const Item& listed) {
    return listed.dir ? folderChangedOnDevice(key, listed) : fileChangedOnDevice(listed);
}

std::optional<Item> PairSync::Run::fileChangedOnDevice(const Item& listed) {
    auto now = deviceFileNow(listed.path);
    if (!now || (now->size == listed.size && now->time == listed.time)) return std::nullopt;
    Item changed = listed;
    changed.size = now->size;
    changed.time = now->time;
    return changed;
}

std::optional<Item> PairSync::Run::deviceFileNow(const std::string& path) {
    bool died = false;
    auto now = deviceFileOver(sync.link, path, sync.phoneFull(path), died);
    if (died) alive = false;
    return now;
}

std::optional<Item> PairSync::Run::deviceFileOver(PeerLink& link, const std::string& path,
                                                  const std::string& full, bool& died) {
    auto reply = link.request(lookRequest(full));
    died = !reply;
    return reply ? lookAnswer(link, *reply, path, died) : std::nullopt;
}

Json PairSync::Run::lookRequest(const std::string& full) {
    return requests::readRequest(full, pastEveryEnd);
}

std::optional<Item> PairSync::Run::lookAnswer(PeerLink& link, const Json& reply, const std::string& path,
                                              bool& died) {
    if (!jsonError(&reply).empty()) return std::nullopt;
    // The end follows, after the bytes of a file that grew meanwhile.
    for (;;) {
        auto message = link.receiveMessage();
        if (message && message->kind == static_cast<std::uint8_t>(PeerLink::Kind::end)) break;
        if (!message || message->kind != static_cast<std::uint8_t>(PeerLink::Kind::data)) {
            link.close();
            died = true;
            return std::nullopt;
        }
    }
    return Item{.path = path,
                .size = jsonInt(reply, wire::key::size, -1),
                .time = jsonInt(reply, wire::key::time, -1)};
}

std::optional<Item> PairSync::Run::folderChangedOnDevice(const std::string& key, const Item& listed) {
    const std::string folder = sync.phoneFull(listed.path);
    auto reply = simple(requests::treeRequest(folder));
    if (!reply || !jsonError(reply).empty()) return std::nullopt;
    // Read by the listing's own rules, so that only what the listing could have shown counts.
    const DeviceListing now = deviceListing(requests::readTree(*reply).items, caseSensitive, folder);
    const std::string prefix = key + "/";
    for (const auto& [below, item] : now.items) {
        auto seen = phone.find(prefix + below);
        if (seen == phone.end() || seen->second.dir != item.dir || item.busy ||
            (!item.dir && (seen->second.size != item.size || seen->second.time != item.time)))
            return listed;
    }
    return std::nullopt;
}

}  // namespace tw
