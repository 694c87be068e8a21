/*
 * Carries the plan out and keeps the base in step with what was really done. execute announces the
 * copies and runs the actions kind by kind, through perform or over sessions; finish saves the
 * base and writes the state text. Before an upload or a deletion on the device its file is looked
 * at again: a change turns the upload into a conflict and drops the deletion. Work that fails or
 * is held leaves its old base entry, so the next comparison finds it again. `alive` is the shared
 * sign that the link still answers.
 */
#include <array>
#include <chrono>
#include <ctime>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/NetworkVolume.h"
#include "files/PathRules.h"
#include "link/Requests.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

using Kind = PairPlan::Kind;

// Folders come before the files that go into them, and deletions after the copies. A kind missing
// from this list would never be carried out.
constexpr std::array<Kind, 9> executionOrder = {Kind::mkdirPhone,  Kind::mkdirLocal, Kind::upload,
                                                Kind::download,    Kind::conflict,   Kind::deletePhone,
                                                Kind::deleteLocal, Kind::forget,     Kind::record};

std::optional<Item> find(const Listing& listing, const std::string& key) {
    auto it = listing.find(key);
    if (it == listing.end()) return std::nullopt;
    return it->second;
}

// Conflict copies carry the moment they were made; no ":" so that the name
// is usable on every side.
std::string labelTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H.%M", &local);
    return std::string(text, n);
}

// Both sides changed since the last sync.
bool bothChanged(const BaseEntry* b, const Item& d, const Item& l) {
    return b && differs(d, *b, true) && differs(l, *b, false);
}

}  // namespace

// Returns false before any action when the device does not answer the announcement; finish, and
// with it the saving of the base, is then left out.
bool PairSync::Run::execute() {
    std::int64_t files = 0, bytes = 0;
    for (const auto& action : actions.actions) {
        // Only copies are counted: the rest cost no look-up.
        if (action.kind != Kind::upload && action.kind != Kind::download && action.kind != Kind::conflict)
            continue;
        const auto d = find(phone, action.key);
        const auto l = find(local, action.key);
        if (action.kind == Kind::upload && actions.canUpload) {
            files += 1;
            bytes += l ? l->size : 0;
        } else if (action.kind == Kind::download && actions.canDownload) {
            files += 1;
            bytes += d ? d->size : 0;
        } else if (action.kind == Kind::conflict && actions.canUpload && actions.canDownload) {
            // One copy goes each way: 3 MB here and 5 MB there count as 2 files and 8 MB.
            files += 2;
            bytes += (l ? l->size : 0) + (d ? d->size : 0);
        }
    }
    bool announced = false;
    if (files >= 1) {
        if (!sync.link.request(requests::planRequest(files, bytes))) return false;
        announced = true;
    }
    progress = PairProgress{sync.phone.id, sync.pair.id, announced, 0, files, 0, bytes, ""};
    lastReport = 0;
    if (progress.active) {
        report(true);
        sync.link.onBytes = [this](std::int64_t n) { countBytes(n); };
    }

    alive = true;
    failedActions = 0;
    for (Kind kind : executionOrder) {
        if (kind == Kind::download && downloadOverSessions()) continue;
        if (kind == Kind::upload && uploadOverSessions()) continue;
        for (const auto& action : actions.actions) {
            // Once the link is gone the remaining actions are passed over, but finish still runs
            // and saves what was done.
            if (!going()) break;
            if (action.kind == kind) perform(action);
        }
    }
    return finish();
}

