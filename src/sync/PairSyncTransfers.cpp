/*
 * Carries file contents between the pair's folder here and the phone, and keeps the outcome in
 * `base`. A download runs in three steps: `prepareDownload` opens the target's folder and names a
 * partial file, `carry` has the bytes written into it, and `placeDownload` renames it to the
 * target once folder, reply and local file pass their checks. An upload's reply ends in
 * `uploaded`. Throughout, a missing reply means the link is gone and clears `alive`, while an
 * error reply costs only that one file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "link/Requests.h"
#include "link/WireNames.h"
#include "platform/FileHandle.h"
#include "platform/MonotonicClock.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

constexpr std::uint64_t reportEveryMs = 250;

// Looks at the name itself, so a symbolic link is described as a link and not as what it leads to.
// Every failure of the call reads as nothing there.
std::optional<LocalFiles::Info> lookupAt(int folder, const std::string& name) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return LocalFiles::describe(st);
}

// Whether the folder that was `device` and `node` when it was opened still stands at the path.
bool sameFolder(dev_t device, ino_t node, const std::string& path) {
    struct stat now;
    // The path alone is not enough: a folder moved away and replaced by a new one of the same name
    // differs in its node.
    return ::stat(path.c_str(), &now) == 0 && device == now.st_dev && node == now.st_ino;
}

}  // namespace

// A folder matches as long as it is still a folder, since its size and time are not compared. A
// file must match in both: listed with 100 bytes at time 50, it counts as changed at 100 bytes and
// time 51.
bool unchangedSinceListing(const std::optional<LocalFiles::Info>& now, const Item& listed) {
    if (!now) return false;
    if (listed.dir) return now->dir;
    return now->file && now->size == listed.size && now->time == listed.time;
}

void PairSync::Run::report(bool force) {
    if (!progress.active) return;
    const auto now = static_cast<std::uint64_t>(monotonicMs());
    // With the last report at 1000, one at 1200 is dropped and one at 1250 goes out. Nothing is
    // lost by dropping, because `progress` holds running totals. A forced report starts the
    // interval anew too.
    if (!force && now - lastReport < reportEveryMs) return;
    lastReport = now;
    if (sync.progressSink) sync.progressSink(progress);
}

void PairSync::Run::countBytes(std::int64_t n) {
    progress.bytesDone += n;
    report(false);
}

PairSync::Run::Copy PairSync::Run::download(const Item& item, const std::string& target, const Item* expected,
                                            Partial& partial) {
    return framed(item, [&] { return downloadFile(item, target, expected, partial); });
}

bool PairSync::Run::upload(const Item& item, const std::string& target, std::int64_t& time,
                           std::int64_t& node) {
    return framed(item, [&] { return uploadFile(item, target, time, node); });
}

// Clears partial files other than `keep` from the folder. `keep` is spared because its bytes may
// be what the coming download resumes from.
void PairSync::Run::removeStalePartials(const std::string& folder, int fd, const std::string& keep) {
    // Each folder is listed once per run.
    auto [at, added] = partials.try_emplace(folder);
    if (added) at->second = LocalFiles::partialFiles(fd);
    LocalFiles::removeOtherPartials(fd, at->second, keep);
}

bool PairSync::Run::vanished(const std::string& folder) const {
    // The nearest folder on the way that the run knows tells: when it stands,
    // so does everything above it.
    for (std::string path = folder; !path.empty(); path = parentPart(path)) {
        const std::string key = normalKey(path);
        auto listed = local.find(key);
        if ((listed != local.end() && listed->second.dir) || madeFolders.contains(key))
            return !LocalFiles::isDirectory(sync.localFull(path));
    }
    // No folder on the way is known, or the path is the pair's root: nothing shows that something
    // was removed, so the caller may make the folder.
    return false;
}

// Returns a descriptor that the caller owns, or -1. A duplicate stays in `openFolder`, so that
// further files for the same folder skip the walk from the root.
int PairSync::Run::openDownloadFolder(const std::string& folder) {
    if (openFolder.get() >= 0 && openFolderPath == folder) {
        // A duplicate is handed out because the caller closes its own; the kept one must outlive
        // that. If duplicating fails, the folder is opened by its path as if nothing were kept.
        const int fd = ::fcntl(openFolder.get(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) return fd;
    }
    const std::string& root = sync.pair.localPath;
    int fd = LocalFiles::openFolderBeneath(root, folder);
    // A folder renamed or removed here while the run went on is not made again under its old name.
    if (fd < 0 && !vanished(folder) && LocalFiles::makeFolderBeneath(root, folder))
        fd = LocalFiles::openFolderBeneath(root, folder);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0) {
        // Folders that already stood are noted here as well, so `vanished` can tell later when one
        // of them goes away.
        madeFolders.insert(normalKey(folder));
        // If this duplicate fails, the handle holds no valid descriptor and the next call opens
        // the folder by path again.
        openFolder = FileHandle(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        openFolderPath = folder;
        openFolderId = {st.st_dev, st.st_ino};
    } else if (fd >= 0) {
        ::close(fd);
        // A folder whose device and node can not be read is given up, since `placeDownload` could
        // not check later that it still stands at its path.
        fd = -1;
    }
    return fd;
}

PairSync::Run::Copy PairSync::Run::downloadFile(const Item& item, const std::string& target,
                                                const Item* expected, Partial& partial) {
    Fetch fetch;
    // A value here means failure before anything was asked of the phone; empty means the fetch is
    // ready to be carried.
    auto result = prepareDownload(item, target, fetch);
    if (!result) {
        carry(sync.link, std::span(&fetch, 1));
        result = placeDownload(item, target, expected, fetch);
    }
    // Handed over on every outcome, so the caller also holds the partial that was left in place,
    // as after `localChanged`.
    partial = std::move(fetch.partial);
    return *result;
}

// Where to go on reading. For an item of 1000 bytes, a partial of 400 gives 400 and one of 1000
// gives 1000; one of 1200 can not belong to it and gives 0, as does a missing one.
std::int64_t PairSync::Run::resumeOffset(const Item& item, const Partial& partial) {
    const auto existing = lookupAt(partial.fd(), partial.name);
    const std::int64_t have = existing ? existing->size : 0;
    return item.size < have ? 0 : have;
}

std::optional<PairSync::Run::Copy> PairSync::Run::prepareDownload(const Item& item, const std::string& target,
                                                                  Fetch& fetch) {
    // Nothing is written where a link inside the pair folder would lead: the
    // name is a real one, and the folder is opened one real folder at a time.
    if (!isSafeRelativePath(target)) {
        warnCannotSave(target);
        return Copy::failed;
    }
    fetch.folder = parentPart(target);
    const int folder = openDownloadFolder(fetch.folder);
    if (folder < 0) {
        warnCannotSave(target);
        return Copy::failed;
    }
    Partial& partial = fetch.partial;
    partial.folder.emplace(folder);
    // Copied into the fetch because the next `openDownloadFolder` may overwrite it before this
    // file is placed.
    fetch.folderId = openFolderId;
    fetch.devicePath = sync.phoneFull(item.path);
    fetch.size = item.size;
    fetch.time = item.time;
    // Size and time go into the name along with the path, so a file that changed on the phone does
    // not resume from bytes of its earlier state.
    partial.name = LocalFiles::partialName(fetch.devicePath, item.size, item.time);
    removeStalePartials(fetch.folder, folder, partial.name);
    fetch.offset = resumeOffset(item, partial);
    // Bytes already here count as done, as only the rest will be received and counted.
    progress.bytesDone += fetch.offset;
    return std::nullopt;
}

// Posts the read requests first and then collects the replies, which saves a round trip per file.
// If the third of five posts fails, two replies are read and the other three fetches keep an empty
// `reply`, which `placeDownload` takes as a lost link.
void PairSync::Run::carry(PeerLink& link, std::span<Fetch> fetches) {
    // The device answers the reads in order; those after a failure stay without a reply.
    PeerLink::Gathering together(link);
    std::size_t posted = 0;
    for (Fetch& fetch : fetches) {
        fetch.via = &link;
        fetch.reply.reset();
        if (!link.post(requests::readRequest(fetch.devicePath, fetch.offset))) break;
        ++posted;
    }
    for (std::size_t i = 0; i < posted; ++i) {
        Fetch& fetch = fetches[i];
        fetch.reply = link.receiveDownload(fetch.partial.fd(), fetch.partial.name, fetch.offset, fetch.error);
        if (!fetch.reply) break;
        // The file's time is set here, beside the bytes, when it came as listed.
        Partial& partial = fetch.partial;
        // An absent size reads as -1 and so fails the comparison. The node is noted only after the
        // time was set; it stays valid later because a rename within the folder keeps it.
        if (jsonError(fetch.reply).empty() && jsonInt(*fetch.reply, wire::key::size, -1) == fetch.size &&
            jsonInt(*fetch.reply, wire::key::time, -1) == fetch.time &&
            LocalFiles::setTime(partial.fd(), partial.name, fetch.time))
            if (auto info = lookupAt(partial.fd(), partial.name)) partial.node = info->node;
    }
}

// The order of the checks matters: the folder comes first, then the link, the phone's error, the
// phone's size and time, and last the local file. Only then is the partial renamed.
PairSync::Run::Copy PairSync::Run::placeDownload(const Item& item, const std::string& target,
                                                 const Item* expected, Fetch& fetch) {
    auto cannotSave = [&] {
        warnCannotSave(target);
        return Copy::failed;
    };
    const Partial& partial = fetch.partial;
    const int folder = partial.fd();
    const auto& reply = fetch.reply;
    // The folder was renamed or removed meanwhile: what came is dropped rather
    // than left behind where no later run looks for it.
    if (!sameFolder(fetch.folderId.device, fetch.folderId.node, sync.localFull(fetch.folder))) {
        partial.remove();
        // This branch returns before the check below, so a lost link must be noted here too.
        if (!reply) alive = false;
        return cannotSave();
    }
    // The partial is not removed here: what arrived before the link broke can be resumed from.
    if (!reply) {
        alive = false;
        return Copy::failed;
    }
    if (!jsonError(reply).empty()) {
        warn("Could not copy “" + item.path + "” from " + title + ": " + fetch.error + ".");
        return Copy::failed;
    }
    if (jsonInt(*reply, wire::key::size, -1) != item.size ||
        jsonInt(*reply, wire::key::time, -1) != item.time) {
        // These bytes belong to another state of the file than the one listed, so they are no use
        // for resuming.
        partial.remove();
        warn("“" + item.path + "” changed on " + title + " while copying. It will be copied again.");
        return Copy::failed;
    }

    // The file here is replaced only when it still is what the listing saw.
    const std::string name = lastPart(target);
    const auto now = lookupAt(folder, name);
    // With `expected` null, any entry at the name counts as a change. The partial is left for the
    // caller, which can still place it under another name with `placeCopy`.
    if (expected ? !unchangedSinceListing(now, *expected) : now.has_value()) return Copy::localChanged;
    // Where nothing stood, nothing made there meanwhile is replaced either.
    const bool placed = expected ? ::renameat(folder, partial.name.c_str(), folder, name.c_str()) == 0
                                 : renameNoReplace(folder, partial.name.c_str(), folder, name.c_str());
    if (!placed) {
        // Something took the name between the look above and the rename. `errno` is read before
        // `remove` and the warning, which could overwrite it.
        if (!expected && errno == EEXIST) return Copy::localChanged;
        partial.remove();
        return cannotSave();
    }
    return Copy::done;
}

// Places a finished partial at a path of its own, without replacing a file there. A target outside
// the pair's folder and a failed rename end alike: the partial is removed and the user warned.
bool PairSync::Run::placeCopy(const Partial& partial, const std::string& target) {
    if (LocalFiles::beneath(sync.pair.localPath, target) &&
        LocalFiles::renameExclusive(partial.fd(), partial.name, AT_FDCWD, sync.localFull(target)))
        return true;
    partial.remove();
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
    // A file refused here gets an error reply made locally, so it takes the same way as a refusal
    // by the phone and leaves `alive` untouched.
    return uploaded(item, reply, time, node);
}

// Reads the reply of an upload, whichever link carried it. `time` and `node` are set only on
// success.
bool PairSync::Run::uploaded(const Item& item, const std::optional<Json>& reply, std::int64_t& time,
                             std::int64_t& node) {
    if (!reply) {
        alive = false;
        return false;
    }
    const std::string code = jsonError(reply);
    if (code.empty()) {
        // A reply without a time is taken to have kept the one sent; a node of 0 means unknown.
        time = jsonInt(*reply, wire::key::time, item.time);
        node = jsonInt(*reply, wire::key::node, 0);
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

// Stores both sides as they now agree. Size and time are kept per side, so the next run can
// compare each with its own listing. A `localFileNode` of 0 makes the node be looked up by path.
void PairSync::Run::record(const std::string& key, const Item& phoneItem, const Item& localItem,
                           std::int64_t localFileNode) {
    std::int64_t node = localFileNode != 0 ? localFileNode : localNode(localItem.path);
    // Gone since it was listed, renamed meanwhile perhaps: the node known so far lets the next run follow it.
    if (auto known = base.find(key);
        node == 0 && known != base.end() && known->second.localPath == localItem.path)
        node = known->second.localNode;
    base.insert_or_assign(
        key, BaseEntry{phoneItem.dir, phoneItem.path, localItem.path, phoneItem.size, phoneItem.time,
                       localItem.size, localItem.time, phoneItem.node, node});
}

// An error reply is returned for the caller to judge; only a missing one ends the run's link.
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
