/*
 * Answers one request of a linked computer's open session. It checks the link again, takes over
 * the look a preceding read left, tidies the path and then goes down a chain of operation names.
 * Requests about the computer, its folders and its pairs are answered on the spot. For the file
 * operations the path must first get a place inside the shared folders, and that place goes to a
 * serve function together with references to the session's state.
 */
#include <limits.h>

#include <utility>

#include "files/LocalFiles.h"
#include "link/Requests.h"
#include "server/FolderListings.h"
#include "server/PeerServer.h"
#include "server/ServerFileOps.h"
#include "server/ServerReplies.h"

namespace tw {
namespace {

const Json okReply = {{wire::key::ok, true}};

// The folders of a "pairs" request; a list holding anything but objects counts as empty.
std::vector<SharedFolder> pairsList(const Json& request) {
    // A missing key gives the same empty list as an empty array, and one bad element, as in
    // [{...}, 5], empties the whole list instead of being skipped. An object without a path is
    // dropped alone.
    auto it = request.find(wire::key::folders);
    if (it == request.end() || !it->is_array()) return {};
    for (const Json& element : *it) {
        if (!element.is_object()) return {};
    }
    std::vector<SharedFolder> list;
    for (auto& folder : requests::readPairsFolders(request)) {
        if (folder.path.empty()) continue;
        list.push_back({std::move(folder.path), folder.peer.value_or(""), folder.id});
    }
    return list;
}

}  // namespace

// Asks the store each time instead of trusting the session's copy, so an unlinking shows at the
// next request, and in serveWrite even after the bytes have come in.
bool PeerServer::linked(const Phone& phone) const {
    return store.isComputer(phone.id);
}

void PeerServer::report(const Phone& phone, const std::string& text, EventIcon icon,
                        const std::string& path) {
    if (!callbacks.onEvent) return;
    SyncEvent line;
    line.phoneId = phone.id;
    line.text = text;
    line.icon = icon;
    line.folder = paths.folderOf(phone, path);
    callBack(callbacks.onEvent, line);
}

// False ends the session. An error reply returns what its sending returned, so a refused request
// alone leaves the session open.
bool PeerServer::handle(PeerLink& link, Phone& phone, SessionState& session, const std::string& op,
                        const Json& request) {
    // A computer unlinked while its session is open gets nothing more.
    if (!linked(phone)) return false;
    // Only a "read" right before a "write" of the same path is the writer's look at it.
    std::optional<SessionLook> previousRead = std::exchange(session.lastRead, std::nullopt);

    // Kept beside the tidied path: partial files are named after it, and only it tells an absent
    // path from an overlong one, which also leaves `path` empty.
    const std::string raw = jsonString(request, wire::key::path, "");
    // A path longer than the system takes names nothing: no work is spent on it.
    const std::string path = raw.size() < PATH_MAX ? SharedPaths::normal(raw) : std::string();

    if (op == wire::op::info) {
        return replies::send(link, {{wire::key::name, store.computerName()},
                                    {wire::key::model, wire::computerModel},
                                    {wire::key::free, LocalFiles::freeSpace("/")},
                                    {wire::key::main, true}});
    }
    if (op == wire::op::folders) {
        if (raw.empty()) return replies::send(link, {{wire::key::folders, listings::roots()}});
        if (LocalFiles::isDirectory(path))
            return replies::send(link, {{wire::key::folders, listings::children(path)}});
        return replies::send(link, replies::error(requests::code::notFound));
    }
    if (op == wire::op::locate) return replies::send(link, replies::error(requests::code::notFound));
    if (op == wire::op::plan) {
        // Stands until runSession puts the "Synced at" text in its place at the session's end.
        callBack(callbacks.onPeerState, phone.id, std::string("Syncing..."));
        return replies::send(link, okReply);
    }
    if (op == wire::op::changed) {
        ++changedReceivedCount;
        callBack(callbacks.onRemoteChanged, phone.id);
        return replies::send(link, okReply);
    }
    if (op == wire::op::pairs) {
        auto list = pairsList(request);
        // An unchanged list costs no store write, watch update or callback. The store must get the
        // list before it is moved into the session's copy, or it would be handed an emptied one.
        if (list != phone.shared) {
            store.setShared(phone.id, list);
            phone.shared = std::move(list);
            updateWatches();
            callBack(callbacks.onDevicesChanged);
        }
        return replies::send(link, okReply);
    }

    // A write right after the writer's look at its path goes where the look reached.
    const bool looked =
        op == wire::op::write && previousRead && previousRead->path == path && previousRead->place;
    // Only the place is moved out of the look. Its path, spot and what it saw stay behind for
    // serveWrite, which compares them with what stands there now.
    auto at = raw.empty() ? std::nullopt : looked ? std::move(previousRead->place) : paths.place(phone, path);
    if (!at)
        return replies::send(link, replies::error(requests::code::badPath,
                                                  "This folder is not shared with " + phoneTitle(phone)));
    // Holds references to locals of this call, its lambdas included, so it must not outlive the
    // call. `previousRead` is the look taken above, while `lastRead` is the session's emptied slot
    // for serveRead to fill.
    const Serving serving{
        .link = link,
        .phone = phone,
        .paths = paths,
        .store = store,
        .linked = [&] { return linked(phone); },
        .touch = [&](const std::string& changed) { tracking.touch(phone.id, watches.comparedForm(changed)); },
        .report = [&](const std::string& text, EventIcon icon,
                      const std::string& about) { report(phone, text, icon, about); },
        .previousRead = previousRead,
        .lastRead = session.lastRead,
        .partials = session.partials,
    };
    if (op == wire::op::tree) return serveTree(serving, *at, path);
    if (op == wire::op::read) {
        const bool served = serveRead(serving, *at, path, request);
        // Handed over only now, as serveRead was still working on it. A read that found nothing
        // leaves a look too: a write right after it goes ahead only while the name is still free.
        if (session.lastRead) session.lastRead->place = std::move(at);
        return served;
    }
    if (op == wire::op::write) return serveWrite(serving, *at, raw, path, request);
    if (op == wire::op::mkdir) return serveMkdir(serving, *at, path);
    if (op == wire::op::move) return serveMove(serving, *at, path, request);
    if (op == wire::op::remove) return serveDelete(serving, *at, path);
    // Reached only with a path that has a place; an unknown operation without one was answered
    // with badPath above.
    return replies::send(link, replies::error(requests::code::unknownOp, op));
}

}  // namespace tw