// Works on copies of both entries. A copy or deletion whose entry is absent, or which the plan
// does not permit, returns without touching the base, so the next run judges the key again.
void PairSync::Run::perform(const PairPlan::Action& action) {
    const std::string& key = action.key;
    const auto phoneItem = find(phone, key);
    const auto localItem = find(local, key);
    const Item* d = phoneItem ? &*phoneItem : nullptr;
    const Item* l = localItem ? &*localItem : nullptr;
    // Only copies look at the base here; recording searches it itself.
    auto inBase = [&]() -> std::optional<BaseEntry> {
        auto bi = base.find(key);
        return bi != base.end() ? std::optional(bi->second) : std::nullopt;
    };

    switch (action.kind) {
        case Kind::mkdirPhone: {
            if (!l) return;
            auto reply = simple(requests::mkdirRequest(sync.phoneFull(l->path)));
            if (!reply) return;
            if (std::string code = jsonError(reply); !code.empty()) {
                warn("Could not create folder “" + l->path + "” on " + title + ": " + code);
                return;
            }
            Item made = *l;
            made.node = requests::readNode(*reply);
            record(key, made, *l);
            return;
        }
        case Kind::mkdirLocal: {
            if (!d) return;
            if (!LocalFiles::makeFolderBeneath(sync.pair.localPath, d->path)) {
                warn("Could not create folder “" + d->path + "” on this Mac.");
                return;
            }
            madeFolders.insert(key);
            record(key, *d, *d);
            touchedLocal = true;
            return;
        }
        case Kind::upload:
            if (actions.canUpload && l) {
                const auto known = inBase();
                uploadAction(key, *l, d, known ? &*known : nullptr);
            }
            return;
        case Kind::download:
            if (actions.canDownload && d) {
                const auto known = inBase();
                downloadAction(key, *d, l, known ? known->localPath : d->path);
            }
            return;
        case Kind::conflict:
            if (actions.canUpload && actions.canDownload && d && l) conflict(key, *d, *l, nullptr);
            return;
        case Kind::deletePhone:
            if (actions.deletesAllowed && d) deletePhone(key, *d);
            return;
        case Kind::deleteLocal:
            if (actions.deletesAllowed && l) deleteLocal(key, *l);
            return;
        case Kind::forget:
            base.erase(key);
            return;
        case Kind::record:
            // The plan records files of equal size and near times, but when both changed since the
            // base that is no proof of equal contents: 100 bytes turned into 120 on both sides one
            // second apart may be two edits. Those are compared; folders and files new on both
            // sides are recorded as they are.
            if (const auto known = inBase();
                d && l && !d->dir && bothChanged(known ? &*known : nullptr, *d, *l)) {
                // Without room for the comparison, or for both versions, the next run looks again.
                if (actions.canUpload && actions.canDownload) recordIfSame(key, *d, *l);
                return;
            }
            if (d && l) record(key, *d, *l);
            return;
    }
}

void PairSync::Run::uploadAction(const std::string& key, const Item& item, const Item* listed,
                                 const BaseEntry* b) {
    // The name the device is known to use wins over the local one, so that the upload replaces
    // that file and does not add a second under another spelling.
    const std::string target = b ? b->phonePath : item.path;
    // The device's file is replaced only when it still is what the listing
    // saw; where the listing had none, only while there still is none.
    auto now = listed ? changedOnDevice(key, *listed) : deviceFileNow(target);
    // Has to come before the test of `now`: a lost link also gives an empty result, which would
    // read as nothing having changed.
    if (!alive) return;
    if (now) {
        // Its copy here needs space too; without it the next run holds the conflict.
        if (actions.canDownload) lateConflict(key, *now, item, now->size, nullptr);
        return;
    }
    std::int64_t time = 0, node = 0;
    if (!upload(item, target, time, node)) {
        ++failedActions;
        return;
    }
    recordUpload(key, item, target, time, node);
}

// The device's time and node come from the upload and not from the local file, so that the next
// device listing can match the base entry.
void PairSync::Run::recordUpload(const std::string& key, const Item& item, const std::string& target,
                                 std::int64_t time, std::int64_t node) {
    record(key,
           Item{.path = target,
                .dir = item.dir,
                .busy = item.busy,
                .size = item.size,
                .time = time,
                .node = node},
           item);
    sync.event(EventKind::info, "Copied to " + title + ": " + item.path, EventIcon::toPhone);
}

void PairSync::Run::downloadAction(const std::string& key, const Item& item, const Item* listed,
                                   std::string target) {
    Partial partial;
    const Copy copy = download(item, target, listed, partial);
    settleDownload(key, item, target, copy, partial);
}

void PairSync::Run::settleDownload(const std::string& key, const Item& item, const std::string& target,
                                   Copy copy, Partial& partial) {
    switch (copy) {
        case Copy::done:
            record(
                key, item,
                Item{
                    .path = target, .dir = item.dir, .busy = item.busy, .size = item.size, .time = item.time},
                partial.node);
            touchedLocal = true;
            sync.event(EventKind::info, "Copied from " + title + ": " + item.path, EventIcon::fromPhone);
            return;
        case Copy::failed:
            ++failedActions;
            return;
        case Copy::localChanged:
            break;
    }
    // Changed here since it was listed: both versions stay, as in a conflict.
    auto now = LocalFiles::lookup(sync.localFull(target));
    // What stood in the way is gone or is no file now, so there is no second version to keep. The
    // fetched bytes are dropped and the next run judges the key anew.
    if (!now || !now->file) {
        partial.remove();
        warnCannotSave(target);
        ++failedActions;
        return;
    }
    const Item here{.path = target, .size = now->size, .time = now->time};
    // The fetched bytes go along, so the conflict places them without a second download; the
    // upload of the version here is what the totals still lack.
    lateConflict(key, item, here, here.size, &partial);
}

