/*
 * Walks a folder tree depth first and turns it into a Listing. scan() opens the starting folder
 * beneath the root and hands the descriptor to Scanner, whose folder() reads entries through a
 * FolderReader, stores those not ignored under their normalized keys and calls itself for each
 * subfolder it can open. A read failure does not stop the walk: the reader remembers it, the
 * folder's path goes to the unreadable list, and the rest is still listed.
 */
#include "files/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "files/Beneath.h"
#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "platform/Unicode.h"

namespace tw::LocalFiles {
namespace {

constexpr std::int64_t staleAfterMs = 259'200'000;  // 72 hours

// Wall-clock time, since it is compared with file times; a file dated in the future gets a
// negative age and so never counts as stale.
std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string below(const std::string& folder, std::string_view name) {
    // The root has no name of its own: "a" stays "a" there, while below "x" it becomes "x/a".
    if (folder.empty()) return std::string(name);
    std::string out;
    out.reserve(folder.size() + 1 + name.size());
    out += folder;
    out += '/';
    out += name;
    return out;
}

struct Scanner {
    Listing& into;
    std::vector<std::string>* unreadable;

    void failed(const std::string& relative) {
        if (unreadable) unreadable->push_back(relative);
    }

    // Lists the open folder `fd` (taken over) whose relative path is
    // `relative` and whose key is `key`, depth first. NFC works on the
    // components one by one since "/" never combines with its neighbours.
    void folder(int fd, const std::string& relative, const std::string& key) {
        FolderReader reader(fd);
        if (!reader.open()) {
            failed(relative);
            return;
        }
        // The stems wait until the whole folder is read: "a.zip.part" may come out before "a.zip",
        // and markBusy() does nothing for a key not listed yet.
        std::vector<std::string> busyStems;
        while (const dirent* entry = reader.next()) {
            std::string_view name = entry->d_name;
            auto info = reader.examine(entry);
            if (!info) continue;
            if (info->file) {
                if (auto stem = downloadTarget(name)) busyStems.push_back(std::move(*stem));
                if (name.starts_with(partialPrefix)) {
                    // Stale or not, a partial file stays out of the listing.
                    if (nowMs() - info->time > staleAfterMs) ::unlinkat(reader.fd(), entry->d_name, 0);
                    continue;
                }
            }
            if (ignored(name, info->hidden)) continue;
            if (!info->dir && !info->file) continue;

            std::string path = below(relative, name);
            std::string itemKey = below(key, normalKey(name));
            Item item;
            item.path = path;
            item.dir = info->dir;
            item.size = info->dir ? 0 : info->size;
            item.time = info->dir ? 0 : info->time;
            // Two names in one folder that normalize to the same key share one entry, and the one
            // read later wins.
            into.insert_or_assign(itemKey, std::move(item));
            if (info->dir) {
                // The entry may have changed since it was examined. If a link or a file now stands
                // in its place, these flags make the open fail, and the path is reported as
                // unreadable while its folder item stays listed.
                int sub =
                    ::openat(reader.fd(), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0)
                    failed(path);
                else
                    folder(sub, path, itemKey);
            }
        }
        if (!reader.complete()) failed(relative);
        for (const std::string& stem : busyStems) {
            into.markBusy(below(key, normalKey(stem)));
        }
    }
};

// `lowerSuffix` is lower-case ASCII.
bool endsWithAnyAsciiCase(std::string_view text, std::string_view lowerSuffix) {
    if (text.size() < lowerSuffix.size()) return false;
    text.remove_prefix(text.size() - lowerSuffix.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lowerSuffix[i]) return false;
    }
    return true;
}

}  // namespace

FolderReader::FolderReader(int fd) : dir(fd >= 0 ? ::fdopendir(fd) : nullptr) {
    // fdopendir() takes the descriptor over only when it succeeds, so after a failure it must be
    // closed here.
    if (fd >= 0 && !dir) ::close(fd);
}

FolderReader::~FolderReader() {
    if (dir) ::closedir(dir);
}

const dirent* FolderReader::next() {
    for (;;) {
        // readdir() returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) {
            if (errno != 0) whole = false;
            return nullptr;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && unicode::isValidUtf8(name)) return entry;
    }
}

std::optional<Info> FolderReader::examine(const dirent* entry) {
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) return describe(st);
    if (errno != ENOENT) whole = false;
    return std::nullopt;
}

// "Photo.JPG.CRDOWNLOAD" gives "Photo.JPG" with its letter case kept; ".part" alone gives nothing,
// because no name would remain.
std::optional<std::string> downloadTarget(std::string_view name) {
    for (std::string_view suffix : {std::string_view(".part"), std::string_view(".crdownload")}) {
        // Only ASCII letters lower-case to these endings' letters, so every other
        // name is turned away before the costly lower-casing of each file seen.
        if (name.size() <= suffix.size() || !endsWithAnyAsciiCase(name, suffix)) continue;
        std::string lower = unicode::lowercased(name);
        if (lower.size() > suffix.size() && lower.ends_with(suffix))
            return std::string(name.substr(0, name.size() - suffix.size()));
    }
    return std::nullopt;
}

void scan(const std::string& root, const std::string& relative, Listing& into,
          std::vector<std::string>* unreadable) {
    Scanner scanner{into, unreadable};
    const int fd = openFolderBeneath(root, relative);
    // A starting folder that does not exist is reported just like one that cannot be read, as both
    // come back as -1.
    if (fd < 0) {
        scanner.failed(relative);
        return;
    }
    scanner.folder(fd, relative, normalKey(relative));
}

}  // namespace tw::LocalFiles
