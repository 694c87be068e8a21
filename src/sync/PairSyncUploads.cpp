#include <fcntl.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "files/Beneath.h"
#include "link/Requests.h"
#include "link/WireNames.h"
#include "platform/FileHandle.h"
#include "sync/PairSyncOverlap.h"
#include "sync/PairSyncRun.h"
#include "sync/SessionWindow.h"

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

    struct Batch {
        std::vector<std::string> keys;
        std::vector<Send> sends;
    };
    // Uploads are put on record here, one at a time and in the plan's order, whichever session carried them.
    SessionWindow window(sync.openSession, extraSessions, ahead, sync.link, [this] { return going(); });
    auto batch = std::make_shared<Batch>();
    auto handOver = [&] {
        if (batch->keys.empty()) return;
        window.add([batch, root = sync.pair.localPath](PeerLink& link) { carry(link, root, batch->sends); },
                   [this, batch] {
                       for (std::size_t i = 0; i < batch->keys.size() && going(); ++i)
                           settleUpload(batch->keys[i], local.at(batch->keys[i]), batch->sends[i]);
                   });
        batch = std::make_shared<Batch>();
    };
    for (const auto& action : actions.actions) {
        if (!going()) break;
        if (action.kind != Kind::upload) continue;
        if (!overlapped(action)) {
            handOver();
            window.serially([&] { perform(action); });
            continue;
        }
        const Item& item = local.at(action.key);
        auto d = phone.find(action.key);
        auto known = base.find(action.key);
        batch->keys.push_back(action.key);
        batch->sends.push_back(prepareUpload(item, d != phone.end() ? &d->second : nullptr,
                                             known != base.end() ? known->second.phonePath : item.path));
        if (batch->keys.size() == filesPerJob) handOver();
    }
    handOver();
    window.drain();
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
    send.localPath = item.path;
    send.size = item.size;
    send.time = item.time;
    return send;
}

void PairSync::Run::carry(PeerLink& link, const std::string& localRoot, std::span<Send> sends) {
    // Each file's look goes out with its write, and the next file's right
    // behind the bytes: the device answers in order, so a session waits about
    // one round trip per file. The device takes a look right before a write
    // on the same session as the writer's.
    const std::size_t count = sends.size();
    // A file reached through a link is refused as on the one link.
    const FileHandle root(::open(localRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<FileHandle> files(count);
    std::vector<char> opened(count, 0);
    std::vector<char> posted(count, 0);     // its look and write went out
    std::vector<char> answering(count, 0);  // the write's final answer is still to come
    // A small file's bytes, read while the device answered the file before.
    std::vector<std::uint8_t> early;
    std::size_t earlyOf = count;  // whose bytes those are; none when count
    for (Send& send : sends) {
        send.via = &link;
        send.died = send.sent = false;
        send.changed.reset();
        send.reply.reset();
    }
    auto open = [&](std::size_t i) {
        if (i >= count || opened[i]) return;
        opened[i] = 1;
        files[i] = FileHandle(LocalFiles::openWithoutLinks(root.get(), sends[i].localPath, O_RDONLY));
    };
    auto begin = [&](std::size_t i) {
        Send& send = sends[i];
        open(i);
        if (files[i].get() < 0) {
            send.reply = requests::errorReply(requests::code::localRead);
            return true;
        }
        posted[i] = 1;
        return link.post(lookRequest(send.lookFull)) &&
               link.post(requests::writeRequest(send.target, send.size, send.time));
    };
    // The look's and the write's answers; the bytes, or the write abandoned.
    auto decide = [&](std::size_t i) {
        Send& send = sends[i];
        auto look = link.response();
        bool died = !look;
        auto now = died ? std::nullopt : lookAnswer(link, *look, send.lookPath, died);
        auto ready = died ? std::nullopt : link.response();
        if (!ready) return false;
        // The device's file is replaced only when it still is what the listing
        // saw; where the listing had none, only while there still is none.
        const bool ours = now && send.again && now->size == send.size && now->time == send.time;
        if (now && !ours) {
            if (!send.listed) {
                send.changed = now;
            } else if (now->size != send.listed->size || now->time != send.listed->time) {
                send.changed = *send.listed;
                send.changed->size = now->size;
                send.changed->time = now->time;
            }
        }
        if (!jsonBool(*ready, wire::key::ready)) {
            // A reply that neither accepts nor refuses must not read as a success.
            if (jsonError(ready).empty()) (*ready)[wire::key::error] = requests::code::notReady;
            send.reply = std::move(ready);
            return true;
        }
        answering[i] = 1;
        if (send.changed) return link.abandonUpload(send.size);
        send.sent = true;
        if (earlyOf == i) return link.sendUpload(early, *ready, send.size);
        return link.sendUpload(files[i].get(), *ready, send.size);
    };
    // Done while the device works: the next file's bytes read, when it is
    // small, and the one after it opened. A read that fails sends too few
    // bytes, as it would later.
    auto prepare = [&](std::size_t next) {
        open(next + 1);
        if (next >= count || !posted[next] || sends[next].size > readAheadLargest) return;
        early.resize(static_cast<std::size_t>(sends[next].size));
        const ssize_t got = readUpTo(files[next].get(), early.data(), early.size());
        early.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        earlyOf = next;
    };
    auto conclude = [&](std::size_t i) {
        Send& send = sends[i];
        files[i].reset();
        if (!answering[i]) return true;
        if (!link.sendGathered()) return false;
        prepare(i + 1);
        auto reply = link.response();
        const bool came = reply.has_value();
        if (!send.changed) send.reply = std::move(reply);
        return came;
    };

    // What goes out between two answers leaves in one piece.
    PeerLink::Gathering together(link);
    std::size_t known = 0;  // the files whose outcome came
    bool whole = count == 0 || begin(0);
    for (std::size_t i = 0; whole && i < count; ++i) {
        whole = (!posted[i] || decide(i)) && (i + 1 == count || begin(i + 1)) && conclude(i);
        if (whole) known = i + 1;
    }
    for (std::size_t i = known; i < count; ++i) sends[i].died = true;
}

void PairSync::Run::settleUpload(const std::string& key, const Item& item, Send& send) {
    if (send.died && send.via != &sync.link) {
        // That session failed: this link goes on from what it left.
        send.again = send.sent;
        carry(sync.link, sync.pair.localPath, std::span(&send, 1));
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
