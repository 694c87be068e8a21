/*
 * Turns typed values into the JSON objects of requests and replies, and reads such objects back,
 * with no state between calls. Readers take missing members as defaults, so callers get a full
 * value and not an error. A tree listing can be read from a parsed document or streamed from text;
 * both ways fill items through readItemMember and apply the same path check. In the other
 * direction treeReply builds a document and treeReplyText writes the text directly, so a change to
 * an item's members has to be made in both.
 */
#include "link/Requests.h"

#include <utility>

#include "files/PathRules.h"
#include "link/WireNames.h"
#include "platform/JsonRecords.h"

namespace tw::requests {

using namespace wire;

namespace {

// Null stands for a missing member, a value that is not an array and a parent that is not an
// object, so callers see all three as an empty list. The pointer looks into `object` and lasts
// only as long as it does.
const Json* arrayAt(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

Json errorReply(std::string_view code, std::string_view message) {
    return {{key::error, code}, {key::message, message.empty() ? code : message}};
}

Json treeRequest(const std::string& path) {
    return {{key::op, op::tree}, {key::path, path}};
}

namespace {

// One member of a listed item; a repeated key counts by its last value.
void readItemMember(TreeItem& item, std::string_view key, const Json& value) {
    if (key == treeItem::path)
        item.p = jsonStringValue(value, "");
    else if (key == treeItem::dir)
        item.d = jsonBoolValue(value);
    else if (key == treeItem::size)
        item.s = jsonIntValue(value, 0);
    else if (key == treeItem::time)
        item.m = jsonIntValue(value, 0);
    else if (key == treeItem::node)
        item.i = jsonIntValue(value, 0);
    else if (key == treeItem::busy)
        item.b = jsonBoolValue(value);
}

// Items with an unusable path are left out.
void keepItem(TreeListing& listing, TreeItem&& item) {
    if (isSafeRelativePath(item.p)) listing.items.push_back(std::move(item));
}

}  // namespace

TreeListing readTree(const Json& reply) {
    TreeListing listing;
    // A missing value reads as -1, which keeps "not told" apart from 0, a full disk.
    listing.free = jsonInt(reply, key::free, -1);
    listing.id = jsonInt(reply, key::id, 0);
    if (const Json* items = arrayAt(reply, key::items)) {
        listing.items.reserve(items->size());
        for (const Json& object : *items) {
            TreeItem item;
            // An entry that is not an object leaves the item at its defaults, without a path, and
            // goes through the same check.
            if (object.is_object())
                for (const auto& [key, value] : object.items()) readItemMember(item, key, value);
            keepItem(listing, std::move(item));
        }
    }
    return listing;
}

std::optional<TreeListing> readTreeText(std::string_view text, Json& reply) {
    TreeListing listing;
    // Items arrive while the text is still being parsed. Clearing at each start makes a repeated
    // list replace the earlier one instead of adding to it.
    const TreeItemSink sink{.begin = [&] { listing.items.clear(); },
                            .item = [&](TreeItem&& item) { listing.items.push_back(std::move(item)); },
                            .passed = {}};
    if (!readTreeText(text, reply, sink)) return std::nullopt;
    // These can be read only now, because the parse is what fills `reply`.
    listing.free = jsonInt(reply, key::free, -1);
    listing.id = jsonInt(reply, key::id, 0);
    return listing;
}

// One `item` is filled member by member and handed on when its record ends. The callbacks refer to
// locals, so the sink serves this one parse only. `items.item` must be set, since calling an empty
// std::function throws.
bool readTreeText(std::string_view text, Json& reply, const TreeItemSink& items) {
    TreeItem item;
    JsonRecordSink sink;
    sink.begin = items.begin;
    sink.member = [&](std::string_view key, Json&& value) { readItemMember(item, key, value); };
    sink.end = [&] {
        // Items with an unusable path are left out.
        if (isSafeRelativePath(item.p)) items.item(std::move(item));
        // Without this reset a record would inherit what it leaves out: one with no "b" after a
        // busy file would read as busy too.
        item = TreeItem();
    };
    sink.notRecord = [] {};  // no path, so left out
    sink.passed = items.passed;
    return parseJsonRecords(text, key::items, sink, &reply);
}

Json toJson(const TreeItem& item) {
    Json object = {{treeItem::path, item.p},
                   {treeItem::dir, item.d},
                   {treeItem::size, item.s},
                   {treeItem::time, item.m},
                   {treeItem::node, item.i}};
    // Written only when true; a reader takes its absence as false.
    if (item.b) object[treeItem::busy] = true;
    return object;
}

Json treeReply(const std::vector<TreeItem>& items, std::int64_t free, std::int64_t id) {
    Json list = Json::array();
    for (const TreeItem& item : items) list.push_back(toJson(item));
    return {{key::id, id}, {key::items, std::move(list)}, {key::free, free}};
}

// Writes the members in alphabetical order of their keys: free, id, items, and within an item b,
// d, i, m, p, s.
std::optional<std::string> treeReplyText(const std::vector<TreeItem>& items, std::int64_t free,
                                         std::int64_t id) {
    std::string text = "{";
    appendJsonInt(text, key::free, free);
    appendJsonInt(text, key::id, id);
    // The list is opened by hand, with its own comma, because free and id always stand before it.
    text += ",\"";
    text += key::items;
    text += "\":[";
    for (const TreeItem& item : items) {
        // A text ending in '[' means no item was written yet; after an item it ends in '}'. Two
        // items thus get one comma between them, and an empty list stays [].
        if (text.back() != '[') text += ',';
        text += '{';
        if (item.b) appendJsonBool(text, treeItem::busy, true);
        appendJsonBool(text, treeItem::dir, item.d);
        appendJsonInt(text, treeItem::node, item.i);
        appendJsonInt(text, treeItem::time, item.m);
        // The path is the only free text in an item, so it is the one member that can fail. The
        // unfinished text is then dropped whole.
        if (!appendJsonString(text, treeItem::path, item.p)) return std::nullopt;
        appendJsonInt(text, treeItem::size, item.s);
        text += '}';
    }
    text += "]}";
    return text;
}

Json locateRequest(std::int64_t id) {
    return {{key::op, op::locate}, {key::id, id}};
}

std::string readLocatedPath(const Json& reply) {
    return jsonString(reply, key::path, "");
}

Json foldersRequest(const std::optional<std::string>& path) {
    Json request = {{key::op, op::folders}};
    // No path leaves the key out; an empty path would still be sent as one.
    if (path) request[key::path] = *path;
    return request;
}

// Unlike the tree readers this drops no entry and does not check the paths.
std::vector<FolderEntry> readFolders(const Json& reply) {
    std::vector<FolderEntry> entries;
    if (const Json* folders = arrayAt(reply, key::folders)) {
        for (const Json& object : *folders) {
            // The values are matched to FolderEntry by position. `depth` and `id` have the same
            // type, so swapping them would still compile.
            entries.push_back({jsonString(object, key::path, ""), jsonString(object, key::name, ""),
                               jsonInt(object, key::depth, 0), jsonInt(object, key::id, 0),
                               jsonBool(object, key::more)});
        }
    }
    return entries;
}

Json toJson(const FolderEntry& entry) {
    return {{key::path, entry.path},
            {key::name, entry.name},
            {key::depth, entry.depth},
            {key::id, entry.id},
            {key::more, entry.more}};
}

Json mkdirRequest(const std::string& path) {
    return {{key::op, op::mkdir}, {key::path, path}};
}

Json moveRequest(const std::string& path, const std::string& to) {
    return {{key::op, op::move}, {key::path, path}, {key::to, to}};
}

std::int64_t readNode(const Json& reply, std::int64_t fallback) {
    return jsonInt(reply, key::node, fallback);
}

Json planRequest(std::int64_t files, std::int64_t bytes) {
    return {{key::op, op::plan}, {key::files, files}, {key::bytes, bytes}};
}

Json deleteRequest(const std::string& path) {
    // `delete` is a C++ keyword, so the constant for the "delete" op is named `remove`.
    return {{key::op, op::remove}, {key::path, path}};
}

// Only the exact value "network" gives true; a missing or different "bin" gives false.
bool readNetworkBin(const Json& reply) {
    return jsonString(reply, key::bin, "") == networkBin;
}

Json readRequest(const std::string& path, std::int64_t offset) {
    return {{key::op, op::read}, {key::path, path}, {key::offset, offset}};
}

// Always asks to resume. The modification time goes out under "m", the key a tree item uses for it
// as well.
Json writeRequest(const std::string& path, std::int64_t size, std::int64_t mtime) {
    return {
        {key::op, op::write}, {key::path, path}, {key::size, size}, {key::time, mtime}, {key::resume, true}};
}

Json pairsRequest(const std::vector<PairsFolder>& folders) {
    Json list = Json::array();
    for (const PairsFolder& folder : folders) {
        Json object = {{key::path, folder.path}, {key::id, folder.id}};
        if (folder.peer) object[key::peer] = *folder.peer;
        list.push_back(std::move(object));
    }
    return {{key::op, op::pairs}, {key::folders, std::move(list)}};
}

std::vector<PairsFolder> readPairsFolders(const Json& request) {
    std::vector<PairsFolder> folders;
    if (const Json* list = arrayAt(request, key::folders)) {
        for (const Json& object : *list) {
            PairsFolder folder{jsonString(object, key::path, ""), jsonInt(object, key::id, 0), std::nullopt};
            // Keeps an absent peer apart from an empty one, as pairsRequest does when writing. A
            // peer that is present but mistyped reads as an empty string, not as absent.
            if (object.is_object() && object.contains(key::peer))
                folder.peer = jsonString(object, key::peer, "");
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

Json recoverRequest(bool confirm) {
    return {{key::op, op::recover}, {key::confirm, confirm}};
}

// 0 stands for a reply that names no time.
std::int64_t readRecoverReady(const Json& reply) {
    return jsonInt(reply, key::ready, 0);
}

Json changedRequest(const std::vector<std::string>& folders) {
    return {{key::op, op::changed}, {key::folders, folders}};
}

Json infoRequest() {
    return {{key::op, op::info}};
}

DeviceInfo readInfo(const Json& reply) {
    // Matched to DeviceInfo by position, so name and model must stay in this order.
    return {jsonString(reply, key::name, ""), jsonString(reply, key::model, ""),
            jsonInt(reply, key::free, -1), jsonBool(reply, key::main)};
}

Json byeRequest() {
    return {{key::op, op::bye}};
}

}  // namespace tw::requests
