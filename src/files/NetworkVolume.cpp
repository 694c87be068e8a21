/*
 * Remembers which roots lie on network mounts and gives those shares a dated trash of their own.
 * isNetwork stores the mount point it finds, and unavailable later holds that point against the
 * current mount table. The stored map is loaded on first use and written back whole on a change,
 * both under `lock`, while asking a share and walking its files happen outside it. toTrash files
 * items under a folder for the day, and removeOldTrash judges age by that folder's name alone, so
 * dayText and parseDay must keep to one format.
 */
#include "files/NetworkVolume.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Mounts.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

using Clock = std::chrono::system_clock;

// The leading dot makes LocalFiles::ignored skip the folder. Under another name, trash already on
// the shares would no longer be found by removeOldTrash.
constexpr std::string_view trashName = ".Twinshelf Trash";
constexpr std::int64_t dayS = 86'400;
constexpr std::int64_t keepS = 2'592'000;  // 30 days

std::string dayText(std::time_t t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Midnight at the start of a "yyyy-MM-dd" day in the current time zone;
// nullopt unless the name is exactly such a date as it would be written.
std::optional<std::time_t> parseDay(std::string_view name) {
    // The shape is checked before any number is read, so atoi below sees digits only.
    if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (name[i] < '0' || name[i] > '9') return std::nullopt;
    auto number = [&](std::size_t at, std::size_t length) {
        return std::atoi(std::string(name.substr(at, length)).c_str());
    };
    std::tm day{};
    // struct tm counts years from 1900 and months from 0, so March is 2.
    day.tm_year = number(0, 4) - 1900;
    day.tm_mon = number(5, 2) - 1;
    day.tm_mday = number(8, 2);
    // Lets mktime work out whether summer time applies on that day.
    day.tm_isdst = -1;
    std::time_t t = std::mktime(&day);
    // mktime rolls impossible dates over instead of failing: 30 February becomes a day in March,
    // dayText writes that day, and the mismatch refuses the name.
    if (t == static_cast<std::time_t>(-1) || dayText(t) != name) return std::nullopt;
    return t;
}

std::time_t startOfToday() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Midnight may lie on the other side of a clock change from now, so the flag from localtime_r
    // cannot be kept.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// Removes a folder below `dirFd` with everything in it, never following a link.
void removeTree(int dirFd, const char* name) {
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* dir = ::fdopendir(fd)) {
        while (const dirent* entry = ::readdir(dir)) {
            // Without this the walk would enter the folder itself again, and then its parent.
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            struct stat st;
            // Asks for the type by name, as d_type may be unknown on some file systems.
            if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode))
                removeTree(fd, entry->d_name);
            else
                ::unlinkat(fd, entry->d_name, 0);
        }
        ::closedir(dir);
    } else {
        ::close(fd);
    }
    ::unlinkat(dirFd, name, AT_REMOVEDIR);
}