void PairSync::Run::recordIfSame(const std::string& key, const Item& d, const Item& l) {
    // Its bytes come here to be compared: one more file to copy.
    progress.filesTotal += 1;
    progress.bytesTotal += d.size;
    Partial partial;
    // Nothing is expected at the name, so the file here is never replaced.
    const Copy copy = download(d, l.path, nullptr, partial);
    // localChanged is the expected answer, since the name is taken here. With equal contents the
    // fetched bytes can go and just the entry is renewed; a name found free instead gives done and
    // is settled as a plain download.
    if (copy == Copy::localChanged &&
        LocalFiles::sameContents(partial.fd(), partial.name, lastPart(l.path))) {
        partial.remove();
        record(key, d, l);
        return;
    }
    // Two versions after all: both stay.
    settleDownload(key, d, l.path, copy, partial);
}

void PairSync::Run::lateConflict(const std::string& key, const Item& d, const Item& l,
                                 std::int64_t extraBytes, const Partial* partial) {
    progress.filesTotal += 1;
    progress.bytesTotal += extraBytes;
    conflict(key, d, l, partial);
}

void PairSync::Run::deletePhone(const std::string& key, const Item& listed) {
    const std::string& path = listed.path;
    // Changed on the device since it was listed: that version stays, and the next run brings it here.
    if (changedOnDevice(key, listed)) {
        warn("“" + path + "” was changed on " + title +
             " after it was deleted here. It is kept and will be copied here again.");
        ++failedActions;
        return;
    }
    if (!alive) return;
    auto reply = simple(requests::deleteRequest(sync.phoneFull(path)));
    if (!reply) return;
    const std::string code = jsonError(reply);
    // Already gone is as good as deleted: the base still has to forget it.
    if (!code.empty() && code != requests::code::notFound) {
        warn("Could not delete “" + path + "” on " + title + ": " + code);
        ++failedActions;
        return;
    }
    forgetTree(base, key);
    std::string prefix;
    if (!sync.phone.computer)
        prefix = "Moved to Recently Deleted on the iPhone";
    else if (requests::readNetworkBin(*reply))
        prefix = "Moved to .Twinshelf Trash on the network drive of " + title;
    else
        prefix = "Moved to the " + std::string(sync.phone.model == "Mac" ? "Trash" : "Recycle Bin") + " on " +
                 title;
    sync.event(EventKind::info, prefix + ": " + path, EventIcon::deleted);
}

void PairSync::Run::deleteLocal(const std::string& key, const Item& listed) {
    const std::string path = listed.path;
    const std::string full = sync.localFull(path);
    // Changed since it was listed: it stays, and the next run sees the change.
    if (auto now = LocalFiles::lookup(full); now && !unchangedSinceListing(now, listed)) return;
    const std::string trashName = sync.network ? ".Twinshelf Trash on the network drive" : "the Trash";
    const bool moved = LocalFiles::beneath(sync.pair.localPath, path) &&
                       (sync.network ? NetworkVolume::toTrash(sync.pair.localPath, full).has_value()
                                     : LocalFiles::toTrash(full));
    if (!moved) {
        warn("Could not move “" + path + "” to " + trashName + ".");
        ++failedActions;
        return;
    }
    // One action covers a folder with its contents, so the entries below it have to leave the base
    // too.
    forgetTree(base, key);
    touchedLocal = true;
    sync.event(EventKind::info, "Moved to " + trashName + ": " + path, EventIcon::deleted);
}

