/*
 * Wraps POSIX calls for looking up, comparing, renaming and timing files, and holds the name rules
 * for skipped files and partial transfers. For plain paths, lookup, setTime and move pass AT_FDCWD
 * to their folder-relative forms. moveAt builds on renameExclusive and reads the errno it leaves
 * to tell a taken name from other failures. Partial names are built by partialStem and
 * partialName, listed by partialFiles and thinned by removeOtherPartials, which rely on one shared
 * layout of prefix and stem.
 */
#include "files/LocalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "platform/FileHandle.h"
#include "platform/Mounts.h"
#include "platform/Trash.h"
#include "platform/Unicode.h"

namespace tw::LocalFiles {
namespace {

// The size test has to come first: with a suffix longer than the text the subtraction would wrap
// round and compare() would throw.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Device and inode together identify an item, as inode numbers repeat across volumes. A failed
// lookup counts as "different", which makes moveAt refuse the rename.
bool sameItem(const Entry& a, const Entry& b) {
    struct stat sa, sb;
    return ::fstatat(a.dir, a.name.c_str(), &sa, AT_SYMLINK_NOFOLLOW) == 0 &&
           ::fstatat(b.dir, b.name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool sameFolder(int a, int b) {
    // Also covers AT_FDCWD on both sides, which fstat() cannot take. Different descriptors may
    // still be open on one folder, hence the comparison below.
    if (a == b) return true;
    struct stat sa, sb;
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

timespec timeOf(std::int64_t ms) {
    // Floor division: a time before 1970 needs a non-negative nanosecond part.
    std::int64_t seconds = ms / 1000;
    std::int64_t rest = ms % 1000;
    // C++ division truncates toward zero: -1500 ms gives -1 and -500, corrected here to -2 s and
    // 500 ms.
    if (rest < 0) {
        seconds -= 1;
        rest += 1000;
    }
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>(rest * 1000000);
    return t;
}

// Drops from `names` the partial files of the transfer `stem` other than
// `keep`, deleting each through `remove`.
template <typename Remove>
void dropOtherPartials(std::vector<std::string>& names, std::string_view stem, std::string_view keep,
                       Remove remove) {
    // A name leaves the list whether or not its deletion worked, since the result of `remove` is
    // not looked at.
    std::erase_if(names, [&](const std::string& name) {
        if (!name.starts_with(stem) || name == keep) return false;
        remove(name);
        return true;
    });
}

}  // namespace

// Leaves errno as the rename set it: moveAt and NetworkVolume::toTrash read it right after a false
// result.
bool renameExclusive(int fromDir, const std::string& from, int toDir, const std::string& to) {
    return renameNoReplace(fromDir, from.c_str(), toDir, to.c_str());
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    // An error is overruled when a folder stands there after all, for instance one that another
    // process made at the same moment, or a link to a folder.
    return !error || isDirectory(path);
}

std::string join(std::string_view root, std::string_view relative) {
    if (relative.empty()) return std::string(root);
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    std::string out(root);
    // Joining "/a/" and "//b" gives "/a/b"; an empty root gives "/b".
    if (out.empty() || out.back() != '/') out += '/';
    out += relative;
    return out;
}

Info describe(const struct stat& st) {
    Info info;
    info.dir = S_ISDIR(st.st_mode);
    info.file = S_ISREG(st.st_mode);
    info.size = static_cast<std::int64_t>(st.st_size);
    // The nanosecond part counts upward even before 1970, so this undoes timeOf: -2 s and
    // 500,000,000 ns give -1500. Fractions of a millisecond are dropped.
    info.time = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    info.node = static_cast<std::int64_t>(st.st_ino);
    return info;
}

std::optional<Info> lookup(const std::string& path) {
    return lookupAt(AT_FDCWD, path);
}

std::optional<Info> lookupAt(int dir, const std::string& name) {
    struct stat st;
    // Other failures than a missing item end here too, such as a folder that may not be searched.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return describe(st);
}

bool sameContents(int dir, const std::string& a, const std::string& b) {
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO. The type is
    // then checked on the open descriptor, so what was checked is what gets read.
    const FileHandle first(::openat(dir, a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    const FileHandle second(::openat(dir, b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat x, y;
    if (first.get() < 0 || second.get() < 0 || ::fstat(first.get(), &x) != 0 ||
        ::fstat(second.get(), &y) != 0 || !S_ISREG(x.st_mode) || !S_ISREG(y.st_mode) ||
        x.st_size != y.st_size)
        return false;
    constexpr std::size_t piece = 64 * 1024;
    std::vector<std::uint8_t> left(piece), right(piece);
    for (;;) {
        const ssize_t n = readUpTo(first.get(), left.data(), piece);
        const ssize_t m = readUpTo(second.get(), right.data(), piece);
        // The sign is tested before `n` is used as a length; n != m also catches a failed second
        // read and a file that changed length meanwhile.
        if (n < 0 || n != m || !std::equal(left.begin(), left.begin() + n, right.begin())) return false;
        // A piece that is not full is taken as the end, so readUpTo must fill the buffer while
        // bytes remain. A file of 131,072 bytes takes three rounds, the last one reading nothing.
        if (static_cast<std::size_t>(n) < piece) return true;
    }
}

bool setTime(const std::string& path, std::int64_t ms) {
    return setTime(AT_FDCWD, path, ms);
}

bool setTime(int folder, const std::string& name, std::int64_t ms) {
    const timespec times[2] = {timeOf(ms), timeOf(ms)};
    return ::utimensat(folder, name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool setTimeOf(int fd, std::int64_t ms) {
    const timespec times[2] = {timeOf(ms), timeOf(ms)};
    return ::futimens(fd, times) == 0;
}

bool move(const std::string& from, const std::string& to) {
    // The names are whole paths here, so a change of letter case in a parent folder takes the
    // case-only branch as well.
    return moveAt({AT_FDCWD, from}, {AT_FDCWD, to}, from);
}

bool moveAt(const Entry& from, const Entry& to, const std::string& volume) {
    if (from.name == to.name || unicode::lowercased(from.name) != unicode::lowercased(to.name) ||
        !sameFolder(from.dir, to.dir))
        return renameExclusive(from.dir, from.name, to.dir, to.name);
    // Only the letter case differs. Where names ignore case the target is the
    // source itself; anywhere else it may be another file, which must stay.
    if (renameExclusive(from.dir, from.name, to.dir, to.name)) return true;
    // errno is tested first because the other two checks make system calls that may overwrite it.
    // The same inode alone is not enough: "a" and "A" can be two hard links to one file where
    // letter case counts.
    if (errno != EEXIST || !sameItem(from, to) || caseSensitive(volume)) return false;
    // A plain rename onto the same entry may do nothing at all on such volumes:
    // go through a unique name in the same folder.
    std::string step = from.name + ".twsync-" + hex(crypto::randomBytes(8));
    // Nothing has moved yet if this fails. The step name ends in hex digits, not ".tmp", so
    // partialFiles never lists it.
    if (!renameExclusive(from.dir, from.name, from.dir, step)) return false;
    // Still exclusive, as another item may have taken the target name since the first step.
    if (renameExclusive(from.dir, step, to.dir, to.name)) return true;
    const int failure = errno;  // the caller reports this one, not the way back's
    ::renameat(from.dir, step.c_str(), from.dir, from.name.c_str());
    errno = failure;
    return false;
}

bool toTrash(const std::string& path) {
    return trash::moveToTrash(path);
}

std::int64_t freeSpace(const std::string& path) {
    struct statvfs st;
    if (::statvfs(path.c_str(), &st) != 0) return -1;
    // f_bavail is counted in units of f_frsize, not f_bsize, and leaves out the blocks reserved
    // for root.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::int64_t freeSpaceOf(int fd) {
    struct statvfs st;
    if (::fstatvfs(fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::optional<bool> caseSensitivity(const std::string& path) {
    auto mount = mounts::mountHolding(path);
    if (!mount) return std::nullopt;
    return mounts::caseSensitive(*mount);
}

bool caseSensitive(const std::string& path) {
    // "Unknown" counts as ignoring letter case, which lets moveAt go on to its two-step rename and
    // NetworkVolume::toTrash compare roots in lower case.
    return caseSensitivity(path).value_or(false);
}

bool partialDownload(std::string_view name) {
    static constexpr std::array<std::string_view, 5> suffixes = {".crdownload", ".part", ".partial",
                                                                 ".opdownload", ".download"};
    for (auto suffix : suffixes) {
        // The endings are ASCII, so their byte size equals their grapheme count: "a.part" has 6
        // against 5 and matches, a bare ".part" does not. No name can end in two of them, so the
        // first match decides.
        if (endsWith(name, suffix)) return unicode::graphemeCount(name) > suffix.size();
    }
    return false;
}

bool ignored(std::string_view name, bool hidden) {
    if (name.empty()) return true;
    // This rule also keeps the partial files of transfers and the trash folder of network shares
    // out of the sync, as both names start with a dot.
    if (name.front() == '.') return true;
    if (name.starts_with("~$")) return true;
    if (name == "Icon\r") return true;
    std::string lower = unicode::lowercased(name);
    if (lower == "thumbs.db" || lower == "desktop.ini") return true;
    if (endsWith(lower, ".tmp") && unicode::graphemeCount(lower) >= 5) return true;
    if (partialDownload(lower)) return true;
    return hidden;
}

std::string partialStem(std::string_view path) {
    auto digest = crypto::sha256(bytesOf(path));
    // Eight digest bytes become 16 hex digits. Only the path goes in, so partial files for
    // different sizes and times of one path share the stem.
    return std::string(partialPrefix) + hex(std::span<const std::uint8_t>(digest.data(), 8)) + "-";
}

std::string partialName(std::string_view path, std::int64_t size, std::int64_t time) {
    // Size 1200 and time 5000 end the name in "-1200-5000.tmp"; a source that changes in either
    // gets a new name, and an old partial file is not resumed for it.
    return partialStem(path) + std::to_string(size) + "-" + std::to_string(time) + ".tmp";
}

std::vector<std::string> partialFiles(int folder) {
    std::vector<std::string> names;
    // A descriptor of its own, so the listing starts at the first entry.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // On success the stream owns the descriptor and closedir() closes it; only a failed
    // fdopendir() leaves that to the code below.
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name.starts_with(partialPrefix) && name.ends_with(".tmp")) names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// `keep` has to be a whole name from partialName, as a shorter one would give a stem that matches
// other transfers. `names` must come from the same folder, since deletion is by name inside it.
void removeOtherPartials(int folder, std::vector<std::string>& names, std::string_view keep) {
    // The stem is as long for every path: the prefix and 16 hex digits and "-".
    const std::string_view stem = keep.substr(0, partialPrefix.size() + 17);
    dropOtherPartials(names, stem, keep,
                      [&](const std::string& name) { ::unlinkat(folder, name.c_str(), 0); });
}

}  // namespace tw::LocalFiles
