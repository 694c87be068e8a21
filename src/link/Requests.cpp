#include "link/Requests.h"

#include <utility>

#include "files/PathRules.h"
#include "platform/JsonRecords.h"

namespace tw::requests {
namespace {

const Json* arrayAt(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

Json errorReply(std::string_view code, std::string_view message) {
    return {{"error", code}, {"message", message.empty() ? code : message}};
}

Json treeRequest(const std::string& path) {
    return {{"op", "tree"}, {"path", path}};
}

namespace {

// One member of a listed item; a repeated key counts by its last value.
void readItemMember(TreeItem& item, std::string_view key, const Json& value) {
    if (key == "p")
        item.p = jsonStringValue(value, "");
    else if (key == "d")
        item.d = jsonBoolValue(value);
    else if (key == "s")
        item.s = jsonIntValue(value, 0);
    else if (key == "m")
        item.m = jsonIntValue(value, 0);
    else if (key == "i")
        item.i = jsonIntValue(value, 0);
    else if (key == "b")
        item.b = jsonBoolValue(value);
}

// Items with an unusable path are left out.
void keepItem(TreeListing& listing, TreeItem&& item) {
    if (isSafeRelativePath(item.p)) listing.items.push_back(std::move(item));
}

}  // namespace

TreeListing readTree(const Json& reply) {
    TreeListing listing;
    listing.free = jsonInt(reply, "free", -1);
    listing.id = jsonInt(reply, "id", 0);
    if (const Json* items = arrayAt(reply, itemsKey)) {
        listing.items.reserve(items->size());
        for (const Json& object : *items) {
            TreeItem item;
            if (object.is_object())
                for (const auto& [key, value] : object.items()) readItemMember(item, key, value);
            keepItem(listing, std::move(item));
        }
    }
    return listing;
}

std::optional<TreeListing> readTreeText(std::string_view text, Json& reply) {
    TreeListing listing;
    const TreeItemSink sink{.begin = [&] { listing.items.clear(); },
                            .item = [&](TreeItem&& item) { listing.items.push_back(std::move(item)); }};
    if (!readTreeText(text, reply, sink)) return std::nullopt;
    listing.free = jsonInt(reply, "free", -1);
    listing.id = jsonInt(reply, "id", 0);
    return listing;
}

bool readTreeText(std::string_view text, Json& reply, const TreeItemSink& items) {
    TreeItem item;
    JsonRecordSink sink;
    sink.begin = items.begin;
    sink.member = [&](std::string_view key, Json&& value) { readItemMember(item, key, value); };
    sink.end = [&] {
        // Items with an unusable path are left out.
        if (isSafeRelativePath(item.p)) items.item(std::move(item));
        item = TreeItem();
    };
    sink.notRecord = [] {};  // no path, so left out
    return parseJsonRecords(text, itemsKey, sink, &reply);
}

Json toJson(const TreeItem& item) {
    Json object = {{"p", item.p}, {"d", item.d}, {"s", item.s}, {"m", item.m}, {"i", item.i}};
    if (item.b) object["b"] = true;
    return object;
}

Json treeReply(const std::vector<TreeItem>& items, std::int64_t free, std::int64_t id) {
    Json list = Json::array();
    for (const TreeItem& item : items) list.push_back(toJson(item));
    return {{"id", id}, {itemsKey, std::move(list)}, {"free", free}};
}

std::optional<std::string> treeReplyText(const std::vector<TreeItem>& items, std::int64_t free,
                                         std::int64_t id) {
    std::string text = "{";
    appendJsonInt(text, "free", free);
    appendJsonInt(text, "id", id);
    text += R"(,"items":[)";
    for (const TreeItem& item : items) {
        if (text.back() != '[') text += ',';
        text += '{';
        if (item.b) appendJsonBool(text, "b", true);
        appendJsonBool(text, "d", item.d);
        appendJsonInt(text, "i", item.i);
        appendJsonInt(text, "m", item.m);
        if (!appendJsonString(text, "p", item.p)) return std::nullopt;
        appendJsonInt(text, "s", item.s);
        text += '}';
    }
    text += "]}";
    return text;
}

Json locateRequest(std::int64_t id) {
    return {{"op", "locate"}, {"id", id}};
}

std::string readLocatedPath(const Json& reply) {
    return jsonString(reply, "path", "");
}

Json foldersRequest(const std::optional<std::string>& path) {
    Json request = {{"op", "folders"}};
    if (path) request["path"] = *path;
    return request;
}

std::vector<FolderEntry> readFolders(const Json& reply) {
    std::vector<FolderEntry> entries;
    if (const Json* folders = arrayAt(reply, "folders")) {
        for (const Json& object : *folders) {
            entries.push_back({jsonString(object, "path", ""), jsonString(object, "name", ""),
                               jsonInt(object, "depth", 0), jsonInt(object, "id", 0),
                               jsonBool(object, "more")});
        }
    }
    return entries;
}

Json toJson(const FolderEntry& entry) {
    return {{"path", entry.path},
            {"name", entry.name},
            {"depth", entry.depth},
            {"id", entry.id},
            {"more", entry.more}};
}

Json mkdirRequest(const std::string& path) {
    return {{"op", "mkdir"}, {"path", path}};
}

Json moveRequest(const std::string& path, const std::string& to) {
    return {{"op", "move"}, {"path", path}, {"to", to}};
}

std::int64_t readNode(const Json& reply, std::int64_t fallback) {
    return jsonInt(reply, "i", fallback);
}

Json planRequest(std::int64_t files, std::int64_t bytes) {
    return {{"op", "plan"}, {"files", files}, {bytesKey, bytes}};
}

Json deleteRequest(const std::string& path) {
    return {{"op", "delete"}, {"path", path}};
}

bool readNetworkBin(const Json& reply) {
    return jsonString(reply, "bin", "") == "network";
}

Json readRequest(const std::string& path, std::int64_t offset) {
    return {{"op", "read"}, {"path", path}, {"offset", offset}};
}

Json writeRequest(const std::string& path, std::int64_t size, std::int64_t mtime) {
    return {{"op", "write"}, {"path", path}, {"size", size}, {"m", mtime}, {"resume", true}};
}

Json pairsRequest(const std::vector<PairsFolder>& folders) {
    Json list = Json::array();
    for (const PairsFolder& folder : folders) {
        Json object = {{"path", folder.path}, {"id", folder.id}};
        if (folder.peer) object["peer"] = *folder.peer;
        list.push_back(std::move(object));
    }
    return {{"op", "pairs"}, {"folders", std::move(list)}};
}

std::vector<PairsFolder> readPairsFolders(const Json& request) {
    std::vector<PairsFolder> folders;
    if (const Json* list = arrayAt(request, "folders")) {
        for (const Json& object : *list) {
            PairsFolder folder{jsonString(object, "path", ""), jsonInt(object, "id", 0), std::nullopt};
            if (object.is_object() && object.contains("peer")) folder.peer = jsonString(object, "peer", "");
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

Json recoverRequest(bool confirm) {
    return {{"op", "recover"}, {"confirm", confirm}};
}

std::int64_t readRecoverReady(const Json& reply) {
    return jsonInt(reply, "ready", 0);
}

Json changedRequest(const std::vector<std::string>& folders) {
    return {{"op", "changed"}, {"folders", folders}};
}

Json infoRequest() {
    return {{"op", "info"}};
}

DeviceInfo readInfo(const Json& reply) {
    return {jsonString(reply, "name", ""), jsonString(reply, "model", ""), jsonInt(reply, "free", -1),
            jsonBool(reply, "main")};
}

Json byeRequest() {
    return {{"op", "bye"}};
}

}  // namespace tw::requests
