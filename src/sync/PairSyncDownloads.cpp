#include <algorithm>
#include <deque>
#include <memory>

#include "sync/LinkPool.h"
#include "sync/PairSyncOverlap.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

using Kind = PairPlan::Kind;
using namespace overlap;

}  // namespace

bool PairSync::Run::downloadOverSessions() {
    if (!sync.openSession || !actions.canDownload) return false;
    auto overlapped = [&](const PairPlan::Action& action) {
        if (action.kind != Kind::download) return false;
        auto d = phone.find(action.key);
        return d != phone.end() && !d->second.dir && d->second.size <= largestFile;
    };
    if (std::count_if(actions.actions.begin(), actions.actions.end(), overlapped) < fewestFiles) return false;

    struct Pending {
        const PairPlan::Action* action;
        std::string target;
        std::shared_ptr<Fetch> fetch;
        LinkPool::Ticket ticket;
    };
    LinkPool pool(sync.openSession, extraSessions);
    std::deque<Pending> window;
    // Downloads are put in place here, one at a time and in the plan's order, whichever session carried them.
    auto settleFirst = [&] {
        Pending pending = std::move(window.front());
        window.pop_front();
        pool.await(pending.ticket, sync.link);
        // Stopped meanwhile: what came stays in its partial file for a later run.
        if (!going()) return;
        const std::string& key = pending.action->key;
        const Item& item = phone.at(key);
        auto listed = local.find(key);
        Fetch& fetch = *pending.fetch;
        progress.current = lastPart(item.path);
        const bool own = fetch.via == &sync.link;
        if (!fetch.reply && !own) {
            // That session failed: this link goes on from what it left.
            const std::int64_t offset = resumeOffset(item, fetch.partial);
            progress.bytesDone += offset - fetch.offset;
            fetch.offset = offset;
            carry(sync.link, fetch);
        } else if (!own && fetch.reply && jsonError(fetch.reply).empty()) {
            progress.bytesDone += item.size - fetch.offset;  // its link counted nothing
        }
        const Copy copy =
            placeDownload(item, pending.target, listed != local.end() ? &listed->second : nullptr, fetch);
        progress.filesDone += 1;
        report(true);
        settleDownload(key, item, pending.target, copy, fetch.partial);
    };

    for (const auto& action : actions.actions) {
        if (!going()) break;
        if (action.kind != Kind::download) continue;
        if (!overlapped(action)) {
            while (!window.empty() && going()) settleFirst();
            if (going()) perform(action);
            continue;
        }
        const Item& item = phone.at(action.key);
        auto known = base.find(action.key);
        Pending pending{&action, known != base.end() ? known->second.localPath : item.path,
                        std::make_shared<Fetch>(), nullptr};
        if (auto failed = prepareDownload(item, pending.target, *pending.fetch)) {
            progress.current = lastPart(item.path);
            progress.filesDone += 1;
            settleDownload(action.key, item, pending.target, *failed, pending.fetch->partial);
            continue;
        }
        pending.ticket = pool.submit([fetch = pending.fetch](PeerLink& link) { carry(link, *fetch); });
        window.push_back(std::move(pending));
        if (window.size() > ahead) settleFirst();
    }
    while (!window.empty() && going()) settleFirst();
    return true;
}

}  // namespace tw
