/*
 * Fetches the plan's smaller files in batches over several sessions and puts them in place here
 * one after another. downloadOverSessions prepares the files and gathers the batches, carry fills
 * the fetches on the link it is given, and settleFetch places and records each result. Larger
 * files go through perform in between. The test of going() lets a lost link stop both the
 * gathering and the settling.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sync/PairSyncOverlap.h"
#include "sync/PairSyncRun.h"
#include "sync/SessionWindow.h"

namespace tw {
namespace {

using Kind = PairPlan::Kind;
using namespace overlap;

}  // namespace

// False means nothing was started, so execute goes on to download over the one link. True also
// covers a run cut short by a lost link.
bool PairSync::Run::downloadOverSessions() {
    if (!sync.openSession || !actions.canDownload) return false;
    auto overlapped = [&](const PairPlan::Action& action) {
        if (action.kind != Kind::download) return false;
        auto d = phone.find(action.key);
        return d != phone.end() && !d->second.dir && d->second.size <= largestFile;
    };
    if (std::count_if(actions.actions.begin(), actions.actions.end(), overlapped) < fewestFiles) return false;

    struct Batch {
        std::vector<std::string> keys;
        std::vector<std::string> targets;
        std::vector<Fetch> fetches;
    };
    // Downloads are put in place here, one at a time and in the plan's order, whichever session carried them.
    SessionWindow window(sync.openSession, extraSessions, ahead, sync.link, [this] { return going(); });
    auto batch = std::make_shared<Batch>();
    auto handOver = [&] {
        if (batch->keys.empty()) return;
        // Both functions share the batch: the second reads what the first wrote. A new one is made
        // right after, so that files gathered later never land in a batch already handed over.
        window.add([batch](PeerLink& link) { carry(link, batch->fetches); },
                   [this, batch] {
                       for (std::size_t i = 0; i < batch->keys.size() && going(); ++i)
                           settleFetch(batch->keys[i], batch->targets[i], batch->fetches[i]);
                   });
        batch = std::make_shared<Batch>();
    };
    for (const auto& action : actions.actions) {
        if (!going()) break;
        if (action.kind != Kind::download) continue;
        if (!overlapped(action)) {
            // The batch gathered so far goes first, or this file would overtake files that precede
            // it in the plan.
            handOver();
            window.serially([&] { perform(action); });
            continue;
        }
        const Item& item = phone.at(action.key);
        auto known = base.find(action.key);
        std::string target = known != base.end() ? known->second.localPath : item.path;
        Fetch fetch;
        if (auto failed = prepareDownload(item, target, fetch)) {
            progress.current = lastPart(item.path);
            progress.filesDone += 1;
            settleDownload(action.key, item, target, *failed, fetch.partial);
            continue;
        }
        batch->keys.push_back(action.key);
        batch->targets.push_back(std::move(target));
        batch->fetches.push_back(std::move(fetch));
        if (batch->keys.size() == filesPerJob) handOver();
    }
    handOver();
    window.drain();
    return true;
}

void PairSync::Run::settleFetch(const std::string& key, const std::string& target, Fetch& fetch) {
    const Item& item = phone.at(key);
    auto listed = local.find(key);
    progress.current = lastPart(item.path);
    const bool own = fetch.via == &sync.link;
    if (!fetch.reply && !own) {
        // That session failed: this link goes on from what it left.
        const std::int64_t offset = resumeOffset(item, fetch.partial);
        // Counts what the failed session left here: begun at 0 with 300 bytes now held, it adds
        // 300, and the transfer goes on from there.
        progress.bytesDone += offset - fetch.offset;
        fetch.offset = offset;
        carry(sync.link, std::span(&fetch, 1));
    } else if (!own && fetch.reply && jsonError(fetch.reply).empty()) {
        progress.bytesDone += item.size - fetch.offset;  // its link counted nothing
    }
    const Copy copy = placeDownload(item, target, listed != local.end() ? &listed->second : nullptr, fetch);
    progress.filesDone += 1;
    report(true);
    settleDownload(key, item, target, copy, fetch.partial);
}

}  // namespace tw