// Opens the folder `name` below `dirFd`, creating it when missing, without
// following a link; -1 on failure. Closes `dirFd`.
int enter(int dirFd, const std::string& name) {
    // EEXIST is fine even when something other than a folder has the name: the openat below then
    // fails. `dirFd` is closed on both ways out, so a caller can write fd = enter(fd, ...) down a
    // path.
    if (::mkdirat(dirFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
        ::close(dirFd);
        return -1;
    }
    int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dirFd);
    return fd;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The "<=" yields a last part even when it is empty, so the result has at least one entry and
    // back() is valid. "a/b" gives "a" and "b".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

NetworkVolume::NetworkVolume(std::optional<std::filesystem::path> memoryFile)
    : memoryFile(std::move(memoryFile)) {}

NetworkVolume::Memory& NetworkVolume::loaded() {
    if (remembered) return *remembered;
    Memory memory;
    if (memoryFile) {
        auto text = readWholeFile(*memoryFile);
        if (auto object = text ? parseJsonObject(*text) : std::nullopt) {
            bool allText = true;
            for (auto& [key, value] : object->items()) {
                if (!value.is_string()) {
                    allText = false;
                    break;
                }
                memory[key] = value.get<std::string>();
            }
            // One value that is not text discards the whole map, not just that entry.
            if (!allText) memory.clear();
        }
    }
    // Set even when the file is missing or unreadable, so it is read once at most.
    remembered = std::move(memory);
    return *remembered;
}

void NetworkVolume::save() {
    if (!memoryFile) return;
    Json object = Json::object();
    // Needs loaded() to have run before, as `remembered` is dereferenced unchecked; remember()
    // sees to that.
    for (const auto& [root, point] : *remembered) object[root] = point;
    if (auto text = dumpJson(object)) writeFileAtomically(*memoryFile, *text);
}

bool NetworkVolume::isNetwork(const std::string& root) {
    const auto point = networkMountPoint(root);
    // A negative answer leaves an older entry alone. An unmounted share looks like a plain folder
    // here, and unavailable() needs the old mount point to notice that.
    if (point) remember(root, *point);
    return point.has_value();
}

std::optional<std::string> NetworkVolume::networkMountPoint(const std::string& root) {
    auto mount = mounts::mountHolding(root);
    if (!mount || !mounts::isNetworkType(mount->type)) return std::nullopt;
    return mount->point;
}

void NetworkVolume::remember(const std::string& root, const std::string& point) {
    std::lock_guard<std::mutex> hold(lock);
    auto& memory = loaded();
    auto it = memory.find(root);
    // Repeated calls for an unchanged root end here and do not rewrite the file.
    if (it != memory.end() && it->second == point) return;
    memory[root] = point;
    save();
}

bool NetworkVolume::unavailable(const std::string& root) {
    // The lock is released again before goneFrom, which may wait for a server, so other threads
    // are not held up meanwhile.
    const auto point = rememberedPoint(root);
    return point && goneFrom(*point);
}

std::optional<std::string> NetworkVolume::rememberedPoint(const std::string& root) {
    std::lock_guard<std::mutex> hold(lock);
    auto& memory = loaded();
    auto it = memory.find(root);
    if (it == memory.end()) return std::nullopt;
    return it->second;
}

bool NetworkVolume::goneFrom(const std::string& point) {
    // A mount point that is gone, that a plain folder now stands at, or whose
    // server does not answer: the share is not there.
    mounts::Resolved r = mounts::resolveWithin(point, mounts::checkLimit);
    if (r.status != mounts::Resolved::Status::ok) return true;
    auto mount = mounts::mountOf(mounts::table(), r.path);
    // Finding a mount is not enough: once "/mnt/share" is unmounted, that path can still belong to
    // the mount at "/".
    return !mount || mount->point != point;
}

std::optional<std::string> NetworkVolume::toTrash(const std::string& rootPath, const std::string& path) {
    std::string root = rootPath;
    // With the trailing slash gone, root.size() is the index of the separator in `path`. The root
    // "/" becomes empty, which is why `top` exists.
    if (!root.empty() && root.back() == '/') root.pop_back();
    // Letter case counts wherever the volume tells names apart by it; the same
    // bytes need no asking.
    if (path.size() <= root.size() + 1 || path[root.size()] != '/') return std::nullopt;
    const std::string top = root.empty() ? "/" : root;
    std::string_view head = std::string_view(path).substr(0, root.size());
    // On a volume that ignores letter case, root "/mnt/Nas" accepts "/mnt/nas/a.txt" and leaves
    // "a.txt" as the relative path.
    bool same = head == root ||
                (!LocalFiles::caseSensitive(top) && unicode::lowercased(head) == unicode::lowercased(root));
    if (!same) return std::nullopt;
    std::string_view relative = std::string_view(path).substr(root.size() + 1);
    // Refuses ".." and empty parts, so each entry of `parts` is a real name when it reaches
    // enter() below.
    if (!isSafeRelativePath(relative)) return std::nullopt;
    auto parts = components(relative);

    // The item's own folder, reached without following a link out of the root.
    const std::size_t slash = relative.rfind('/');
    int from = LocalFiles::openFolderBeneath(
        top, slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
    if (from < 0) return std::nullopt;

    // Taken once, so the folder entered and the path returned name the same day even across
    // midnight.
    const std::string today = dayText(std::time(nullptr));
    std::string folderPath = root + "/" + std::string(trashName) + "/" + today;
    int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) fd = enter(fd, std::string(trashName));
    if (fd >= 0) fd = enter(fd, today);
    // Stops before the last part, which is the item itself. For "docs/a.txt" only "docs" is
    // created below the day's folder; `folderPath` follows along as text for the result.
    for (std::size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
        fd = enter(fd, parts[i]);
        folderPath += "/" + parts[i];
    }
    if (fd < 0) {
        ::close(from);
        return std::nullopt;
    }

    const std::string& name = parts.back();
    std::size_t dot = name.rfind('.');
    // A dot at the start or the end makes no extension: ".profile" becomes ".profile (2)", while
    // "a.tar.gz" becomes "a.tar (2).gz".
    bool hasExtension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    std::string rest = hasExtension ? name.substr(0, dot) : name;
    std::string extension = hasExtension ? name.substr(dot) : "";
    std::optional<std::string> moved;
    for (long n = 1;; ++n) {
        std::string candidate = n == 1 ? name : rest + " (" + std::to_string(n) + ")" + extension;
        struct stat st;
        if (::fstatat(fd, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        // Exclusive, so that two moves racing for the same free name never replace each other's item.
        if (LocalFiles::renameExclusive(from, name, fd, candidate)) {
            moved = folderPath + "/" + candidate;
            break;
        }
        // EEXIST means the name was taken since the check above, so the next number is tried.
        // Other errors, such as a target on another mount, would not go away with a new name and
        // end the loop with nullopt.
        if (errno != EEXIST) break;
    }
    ::close(fd);
    ::close(from);
    return moved;
}

void NetworkVolume::clean(const std::string& root) {
    if (cleaningDue(root)) removeOldTrash(root);
}

bool NetworkVolume::cleaningDue(const std::string& root) {
    std::lock_guard<std::mutex> hold(lock);
    auto now = Clock::now();
    auto it = cleaned.find(root);
    if (it != cleaned.end() && now - it->second < std::chrono::seconds(dayS)) return false;
    // Noted under the same lock as the check, so of two threads asking at once only one gets true.
    // It counts from the start of a clean, whatever that achieves, and is not saved to the memory
    // file.
    cleaned[root] = now;
    return true;
}

void NetworkVolume::removeOldTrash(const std::string& rootPath) {
    std::string root = rootPath;
    if (!root.empty() && root.back() == '/') root.pop_back();
    std::string trash = root + "/" + std::string(trashName);
    int fd = ::open(trash.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    // Both sides are local midnights. With no clock change between, a folder dated 30 days ago
    // equals the limit and stays, and one of 31 days ago goes.
    std::time_t limit = startOfToday() - keepS;
    std::vector<std::string> old;
    while (const dirent* entry = ::readdir(dir)) {
        auto day = parseDay(entry->d_name);
        struct stat st;
        // Only a real folder: a link named like a date is not followed out of the trash.
        if (day && *day < limit && ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            old.emplace_back(entry->d_name);
    }
    // Removal waits until the listing is done, as deleting entries while readdir runs can upset
    // it. closedir() comes last because it closes `fd`, which removeTree still needs.
    for (const auto& name : old) removeTree(fd, name.c_str());
    ::closedir(dir);
}

}  // namespace tw
