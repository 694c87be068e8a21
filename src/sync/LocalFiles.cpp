/*
 * Gives the sync its basic file operations on top of POSIX calls: renaming without overwriting,
 * times, free space, which names to skip, and the names of partly received files. The functions
 * share no state and report failure by their return value, the renames also through errno. move
 * builds on renameExclusive and adds the handling of names that differ only in case, while the
 * partial-file functions agree on one name layout: prefix, path digest, size, time.
 */
#include "sync/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "platform/Mounts.h"
#include "platform/Trash.h"
#include "platform/Unicode.h"

namespace tw::LocalFiles {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Compares device and inode without following links, so a symbolic link is not the same item as
// its target.
bool sameItem(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace

bool renameExclusive(int fromDir, const std::string& from, int toDir, const std::string& to) {
    if (::renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL and ENOSYS mean that the file system or the kernel lacks RENAME_NOREPLACE. Other
    // errors, EEXIST among them, are real answers and go back to the caller in errno.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // No exclusive rename here: the window between check and rename is the best such a volume allows.
    struct stat st;
    if (::fstatat(toDir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::renameat(fromDir, from.c_str(), toDir, to.c_str()) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // An error is forgiven when a folder is there after all; isDirectory follows links, so a link
    // to a folder counts.
    return !error || isDirectory(path);
}

// Puts exactly one slash at the seam if the root ends in at most one: "/r/" and "//a/b" give
// "/r/a/b". An empty relative path returns the root unchanged.
std::string join(std::string_view root, std::string_view relative) {
    if (relative.empty()) return std::string(root);
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    std::string out(root);
    if (out.empty() || out.back() != '/') out += '/';
    out += relative;
    return out;
}

Info describe(const struct stat& st) {
    Info info;
    info.dir = S_ISDIR(st.st_mode);
    info.file = S_ISREG(st.st_mode);
    info.size = static_cast<std::int64_t>(st.st_size);
    // Whole milliseconds, with the finer part cut off: 12 s and 345,678,901 ns become 12345.
    info.time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    info.node = static_cast<std::int64_t>(st.st_ino);
    return info;
}

std::optional<Info> lookup(const std::string& path) {
    struct stat st;
    // Does not follow links, so a symbolic link is reported as neither folder nor file.
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return describe(st);
}

bool setTime(const std::string& path, std::int64_t ms) {
    return setTime(AT_FDCWD, path, ms);
}

bool setTime(int folder, const std::string& name, std::int64_t ms) {
    // Floor division: a time before 1970 needs a non-negative nanosecond part.
    std::int64_t seconds = ms / 1000;
    // For -1500 the division gives -1 and the rest -500; the correction makes them -2 and 500,
    // which is again -1.5 s. describe turns that pair back into -1500.
    std::int64_t rest = ms % 1000;
    if (rest < 0) {
        seconds -= 1;
        rest += 1000;
    }
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = static_cast<long>(rest * 1000000);
    times[1] = times[0];
    return ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool move(const std::string& from, const std::string& to) {
    if (from == to || unicode::lowercased(from) != unicode::lowercased(to))
        return renameExclusive(AT_FDCWD, from, AT_FDCWD, to);
    // Only the letter case differs. Where names ignore case the target is the
    // source itself; anywhere else it may be another file, which must stay.
    if (renameExclusive(AT_FDCWD, from, AT_FDCWD, to)) return true;
    // Goes on only if the target that blocks the rename is the source under its other spelling.
    // The same inode is not proof enough: on a case-sensitive volume "a" and "A" may be two hard
    // links to one file, and both must stay.
    if (errno != EEXIST || !sameItem(from, to) || caseSensitive(from)) return false;
    // A plain rename onto the same entry may do nothing at all on such volumes:
    // go through a unique name in the same folder.
    std::string step = from + ".twsync-" + hex(crypto::randomBytes(8));
    if (!renameExclusive(AT_FDCWD, from, AT_FDCWD, step)) return false;
    if (renameExclusive(AT_FDCWD, step, AT_FDCWD, to)) return true;
    const int failure = errno;  // the caller reports this one, not the way back's
    ::rename(step.c_str(), from.c_str());
    errno = failure;
    return false;
}

bool toTrash(const std::string& path) {
    return trash::moveToTrash(path);
}

std::int64_t freeSpace(const std::string& path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return -1;
    // Counts the blocks open to ordinary users, without those reserved for root, in units of the
    // fragment size.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::optional<bool> caseSensitivity(const std::string& path) {
    auto mount = mounts::mountHolding(path);
    if (!mount) return std::nullopt;
    return mounts::caseSensitive(*mount);
}

bool caseSensitive(const std::string& path) {
    // An unknown volume counts as ignoring case, the careful choice: names that differ only in
    // case are then treated as possible clashes.
    return caseSensitivity(path).value_or(false);
}

bool partialDownload(std::string_view name) {
    static constexpr std::array<std::string_view, 5> suffixes = {".crdownload", ".part", ".partial",
                                                                 ".opdownload", ".download"};
    for (auto suffix : suffixes) {
        // Something must stand before the suffix: "a.part" has 6 characters against 5 and matches,
        // while a bare ".part" does not. The suffixes are lower case, so the caller lowers the
        // name first, as ignored does.
        if (endsWith(name, suffix)) return unicode::graphemeCount(name) > suffix.size();
    }
    return false;
}

// The first tests use the name as it is, the later ones its lower-case form, so "Thumbs.db" and
// "A.TMP" are skipped too. `hidden` comes from the caller and only matters when no name rule
// applies.
bool ignored(std::string_view name, bool hidden) {
    if (name.empty()) return true;
    if (name.front() == '.') return true;
    if (name.starts_with("~$")) return true;
    if (name == "Icon\r") return true;
    std::string lower = unicode::lowercased(name);
    if (lower == "thumbs.db" || lower == "desktop.ini") return true;
    if (endsWith(lower, ".tmp") && unicode::graphemeCount(lower) >= 5) return true;
    if (partialDownload(lower)) return true;
    return hidden;
}

// Depends on the path alone, through the first 8 bytes of its SHA-256 digest, so partial files for
// different versions of one file share this stem.
std::string partialStem(std::string_view path) {
    auto digest = crypto::sha256(bytesOf(path));
    return std::string(partialPrefix) + hex(std::span<const std::uint8_t>(digest.data(), 8)) + "-";
}

// Size and time mark the version: 2048 bytes at time 1500 give the stem followed by
// "2048-1500.tmp". A changed file gets another name, so its data is not mixed with an older part.
std::string partialName(std::string_view path, std::int64_t size, std::int64_t time) {
    return partialStem(path) + std::to_string(size) + "-" + std::to_string(time) + ".tmp";
}

std::vector<std::string> partialFiles(int folder) {
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and the caller's
    // `folder` stays open. If fdopendir fails, the duplicate still has to be closed here.
    const int own = ::dup(folder);
    DIR* dir = own >= 0 ? ::fdopendir(own) : nullptr;
    if (!dir) {
        if (own >= 0) ::close(own);
        return names;
    }
    // The duplicate shares the reading position: start from the first entry.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.starts_with(partialPrefix) && name.ends_with(".tmp")) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes the partial files of one path except `keep`, and takes their names out of `names`. Files
// with another stem stay; an empty `keep` spares none with this stem.
void removeOtherPartials(int folder, std::vector<std::string>& names, std::string_view stem,
                         std::string_view keep) {
    std::erase_if(names, [&](const std::string& name) {
        if (!name.starts_with(stem) || name == keep) return false;
        ::unlinkat(folder, name.c_str(), 0);
        return true;
    });
}

void removeOtherPartials(const std::string& folder, std::string_view stem, std::string_view keep) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<std::string> names = partialFiles(fd);
    removeOtherPartials(fd, names, stem, keep);
    ::close(fd);
}

}  // namespace tw::LocalFiles
