#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <unordered_map>

#include "link/Requests.h"
#include "platform/Mounts.h"
#include "platform/Unicode.h"
#include "server/PeerServer.h"
#include "sync/Beneath.h"
#include "sync/FolderScan.h"
#include "sync/LocalFiles.h"

namespace tw {
namespace {

std::string below(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty()) path += '/';
    path += name;
    return path;
}

// The folder `relative` is open as `fd`; its entries first, then each
// subfolder's contents, never following a symbolic link. False when a folder
// or an entry could not be read: what is missing is not gone.
bool walkFolder(int fd, const std::string& relative, std::vector<requests::TreeItem>& items) {
    LocalFiles::FolderReader folder(fd);
    if (!folder.open()) return false;
    std::unordered_map<std::string, std::size_t> files;  // lower-cased name -> position in items
    std::vector<std::string> busy;                       // lower-cased names being downloaded
    std::vector<std::string> subfolders;
    while (const dirent* entry = folder.next()) {
        const std::string_view name = entry->d_name;
        const auto info = folder.examine(entry);
        if (!info) continue;
        if (info->file) {
            if (auto target = LocalFiles::downloadTarget(name)) busy.push_back(unicode::lowercased(*target));
        }
        if (LocalFiles::ignored(name, info->hidden) || (!info->dir && !info->file)) continue;
        std::string path = below(relative, name);
        if (info->file) files[unicode::lowercased(name)] = items.size();
        items.push_back({.p = path,
                         .d = info->dir,
                         .s = info->dir ? 0 : info->size,
                         .m = info->dir ? 0 : info->time,
                         .i = info->node});
        if (info->dir) subfolders.push_back(std::move(path));
    }
    for (const std::string& name : busy) {
        if (auto it = files.find(name); it != files.end()) items[it->second].b = true;
    }
    bool complete = folder.complete();
    for (const std::string& path : subfolders) {
        const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
        const int sub =
            ::openat(folder.fd(), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        complete = walkFolder(sub, path, items) && complete;
    }
    return complete;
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

bool PeerServer::walk(const std::string& root, const std::string& relative,
                      std::vector<requests::TreeItem>& items) {
    return walkFolder(LocalFiles::openFolderBeneath(root, relative), relative, items);
}

Json PeerServer::roots() {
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

Json PeerServer::children(const std::string& path) {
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

Json PeerServer::folderItem(const std::string& path, const std::string& name, bool probe) {
    const auto info = LocalFiles::lookup(path);
    return requests::toJson(requests::FolderEntry{.path = path,
                                                  .name = name,
                                                  .depth = 0,
                                                  .id = info ? info->node : 0,
                                                  .more = probe ? hasSubfolders(path) : true});
}

bool PeerServer::hasSubfolders(const std::string& path) {
    bool found = false;
    eachVisibleSubfolder(path, [&](std::string_view) {
        found = true;
        return false;
    });
    return found;
}

const std::set<std::string>& PeerServer::protectedFolders() {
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

}  // namespace tw
