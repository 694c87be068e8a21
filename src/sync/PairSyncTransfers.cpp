#include <fcntl.h>
#include <unistd.h>

#include "link/Requests.h"
#include "sync/Beneath.h"
#include "sync/LocalFiles.h"
#include "sync/MonotonicClock.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

constexpr std::uint64_t reportEveryMs = 250;

}  // namespace

bool unchangedSinceListing(const std::optional<LocalFiles::Info>& now, const Item& listed) {
    if (!now) return false;
    if (listed.dir) return now->dir;
    return now->file && now->size == listed.size && now->time == listed.time;
}

void PairSync::Run::report(bool force) {
    if (!progress.active) return;
    const auto now = static_cast<std::uint64_t>(monotonicMs());
    if (!force && now - lastReport < reportEveryMs) return;
    lastReport = now;
    if (sync.progressSink) sync.progressSink(progress);
}

void PairSync::Run::countBytes(std::int64_t n) {
    progress.bytesDone += n;
    report(false);
}

PairSync::Run::Copy PairSync::Run::download(const Item& item, const std::string& target, const Item* expected,
                                            std::string& partial) {
    return framed(item, [&] { return downloadFile(item, target, expected, partial); });
}

bool PairSync::Run::upload(const Item& item, const std::string& target, std::int64_t& time,
                           std::int64_t& node) {
    return framed(item, [&] { return uploadFile(item, target, time, node); });
}

void PairSync::Run::removeStalePartials(const std::string& folder, const std::string& stem,
                                        const std::string& keep) {
    // Each folder is listed once per run.
    auto [at, added] = partials.try_emplace(folder);
    if (added) at->second = LocalFiles::partialFiles(folder);
    LocalFiles::removeOtherPartials(folder, at->second, stem, keep);
}

PairSync::Run::Copy PairSync::Run::downloadFile(const Item& item, const std::string& target,
                                                const Item* expected, std::string& partial) {
    const std::string& root = sync.pair.localPath;
    auto cannotSave = [&] {
        warnCannotSave(target);
        return Copy::failed;
    };
    // Nothing is written where a link inside the pair folder would lead.
    if (!LocalFiles::beneath(root, target)) return cannotSave();
    const std::string full = sync.localFull(target);
    const std::string folderPath = parentPart(target);
    LocalFiles::makeFolderBeneath(root, folderPath);
    const std::string folder = sync.localFull(folderPath);

    const std::string devicePath = sync.phoneFull(item.path);
    const std::string name = LocalFiles::partialName(devicePath, item.size, item.time);
    partial = folder + "/" + name;
    removeStalePartials(folder, LocalFiles::partialStem(devicePath), name);
    const auto existing = LocalFiles::lookup(partial);
    const std::int64_t have = existing ? existing->size : 0;
    const std::int64_t offset = item.size < have ? 0 : have;
    progress.bytesDone += offset;

    std::string error;
    auto reply = sync.link.download(devicePath, partial, offset, error);
    if (!reply) {
        alive = false;
        return Copy::failed;
    }
    if (!jsonError(reply).empty()) {
        warn("Could not copy “" + item.path + "” from " + title + ": " + error + ".");
        return Copy::failed;
    }
    if (jsonInt(*reply, "size", -1) != item.size || jsonInt(*reply, "m", -1) != item.time) {
        ::unlink(partial.c_str());
        warn("“" + item.path + "” changed on " + title + " while copying. It will be copied again.");
        return Copy::failed;
    }
    LocalFiles::setTime(partial, item.time);

    // The file here is replaced only when it still is what the listing saw.
    const auto now = LocalFiles::lookup(full);
    if (expected ? !unchangedSinceListing(now, *expected) : now.has_value()) return Copy::localChanged;
    if (!LocalFiles::beneath(root, target) || ::rename(partial.c_str(), full.c_str()) != 0) {
        ::unlink(partial.c_str());
        return cannotSave();
    }
    return Copy::done;
}

bool PairSync::Run::placeCopy(const std::string& partial, const std::string& target) {
    if (LocalFiles::beneath(sync.pair.localPath, target) &&
        LocalFiles::renameExclusive(AT_FDCWD, partial, AT_FDCWD, sync.localFull(target)))
        return true;
    ::unlink(partial.c_str());
    warnCannotSave(target);
    return false;
}

void PairSync::Run::warnCannotSave(const std::string& target) {
    warn("Could not save “" + target + "” on this Mac. It will be copied again later.");
}

bool PairSync::Run::uploadFile(const Item& item, const std::string& target, std::int64_t& time,
                               std::int64_t& node) {
    std::string error;
    std::optional<Json> reply;
    if (LocalFiles::beneath(sync.pair.localPath, item.path))
        reply =
            sync.link.upload(sync.phoneFull(target), sync.localFull(item.path), item.size, item.time, error);
    else
        reply = requests::errorReply(requests::code::localRead);
    if (!reply) {
        alive = false;
        return false;
    }
    const std::string code = jsonError(reply);
    if (code.empty()) {
        time = jsonInt(*reply, "m", item.time);
        node = jsonInt(*reply, "i", 0);
        return true;
    }
    if (code == requests::code::localRead)
        warn("“" + item.path + "” can not be read on this Mac. It will be copied later.");
    else if (code == requests::code::noSpace)
        warn("Not enough space on " + title + " for “" + item.path + "”.");
    else
        warn("Could not copy “" + item.path + "” to " + title + ": " + code + ".");
    return false;
}

void PairSync::Run::record(const std::string& key, const Item& phoneItem, const Item& localItem) {
    base.insert_or_assign(
        key, BaseEntry{phoneItem.dir, phoneItem.path, localItem.path, phoneItem.size, phoneItem.time,
                       localItem.size, localItem.time, phoneItem.node, localNode(localItem.path)});
}

std::optional<Json> PairSync::Run::simple(const Json& request) {
    auto reply = sync.link.request(request);
    if (!reply) alive = false;
    return reply;
}

std::int64_t PairSync::Run::localNode(const std::string& relative) const {
    auto info = LocalFiles::lookup(sync.localFull(relative));
    return info ? info->node : 0;
}

}  // namespace tw
