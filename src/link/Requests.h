#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Json.h"

// The request catalogue: the objects each op sends and readers for its
// replies, shared by the clients and by anything that answers them. Readers
// are lenient (a missing or mistyped value reads as its default).
namespace tw::requests {

// Error codes written by peers, and the local codes the transfers put in the same place.
namespace code {
inline constexpr std::string_view notFound = "notFound";
inline constexpr std::string_view badPath = "badPath";
inline constexpr std::string_view exists = "exists";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view noSpace = "noSpace";
inline constexpr std::string_view unknownOp = "unknownOp";
inline constexpr std::string_view noInternet = "noInternet";  // "recover": the device needs the internet
inline constexpr std::string_view size = "size";              // a download did not come out at its size
inline constexpr std::string_view localRead = "localRead";
inline constexpr std::string_view localWrite = "localWrite";
inline constexpr std::string_view notReady = "notReady";  // an upload reply with neither "ready" nor "error"
}  // namespace code

// {"error": code, "message": message, or the code when the message is empty}.
Json errorReply(std::string_view code, std::string_view message = {});

// "tree": list a device folder and everything below it, flat.
struct TreeItem {
    std::string p;  // relative to the listed folder
    bool d = false;
    std::int64_t s = 0;
    std::int64_t m = 0;
    std::int64_t i = 0;
    bool b = false;  // a browser-style partial download of this file is in progress
};
struct TreeListing {
    std::int64_t free = -1;
    std::int64_t id = 0;
    std::vector<TreeItem> items;  // items with an unusable path are left out
};
Json treeRequest(const std::string& path);
TreeListing readTree(const Json& reply);
// Reads a reply's text as it is parsed, never holding its items as a
// document; the reply's other members go to `reply`. nullopt when the text is
// not a JSON object.
std::optional<TreeListing> readTreeText(std::string_view text, Json& reply);
// The same handing each usable item to `item` as it is read, none kept;
// `begin` starts the items over (a repeated "items" key: the last one counts).
// False when the text is not a JSON object.
struct TreeItemSink {
    std::function<void()> begin;
    std::function<void(TreeItem&&)> item;
    std::function<void(std::size_t)> passed;  // as JsonRecordSink::passed; may be empty
};
bool readTreeText(std::string_view text, Json& reply, const TreeItemSink& items);
Json toJson(const TreeItem& item);
Json treeReply(const std::vector<TreeItem>& items, std::int64_t free, std::int64_t id);
// The same reply as its compact text, written item by item; nullopt when a path is not valid UTF-8.
std::optional<std::string> treeReplyText(const std::vector<TreeItem>& items, std::int64_t free,
                                         std::int64_t id);

// "locate": find a device folder by its id; the reply's "path".
Json locateRequest(std::int64_t id);
std::string readLocatedPath(const Json& reply);

// "folders": the folder picker's listing; no path for the top level.
struct FolderEntry {
    std::string path;
    std::string name;
    std::int64_t depth = 0;
    std::int64_t id = 0;
    bool more = false;
};
Json foldersRequest(const std::optional<std::string>& path = std::nullopt);
std::vector<FolderEntry> readFolders(const Json& reply);
Json toJson(const FolderEntry& entry);

// "mkdir" and "move" reply with the item's node id "i".
Json mkdirRequest(const std::string& path);
Json moveRequest(const std::string& path, const std::string& to);
std::int64_t readNode(const Json& reply, std::int64_t fallback = 0);

// "plan": announce the files and bytes of one sync run.
Json planRequest(std::int64_t files, std::int64_t bytes);

// "delete": to the device's trash; true when it went to a network drive's hidden trash.
Json deleteRequest(const std::string& path);
bool readNetworkBin(const Json& reply);

// "read" and "write" (run by PeerLink::download and PeerLink::upload).
Json readRequest(const std::string& path, std::int64_t offset);
Json writeRequest(const std::string& path, std::int64_t size, std::int64_t mtime);

// "pairs": the device folders this computer keeps in sync; `peer` only toward computers.
struct PairsFolder {
    std::string path;
    std::int64_t id = 0;
    std::optional<std::string> peer;
};
Json pairsRequest(const std::vector<PairsFolder>& folders);
std::vector<PairsFolder> readPairsFolders(const Json& request);

// "recover": the user's answer; the reply's "ready" is seconds since 1970.
Json recoverRequest(bool confirm);
std::int64_t readRecoverReady(const Json& reply);

// "changed": the sender's shared folders that changed.
Json changedRequest(const std::vector<std::string>& folders);

// "info": describe the device.
struct DeviceInfo {
    std::string name;
    std::string model;
    std::int64_t free = -1;
    bool main = false;
};
Json infoRequest();
DeviceInfo readInfo(const Json& reply);

Json byeRequest();

}  // namespace tw::requests
