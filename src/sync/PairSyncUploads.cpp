#include <algorithm>
#include <deque>
#include <memory>

#include "files/Beneath.h"
#include "sync/LinkPool.h"
#include "sync/PairSyncOverlap.h"
#include "sync/PairSyncRun.h"

namespace tw {
namespace {

using Kind = PairPlan::Kind;
using namespace overlap;

}  // namespace

bool PairSync::Run::uploadOverSessions() {
    if (!sync.openSession || !actions.canUpload) return false;
    // A folder there goes the way of the one link: its look is a listing of its own.
    auto overlapped = [&](const PairPlan::Action& action) {
        if (action.kind != Kind::upload) return false;
        auto l = local.find(action.key);
        if (l == local.end() || l->second.dir || l->second.size > largestFile) return false;
        auto d = phone.find(action.key);
        return d == phone.end() || !d->second.dir;
    };
    if (std::count_if(actions.actions.begin(), actions.actions.end(), overlapped) < fewestFiles) return false;

    struct Pending {
        const PairPlan::Action* action;
        std::shared_ptr<Send> send;
        LinkPool::Ticket ticket;
    };
    LinkPool pool(sync.openSession, extraSessions);
    std::deque<Pending> window;
    // Uploads are put on record here, one at a time and in the plan's order, whichever session carried them.
    auto settleFirst = [&] {
        Pending pending = std::move(window.front());
        window.pop_front();
        pool.await(pending.ticket, sync.link);
        // Stopped meanwhile: what landed there is met as the same file on both sides by a later run.
        if (!going()) return;
        settleUpload(pending.action->key, local.at(pending.action->key), *pending.send);
    };

    for (const auto& action : actions.actions) {
        if (!going()) break;
        if (action.kind != Kind::upload) continue;
        auto serially = [&] {
            while (!window.empty() && going()) settleFirst();
            if (going()) perform(action);
        };
        if (!overlapped(action)) {
            serially();
            continue;
        }
        const Item& item = local.at(action.key);
        // Its refusal is told the way of the one link.
        if (!LocalFiles::beneath(sync.pair.localPath, item.path)) {
            serially();
            continue;
        }
        auto d = phone.find(action.key);
        auto known = base.find(action.key);
        auto send =
            std::make_shared<Send>(prepareUpload(item, d != phone.end() ? &d->second : nullptr,
                                                 known != base.end() ? known->second.phonePath : item.path));
        LinkPool::Ticket ticket = pool.submit([send](PeerLink& link) { carry(link, *send); });
        window.push_back(Pending{&action, std::move(send), std::move(ticket)});
        if (window.size() > ahead) settleFirst();
    }
    while (!window.empty() && going()) settleFirst();
    return true;
}

PairSync::Run::Send PairSync::Run::prepareUpload(const Item& item, const Item* listed,
                                                 const std::string& target) const {
    Send send;
    send.lookPath = listed ? listed->path : target;
    send.lookFull = sync.phoneFull(send.lookPath);
    if (listed) send.listed = *listed;
    send.path = target;
    send.target = sync.phoneFull(target);
    send.localFile = sync.localFull(item.path);
    send.size = item.size;
    send.time = item.time;
    return send;
}

void PairSync::Run::carry(PeerLink& link, Send& send) {
    send.via = &link;
    send.died = false;
    // The device's file is replaced only when it still is what the listing
    // saw; where the listing had none, only while there still is none.
    auto now = deviceFileOver(link, send.lookPath, send.lookFull, send.died);
    if (send.died) return;
    const bool ours = now && send.again && now->size == send.size && now->time == send.time;
    if (now && !ours) {
        if (!send.listed) {
            send.changed = now;
            return;
        }
        if (now->size != send.listed->size || now->time != send.listed->time) {
            send.changed = *send.listed;
            send.changed->size = now->size;
            send.changed->time = now->time;
            return;
        }
    }
    send.reply = link.upload(send.target, send.localFile, send.size, send.time, send.error);
    send.died = !send.reply;
}

void PairSync::Run::settleUpload(const std::string& key, const Item& item, Send& send) {
    if (send.died && send.via != &sync.link) {
        // That session failed: this link goes on from what it left.
        send.again = true;
        send.changed.reset();
        carry(sync.link, send);
    } else if (!send.died && send.via != &sync.link && send.reply && jsonError(send.reply).empty()) {
        progress.bytesDone += item.size;  // its link counted nothing
    }
    if (send.died) {
        alive = false;
        return;
    }
    if (send.changed) {
        // Its copy here needs space too; without it the next run holds the conflict.
        if (actions.canDownload) lateConflict(key, *send.changed, item, send.changed->size, nullptr);
        return;
    }
    progress.current = lastPart(item.path);
    std::int64_t time = 0, node = 0;
    const bool landed = uploaded(item, send.reply, time, node);
    progress.filesDone += 1;
    report(true);
    if (!landed) {
        ++failedActions;
        return;
    }
    recordUpload(key, item, send.path, time, node);
}

}  // namespace tw
