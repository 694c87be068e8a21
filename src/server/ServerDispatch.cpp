#include <limits.h>

#include "files/LocalFiles.h"
#include "link/Requests.h"
#include "server/PeerServer.h"

namespace tw {
namespace {

const Json okReply = {{"ok", true}};

// The folders of a "pairs" request; a list holding anything but objects counts as empty.
std::vector<SharedFolder> pairsList(const Json& request) {
    auto it = request.find("folders");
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

Json PeerServer::error(std::string_view code, std::string_view text) {
    return requests::errorReply(code, text);
}

bool PeerServer::reply(PeerLink& link, const Json& object) {
    auto text = dumpJson(object);
    return text && replyText(link, *text);
}

bool PeerServer::replyText(PeerLink& link, std::string_view text) {
    // The kind byte and the seal's tag travel in the same frame.
    if (text.size() > PeerLink::messageFrameLimit - 1 - crypto::tagSize)
        return reply(link, error(requests::code::failed, tooLargeText));
    return link.sendMessage(PeerLink::Kind::response, byteSpan(text));
}

bool PeerServer::linked(const Phone& phone) const {
    auto stored = store.findPhone(phone.id);
    return stored && stored->computer;
}

void PeerServer::report(const Phone& phone, const std::string& text, EventIcon icon,
                        const std::string& path) {
    if (!callbacks.onEvent) return;
    SyncEvent line;
    line.phoneId = phone.id;
    line.text = text;
    line.icon = icon;
    line.folder = folderOf(phone, path);
    callBack(callbacks.onEvent, line);
}

bool PeerServer::handle(PeerLink& link, Phone& phone, const std::string& op, const Json& request) {
    // A computer unlinked while its session is open gets nothing more.
    if (!linked(phone)) return false;

    const std::string raw = jsonString(request, "path", "");
    // A path longer than the system takes names nothing: no work is spent on it.
    const std::string path = raw.size() < PATH_MAX ? normal(raw) : std::string();

    if (op == "info") {
        return reply(link, {{"name", store.computerName()},
                            {"model", "Mac"},
                            {"free", LocalFiles::freeSpace("/")},
                            {"main", true}});
    }
    if (op == "folders") {
        if (raw.empty()) return reply(link, {{"folders", roots()}});
        if (LocalFiles::isDirectory(path)) return reply(link, {{"folders", children(path)}});
        return reply(link, error(requests::code::notFound));
    }
    if (op == "locate") return reply(link, error(requests::code::notFound));
    if (op == "plan") {
        callBack(callbacks.onPeerState, phone.id, std::string("Syncing..."));
        return reply(link, okReply);
    }
    if (op == "changed") {
        {
            std::lock_guard hold(lock);
            ++changedReceivedCount;
        }
        callBack(callbacks.onRemoteChanged, phone.id);
        return reply(link, okReply);
    }
    if (op == "pairs") {
        auto list = pairsList(request);
        if (list != phone.shared) {
            store.setShared(phone.id, list);
            phone.shared = std::move(list);
            updateWatches();
            callBack(callbacks.onDevicesChanged);
        }
        return reply(link, okReply);
    }

    const auto at = raw.empty() ? std::nullopt : place(phone, path);
    if (!at)
        return reply(link,
                     error(requests::code::badPath, "This folder is not shared with " + phoneTitle(phone)));
    if (op == "tree") return serveTree(link, phone, *at, path);
    if (op == "read") return serveRead(link, phone, *at, path, request);
    if (op == "write") return serveWrite(link, phone, *at, raw, path, request);
    if (op == "mkdir") return serveMkdir(link, phone, *at, path);
    if (op == "move") return serveMove(link, phone, *at, path, request);
    if (op == "delete") return serveDelete(link, phone, *at, path);
    return reply(link, error(requests::code::unknownOp, op));
}

}  // namespace tw
