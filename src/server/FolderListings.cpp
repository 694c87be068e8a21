#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_set>

#include "files/Beneath.h"
#include "files/FolderScan.h"
#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "link/PeerLink.h"
#include "link/Requests.h"
#include "platform/FileHandle.h"
#include "platform/Mounts.h"
#include "platform/Unicode.h"
#include "server/FolderListings.h"

namespace tw::listings {
namespace {

std::string below(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());  // no spare room: a deep tree holds many long paths
    path = folder;
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

// Reply bytes an item takes at the least besides its path: a walk that has
// passed the message limit by this count stops, its reply could never be sent.
constexpr std::size_t itemBytes = 32;
constexpr std::size_t replyLimit = PeerLink::messageFrameLimit;

// One folder on the way down: its identity for the way back up through "..",
// and its subfolders still to be listed, as the places of their items (whose
// paths they are named by: a level holds no path of its own).
struct Level {
    dev_t device = 0;
    ino_t node = 0;
    std::vector<std::size_t> subfolders;
    std::size_t next = 0;
};

bool isLevel(int fd, const Level& level) {
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.node;
}

// The folder above the open folder `fd` is `level`.
bool leadsBackTo(int fd, const Level& level) {
    FileHandle up(::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return isLevel(up.get(), level);
}

// No item: the listed folder itself.
constexpr std::size_t topFolder = std::numeric_limits<std::size_t>::max();

// Lists the folder open as `fd` (not taken over) into `items`: its entries,
// never following a symbolic link, named below the path of the item `parent`
// (read there each time, as `items` grows: a deep tree's paths are not copied).
// Its subfolders and identity go to `level`; false when the folder or an entry
// could not be read.
bool listFolder(int fd, std::size_t parent, std::vector<requests::TreeItem>& items, std::size_t& bytes,
                Level& level) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    level.device = st.st_dev;
    level.node = st.st_ino;
    LocalFiles::FolderReader folder(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.open()) return false;
    std::vector<std::string> busy;  // lower-cased names being downloaded
    const std::size_t first = items.size();
    while (const dirent* entry = folder.next()) {
        const std::string_view name = entry->d_name;
        const auto info = folder.examine(entry);
        if (!info) continue;
        if (info->file) {
            if (auto target = LocalFiles::downloadTarget(name)) busy.push_back(unicode::lowercased(*target));
        }
        if (LocalFiles::ignored(name, info->hidden) || (!info->dir && !info->file)) continue;
        std::string path = below(parent == topFolder ? std::string_view() : items[parent].p, name);
        bytes += path.size() + itemBytes;
        items.push_back({.p = std::move(path),
                         .d = info->dir,
                         .s = info->dir ? 0 : info->size,
                         .m = info->dir ? 0 : info->time,
                         .i = info->node});
        if (info->dir) level.subfolders.push_back(items.size() - 1);
    }
    // Names are compared without letter case only in a folder with a download in it.
    if (!busy.empty()) {
        const std::unordered_set<std::string> downloading(busy.begin(), busy.end());
        for (std::size_t i = first; i < items.size(); ++i)
            if (!items[i].d && downloading.contains(unicode::lowercased(lastPart(items[i].p))))
                items[i].b = true;
    }
    return folder.complete();
}

// Hands the name of each visible subfolder of `path` to `found`, in listing
// order, until it returns false. A link to a folder is no subfolder.
void eachVisibleSubfolder(const std::string& path, const std::function<bool(std::string_view)>& found) {
    LocalFiles::FolderReader folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.open()) return;
    while (const dirent* entry = folder.next()) {
        if (LocalFiles::ignored(entry->d_name, false)) continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder =
                ::fstatat(folder.fd(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (isFolder && !found(entry->d_name)) return;
    }
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path.substr(path.rfind('/') + 1));
}

// A standard folder of the user's, as the desktop's user-dirs name it.
std::optional<std::string> standardFolder(GUserDirectory which) {
    const char* path = g_get_user_special_dir(which);
    if (!path || !*path || !unicode::isValidUtf8(path)) return std::nullopt;
    // The desktop's convention: one set to the home folder itself is switched off.
    if (mounts::lexicalAbsolute(path) == mounts::lexicalAbsolute(g_get_home_dir())) return std::nullopt;
    return std::string(path);
}

// Removable drives as the desktop mounts them: /media/<user>/<name>,
// /run/media/<user>/<name>, or /media/<name> directly.
std::vector<std::string> volumes() {
    const std::string user = g_get_user_name();
    const std::string parents[] = {"/media/" + user + "/", "/run/media/" + user + "/", "/media/"};
    std::vector<std::string> found;
    for (const mounts::Mount& mount : mounts::table()) {
        const std::string& point = mount.point;
        if (point == "/media/" + user || !unicode::isValidUtf8(point)) continue;
        for (const std::string& parent : parents) {
            const std::string_view rest =
                std::string_view(point).substr(std::min(parent.size(), point.size()));
            if (!point.starts_with(parent) || rest.empty() || rest.find('/') != std::string_view::npos)
                continue;
            // A drive mounted over another at the same place is one volume.
            if (std::find(found.begin(), found.end(), point) == found.end()) found.push_back(point);
            break;
        }
    }
    return found;
}

}  // namespace

bool walk(const std::string& root, const std::string& relative, std::vector<requests::TreeItem>& items) {
    const int fd = LocalFiles::openFolderBeneath(root, relative);
    if (fd < 0) return false;
    // Items are named below `relative`, as the folder was asked for.
    const std::size_t first = items.size();
    const bool whole = walkOpen(fd, items) == Walked::whole;
    if (!relative.empty())
        for (std::size_t i = first; i < items.size(); ++i) items[i].p = below(relative, items[i].p);
    return whole;
}

Walked walkOpen(int folder, std::vector<requests::TreeItem>& items) {
    // Depth first without recursion, one folder open at a time: a tree may be
    // nested far deeper than a thread's stack or the descriptor limit allows.
    FileHandle current(folder);
    std::vector<Level> levels(1);
    std::size_t bytes = 0;
    bool whole = listFolder(current.get(), topFolder, items, bytes, levels.back());
    while (!levels.empty()) {
        if (bytes > replyLimit) return Walked::tooLarge;
        Level& level = levels.back();
        if (level.next < level.subfolders.size()) {
            const std::size_t item = level.subfolders[level.next++];
            const std::string_view path = items[item].p;
            const std::string name(path.substr(path.rfind('/') + 1));
            FileHandle sub(
                ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.get() < 0) {
                whole = false;
                continue;
            }
            Level child;
            whole = listFolder(sub.get(), item, items, bytes, child) && whole;
            if (child.subfolders.empty()) continue;
            // Entered only when the way back up is open (it is not where the
            // folder may be read but not searched: then nothing below it can be opened either).
            if (!leadsBackTo(sub.get(), level)) {
                whole = false;
                continue;
            }
            current = std::move(sub);
            levels.push_back(std::move(child));
            continue;
        }
        levels.pop_back();
        if (levels.empty()) break;
        // Back up to the folder above; one moved away meanwhile ends the walk.
        FileHandle up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!isLevel(up.get(), levels.back())) return Walked::unreadable;
        current = std::move(up);
    }
    return whole ? Walked::whole : Walked::unreadable;
}

