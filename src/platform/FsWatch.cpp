/*
 * Turns inotify events for a folder tree into batches of changed paths, with flags for lost events
 * and a root that is gone. start() watches the root and the folders below it, then the folders
 * above it, whose moves would make the root's path wrong. read() drains the queue without blocking
 * and passes each event to handle(), which finds the folder's path by watch descriptor in the
 * shared map. That map has to follow the tree, so handle() adds folders that appear and removes
 * those that are moved away.
 */
#include "platform/FsWatch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Mounts.h"

namespace tw::fswatch {
namespace {

// IN_ONLYDIR refuses anything but a folder, and IN_EXCL_UNLINK ends events for files that are
// deleted but still open.
constexpr std::uint32_t treeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                   IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                   IN_EXCL_UNLINK;
constexpr std::uint32_t selfMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t entryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

// An empty name gives the folder with a closing slash ("/a" becomes "/a/"), which removeTree uses
// as its prefix.
std::string child(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

bool isDirEntry(int dirFd, const dirent& entry) {
    if (entry.d_type == DT_DIR) return true;
    // Some file systems leave the type unknown, and only then is a stat needed. A link to a folder
    // does not count as a folder.
    if (entry.d_type != DT_UNKNOWN) return false;
    struct stat st;
    return ::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// A file that has no name yet (made with O_TMPFILE) reports its writes under
// "#" and its node number, where nothing stands; its naming comes as a
// creation of its own. A real file of such a name still counts.
bool unnamedFileEvent(const inotify_event& event, std::string_view name, const std::string& path) {
    // "#1234" passes on to the stat, "#12a" does not, so the extra call is made only for names of
    // this form.
    if ((event.mask & entryMask) || name.size() < 2 || name[0] != '#' ||
        name.find_first_not_of("0123456789", 1) != std::string_view::npos)
        return false;
    struct stat st;
    return ::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

}  // namespace

TreeWatch::TreeWatch() {
    inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

TreeWatch::~TreeWatch() {
    if (inotifyFd >= 0) ::close(inotifyFd);
}

bool TreeWatch::start(const std::string& root) {
    if (inotifyFd < 0) return false;
    rootPath = root;
    // The tree comes first: watchAncestors leaves alone any descriptor already in the map.
    if (!addTree(root, true, nullptr)) return false;
    watchAncestors();
    return true;
}

bool TreeWatch::addTree(const std::string& path, bool isRoot, std::vector<std::string>* report) {
    // Below the root, never follow a symbolic link: it could lead out of the tree.
    std::uint32_t mask = treeMask | (isRoot ? 0 : IN_DONT_FOLLOW);
    // The watch is set before the folder is listed. An entry made in between is then seen by the
    // listing, by an event or by both; the other order could miss it.
    int wd = ::inotify_add_watch(inotifyFd, path.c_str(), mask);
    if (wd < 0) {
        // The limit on watches or memory was reached, so part of the tree goes unwatched. Other
        // failures, such as a folder that has just vanished, leave the flag alone.
        if (errno == ENOSPC || errno == ENOMEM) allWatched = false;
        return false;
    }
    // inotify returns the same descriptor for a folder it already watches, so adding one again
    // just refreshes its path.
    watched[wd] = Watched{path, Role::tree};
    if (isRoot) rootWd = wd;

    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (isRoot ? 0 : O_NOFOLLOW));
    if (fd < 0) return true;
    DIR* dir = ::fdopendir(fd);
    // fdopendir() takes over the descriptor only when it succeeds; on failure it still has to be
    // closed here.
    if (!dir) {
        ::close(fd);
        return true;
    }
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::string inner = child(path, entry->d_name);
        if (report) report->push_back(inner);
        if (isDirEntry(::dirfd(dir), *entry)) addTree(inner, false, report);
    }
    ::closedir(dir);
    return true;
}

void TreeWatch::removeTree(const std::string& path) {
    // With the slash, removing "/a/b" takes "/a/b/c" along but spares "/a/bc".
    std::string below = child(path, "");
    for (auto it = watched.begin(); it != watched.end();) {
        const Watched& w = it->second;
        if (w.role == Role::tree && it->first != rootWd &&
            (w.path == path || w.path.compare(0, below.size(), below) == 0)) {
            ::inotify_rm_watch(inotifyFd, it->first);
            // Erased at once, so events still queued for this descriptor, its IN_IGNORED included,
            // find no entry in handle() and are dropped.
            it = watched.erase(it);
        } else {
            ++it;
        }
    }
}

void TreeWatch::watchAncestors() {
    std::string absolute = mounts::lexicalAbsolute(rootPath);
    if (absolute == "/") return;
    rootName = absolute.substr(absolute.rfind('/') + 1);
    std::string folder = absolute;
    bool parent = true;
    // For "/home/u/data" the name is "data", the parent "/home/u", and the ancestors "/home" and
    // "/". Only the parent reports entries, as only there can the root's name change hands.
    while (folder != "/") {
        std::size_t slash = folder.rfind('/');
        folder = slash == 0 ? "/" : folder.substr(0, slash);
        std::uint32_t mask = selfMask | (parent ? entryMask : 0);
        int wd = ::inotify_add_watch(inotifyFd, folder.c_str(), mask);
        if (wd >= 0 && !watched.count(wd))
            watched[wd] = Watched{folder, parent ? Role::parent : Role::ancestor};
        parent = false;
    }
}

Batch TreeWatch::read() {
    Batch batch;
    if (inotifyFd < 0) return batch;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(inotifyFd, buffer, sizeof buffer);
        // An empty queue ends up here too, as the descriptor does not block.
        if (n <= 0) break;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            handle(*event, batch);
            // Events vary in size: len counts the name with its padding and is 0 when there is
            // none.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // The rescan reports no paths, so after an overflow the batch's list is incomplete and the
    // caller must look for changes itself.
    if (batch.overflow && rootWd >= 0) {
        // Folders made while events were lost have no watch yet.
        if (!addTree(rootPath, true, nullptr)) batch.rootGone = true;
    }
    return batch;
}

void TreeWatch::handle(const inotify_event& event, Batch& batch) {
    if (event.mask & IN_Q_OVERFLOW) {
        batch.overflow = true;
        return;
    }
    auto it = watched.find(event.wd);
    if (it == watched.end()) return;
    const std::string_view name = event.len ? std::string_view(event.name) : std::string_view();
    // The kernel has already dropped this watch, so its descriptor must leave the map.
    if (event.mask & IN_IGNORED) {
        if (event.wd == rootWd) {
            batch.rootGone = true;
            rootWd = -1;
        }
        watched.erase(it);
        return;
    }
    // A copy, because addTree and removeTree below change the map.
    const Watched w = it->second;
    if (w.role != Role::tree) {
        if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) batch.rootGone = true;
        if (w.role == Role::parent && (event.mask & entryMask) && name == rootName) batch.rootGone = true;
        return;
    }
    if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_UNMOUNT)) {
        if (event.wd == rootWd)
            batch.rootGone = true;
        else if (event.mask & IN_UNMOUNT)
            batch.paths.push_back(w.path);  // what was mounted there is gone
        // A folder below the root that moved or went away is reported by its parent's event.
        return;
    }
    std::string path = name.empty() ? w.path : child(w.path, name);
    if (unnamedFileEvent(event, name, path)) return;
    batch.paths.push_back(path);
    if (event.mask & IN_ISDIR) {
        // Otherwise the old watches would go on reporting under the former path. If the folder
        // only moved within the tree, its IN_MOVED_TO adds it again under the new one.
        if (event.mask & IN_MOVED_FROM) removeTree(path);
        // Things may have been put into the folder before its watch existed, so whatever is found
        // inside is reported as changed too.
        if (event.mask & (IN_CREATE | IN_MOVED_TO)) addTree(path, false, &batch.paths);
    }
}

}  // namespace tw::fswatch
