/*
 * Answers the requests a device would get, using an ordinary local folder as its storage. answer()
 * picks a handler by operation name; the handler maps device paths to paths below root, works on
 * the real files and returns either a JSON result or an error reply. Nothing is cached between
 * requests, so changes a test makes directly in the folder show up in the next answer. Items are
 * identified by node numbers, which are looked up afresh for each reply.
 */
#include "support/DeviceStorage.h"

#include <algorithm>
#include <vector>

#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "link/Requests.h"

namespace tw::test {
namespace fs = std::filesystem;
using requests::errorReply;
namespace code = requests::code;

namespace {

bool hiddenName(const fs::path& path) {
    return path.filename().string().starts_with(".");
}

// A folder that cannot be opened gives an empty iteration and so counts as having no subfolders.
// Links to folders do not count either.
bool hasSubfolder(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (!hiddenName(entry.path()) && entry.is_directory(ec) && !entry.is_symlink(ec)) return true;
    return false;
}

Json ok(std::int64_t node) {
    return {{"ok", true}, {"i", node}};
}

}  // namespace

std::optional<fs::path> DeviceStorage::resolve(const std::string& devicePath) const {
    if (devicePath == "/") return root;
    if (!devicePath.starts_with("/") || !isSafeRelativePath(std::string_view(devicePath).substr(1)))
        return std::nullopt;
    // The leading slash has to go, because joining an absolute path would replace root instead of
    // extending it: /Docs/a becomes root/Docs/a.
    return root / devicePath.substr(1);
}

// The reverse of resolve for items below root. It compares the path text only and does not touch
// the disk.
std::string DeviceStorage::devicePathOf(const fs::path& path) const {
    return "/" + path.lexically_relative(root).generic_string();
}

// Gives 0 when the lookup finds nothing, so a reply can still be built if the item has just
// vanished.
std::int64_t DeviceStorage::node(const fs::path& path) {
    const auto info = LocalFiles::lookup(path.string());
    return info ? info->node : 0;
}

std::int64_t DeviceStorage::mtimeMs(const fs::path& path) {
    const auto info = LocalFiles::lookup(path.string());
    return info ? info->time : 0;
}

// A test can set freeSpace to pretend the device is full; otherwise the real disk is asked.
std::int64_t DeviceStorage::free() const {
    return freeSpace ? *freeSpace : LocalFiles::freeSpace(root.string());
}

Json DeviceStorage::answer(const std::string& op, const Json& request) const {
    if (op == "tree") return tree(request);
    if (op == "locate") return locate(request);
    if (op == "folders") return folders(request);
    if (op == "mkdir") return mkdir(request);
    if (op == "move") return move(request);
    if (op == "delete") return remove(request);
    // These are acknowledged without reading the request or keeping anything from it.
    if (op == "plan" || op == "pairs" || op == "changed") return {{"ok", true}};
    if (op == "recover") return {{"ready", recoverReady}};
    if (op == "info") return {{"name", name}, {"model", model}, {"free", free()}, {"main", true}};
    return errorReply(code::unknownOp, op);
}

Json DeviceStorage::tree(const Json& request) const {
    auto folder = resolve(jsonString(request, "path", ""));
    if (!folder) return errorReply(code::badPath);
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) return errorReply(code::notFound);
    std::vector<requests::TreeItem> items;
    // The increment sets ec anew before the condition tests it, so trouble with a single item does
    // not end the walk, but a failed step does.
    for (auto it = fs::recursive_directory_iterator(*folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (hiddenName(it->path())) {
            // Skipping the entry alone would still list what lies inside a hidden folder, so the
            // descent is called off too.
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        requests::TreeItem item;
        // Relative to the requested folder, not to root: in a tree of /Docs, the file /Docs/a/b is
        // listed as a/b.
        item.p = it->path().lexically_relative(*folder).generic_string();
        item.d = it->is_directory(ec) && !it->is_symlink(ec);
        item.s = item.d ? 0 : static_cast<std::int64_t>(it->file_size(ec));
        item.m = item.d ? 0 : mtimeMs(it->path());
        item.i = node(it->path());
        items.push_back(std::move(item));
    }
    // Directory iteration has no fixed order. Sorting makes replies repeatable and puts a folder
    // before its contents.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.p < b.p; });
    return requests::treeReply(items, free(), node(*folder));
}

// Tries the folders one by one until a node matches, so it finds a folder after a rename. The walk
// yields only what is below root, never root itself.
Json DeviceStorage::locate(const Json& request) const {
    const std::int64_t id = jsonInt(request, "id", 0);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec) && node(it->path()) == id)
            return {{"path", devicePathOf(it->path())}};
    }
    return errorReply(code::notFound);
}

Json DeviceStorage::folders(const Json& request) const {
    // A missing path means the top folder here, while in the other handlers it is empty and gets
    // badPath.
    auto folder = resolve(jsonString(request, "path", "/"));
    if (!folder) return errorReply(code::badPath);
    std::error_code ec;
    if (!fs::is_directory(*folder, ec)) return errorReply(code::notFound);
    Json list = Json::array();
    for (const auto& entry : fs::directory_iterator(*folder, ec)) {
        if (hiddenName(entry.path()) || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        list.push_back(requests::toJson(
            requests::FolderEntry{devicePathOf(entry.path()), entry.path().filename().string(), 0,
                                  node(entry.path()), hasSubfolder(entry.path())}));
    }
    return {{"folders", std::move(list)}};
}

Json DeviceStorage::mkdir(const Json& request) const {
    auto folder = resolve(jsonString(request, "path", ""));
    if (!folder) return errorReply(code::badPath);
    std::error_code ec;
    // Looks at the item itself and not through a link, so a file or any link in the way gives
    // exists. A folder already there is accepted, and repeating the request succeeds.
    if (fs::exists(fs::symlink_status(*folder, ec)) && !fs::is_directory(fs::symlink_status(*folder, ec)))
        return errorReply(code::exists);
    fs::create_directories(*folder, ec);
    // Judged by whether the folder is there now, not by the error code of the creation.
    if (!fs::is_directory(*folder, ec)) return errorReply(code::failed, "mkdir");
    return ok(node(*folder));
}

Json DeviceStorage::move(const Json& request) const {
    auto from = resolve(jsonString(request, "path", ""));
    auto to = resolve(jsonString(request, "to", ""));
    if (!from || !to || *from == root || *to == root) return errorReply(code::badPath);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*from, ec))) return errorReply(code::notFound);
    // A rename would silently replace an existing file, so a taken target is refused beforehand.
    if (fs::exists(fs::symlink_status(*to, ec))) return errorReply(code::exists);
    // Missing parent folders are not created, unlike in mkdir; the caller has to make them first.
    if (!fs::is_directory(to->parent_path(), ec)) return errorReply(code::notFound);
    fs::rename(*from, *to, ec);
    if (ec) return errorReply(code::failed, ec.message());
    return ok(node(*to));
}

// The device's trash lies outside what the protocol shows, so a deletion simply removes.
Json DeviceStorage::remove(const Json& request) const {
    auto item = resolve(jsonString(request, "path", ""));
    // Without the check for root, deleting "/" would empty the whole storage.
    if (!item || *item == root) return errorReply(code::badPath);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*item, ec))) return errorReply(code::notFound);
    // Removes a folder with its contents, but a link only as a link; its target stays.
    fs::remove_all(*item, ec);
    if (ec) return errorReply(code::failed, "trash");
    return {{"ok", true}};
}

}  // namespace tw::test