// Moves the device's version to a new name there, brings that copy here and then uploads the
// version here under the old name. The move comes first because the upload would otherwise replace
// the device's version. `partial`, when given, already holds the device's bytes.
void PairSync::Run::conflict(const std::string& key, const Item& d, const Item& l, const Partial* partial) {
    const std::string name = lastPart(d.path);
    // “a.tar.gz” splits into “a.tar” and “.gz”; “.profile” has its dot at 0 and is kept whole, so
    // the label goes to its end.
    const auto dot = name.rfind('.');
    const bool split = dot != std::string::npos && dot > 0;
    const std::string stem = split ? name.substr(0, dot) : name;
    const std::string extension = split ? name.substr(dot) : "";
    const std::string label = " (from " + fileSafeName(phoneTitle(sync.phone)) + " " + labelTime() + ")";
    const std::string parent = parentPart(d.path);

    std::string candidate;
    // The label is exact to the minute, so a second conflict can meet a taken name and gets “ 2”
    // before the extension. A name counts as free when neither side nor the base has its key.
    for (int n = 1; n <= 99; ++n) {
        const std::string copyName = stem + label + (n >= 2 ? " " + std::to_string(n) : "") + extension;
        candidate = parent.empty() ? copyName : parent + "/" + copyName;
        const std::string k = normalKey(candidate);
        if (!phone.contains(k) && !local.contains(k) && !base.contains(k)) break;
    }

    auto moved = simple(requests::moveRequest(sync.phoneFull(d.path), sync.phoneFull(candidate)));
    if (!moved) return;
    // Neither version has been touched at this point and the base entry stays, so the conflict
    // comes up again.
    if (std::string code = jsonError(moved); !code.empty()) {
        warn("Could not keep both versions of “" + d.path + "”: " + code);
        ++failedActions;
        return;
    }
    const Item copy{.path = candidate,
                    .dir = d.dir,
                    .busy = d.busy,
                    .size = d.size,
                    .time = d.time,
                    .node = requests::readNode(*moved, d.node)};
    bool copied;
    if (partial) {
        copied = placeCopy(*partial, candidate);
    } else {
        Partial unused;
        const Copy result = download(copy, candidate, nullptr, unused);
        if (result == Copy::localChanged) {
            // Something took the new name here meanwhile: it is not replaced.
            unused.remove();
            warnCannotSave(candidate);
        }
        copied = result == Copy::done;
    }
    // Without the copy here no entry is made: the next run finds the new name on the device alone
    // and downloads it.
    if (copied) {
        touchedLocal = true;
        record(normalKey(candidate), copy,
               Item{.path = candidate, .dir = d.dir, .busy = d.busy, .size = d.size, .time = d.time});
    }
    bool uploaded = false;
    if (alive) {
        // The device may have saved the file anew while its version moved aside
        // and came here: that one is not replaced; the next run meets it as new on both sides.
        const bool madeAgain = deviceFileNow(d.path).has_value();
        std::int64_t time = 0, node = 0;
        // `alive` is asked again because the look-up just made also comes back empty when the link
        // is lost.
        if (!madeAgain && alive) uploaded = upload(l, d.path, time, node);
        if (uploaded)
            record(
                key,
                Item{
                    .path = d.path, .dir = l.dir, .busy = l.busy, .size = l.size, .time = time, .node = node},
                l);
    }
    // The old entry describes a version that no longer stands on the device under this name.
    // Without it the next run takes the file here as new.
    if (!uploaded) base.erase(key);
    warn("“" + d.path + "” was changed on both sides. Both versions are kept: the version from " + title +
         " is now “" + lastPart(candidate) + "”.");
}

// Turns an interruption into a lost link: with the link closed and `alive` cleared, the later
// checks stop as well.
bool PairSync::Run::going() {
    if (alive && sync.link.interrupted()) {
        sync.link.close();
        alive = false;
    }
    return alive;
}

bool PairSync::Run::finish() {
    // The permission is used up by a run that was free to delete; while deletions are held it
    // stays.
    if (actions.deletesAllowed && sync.pair.allowDeletes != 0) sync.store.setAllowDeletes(sync.pair.id, 0);
    std::vector<std::pair<std::string, BaseEntry>> noted;
    for (const auto& [key, entry] : base) {
        // Entries still without a local node get one. They are collected first and written after
        // the loop, so the base does not change while it is walked.
        if (entry.localNode != 0) continue;
        noted.emplace_back(key, entry);
        noted.back().second.localNode = localNode(entry.localPath);
    }
    for (const auto& [key, entry] : noted) base.insert_or_assign(key, entry);
    // Also done after a lost link, so that finished copies are not taken for new files next time.
    sync.store.saveBase(sync.pair.id, base);

    if (alive) {
        const auto now = std::chrono::system_clock::now();
        state.lastSync = now;
        if (actions.heldCount > 0)
            state.text = std::to_string(actions.heldCount) + " deletions wait for confirmation";
        else if (failedActions > 0 || !actions.canUpload || !actions.canDownload || !state.badNames.empty())
            state.text = "Synced with warnings at " + timeText(now);
        else
            state.text = "Synced at " + timeText(now);
    } else {
        state.text = "Connection lost";
    }

    // The callback points at this Run while the link outlives it, so a later byte count would
    // reach a dead object.
    sync.link.onBytes = nullptr;
    if (progress.active) {
        progress.active = false;
        if (sync.progressSink) sync.progressSink(progress);
    }
    return alive;
}

}  // namespace tw