Json roots() {
    struct Standard {
        GUserDirectory which;
        bool probe;  // the first three are never looked into
    };
    static constexpr Standard standard[] = {
        {G_USER_DIRECTORY_DESKTOP, false},  {G_USER_DIRECTORY_DOCUMENTS, false},
        {G_USER_DIRECTORY_DOWNLOAD, false}, {G_USER_DIRECTORY_PICTURES, true},
        {G_USER_DIRECTORY_MUSIC, true},     {G_USER_DIRECTORY_VIDEOS, true},
    };
    Json entries = Json::array();
    for (const Standard& folder : standard) {
        const auto path = standardFolder(folder.which);
        if (!path || !LocalFiles::isDirectory(*path)) continue;
        entries.push_back(folderItem(*path, lastComponent(*path), folder.probe));
    }
    const std::string home = g_get_home_dir();
    if (unicode::isValidUtf8(home)) entries.push_back(folderItem(home, lastComponent(home), true));
    for (const std::string& volume : volumes())
        entries.push_back(folderItem(volume, lastComponent(volume), false));
    return entries;
}

Json children(const std::string& path) {
    std::vector<std::string> names;
    eachVisibleSubfolder(path, [&](std::string_view name) {
        names.emplace_back(name);
        return true;
    });
    unicode::sortNaturally(names);
    Json entries = Json::array();
    for (const std::string& name : names) {
        const std::string full = LocalFiles::join(path, name);
        entries.push_back(folderItem(full, name, !protectedFolders().contains(full)));
    }
    return entries;
}

Json folderItem(const std::string& path, const std::string& name, bool probe) {
    const auto info = LocalFiles::lookup(path);
    return requests::toJson(requests::FolderEntry{.path = path,
                                                  .name = name,
                                                  .depth = 0,
                                                  .id = info ? info->node : 0,
                                                  .more = probe ? hasSubfolders(path) : true});
}

bool hasSubfolders(const std::string& path) {
    bool found = false;
    eachVisibleSubfolder(path, [&](std::string_view) {
        found = true;
        return false;
    });
    return found;
}

const std::set<std::string>& protectedFolders() {
    static const std::set<std::string> folders = [] {
        std::set<std::string> paths;
        for (GUserDirectory which :
             {G_USER_DIRECTORY_DESKTOP, G_USER_DIRECTORY_DOCUMENTS, G_USER_DIRECTORY_DOWNLOAD}) {
            if (auto path = standardFolder(which)) paths.insert(*path);
        }
        return paths;
    }();
    return folders;
}

}  // namespace tw::listings
