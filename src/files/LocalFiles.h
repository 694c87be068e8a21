#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct stat;

// The small file-system operations the pair sync and the peer server share,
// and the naming rules every listing applies. Stateless; every operation may
// run on any thread and none throws: failures are false, nullopt or -1.
namespace tw::LocalFiles {

// One path as lstat() sees it: a symbolic link is described itself.
struct Info {
    bool dir = false;   // a folder
    bool file = false;  // a regular file
    std::int64_t size = 0;
    std::int64_t time = 0;  // modification time, ms since 1970
    std::int64_t node = 0;  // inode number
    bool hidden = false;    // Linux file systems have no hidden flag: always false
};

// The path, following symbolic links, is a folder.
bool isDirectory(const std::string& path);

// Creates the folder and every missing folder above it; true when a folder
// stands there afterwards.
bool makeFolder(const std::string& path);

// The relative path appended to the root with a single "/" between them; the
// root alone when the relative path is empty.
std::string join(std::string_view root, std::string_view relative);

std::optional<Info> lookup(const std::string& path);
// The item `name` of the folder open as `dir`, as lstat() sees it.
std::optional<Info> lookupAt(int dir, const std::string& name);

// Whether the files `a` and `b` of the open folder hold the same bytes, as
// read now; false when either is no regular file or cannot be read.
bool sameContents(int dir, const std::string& a, const std::string& b);

// The Info of what lstat() returned.
Info describe(const struct stat& st);

// Sets access and modification time of the path itself (a symbolic link is
// not followed) to `ms` since 1970.
bool setTime(const std::string& path, std::int64_t ms);
// The same for an open file.
bool setTimeOf(int fd, std::int64_t ms);
// The same for `name` inside the open folder `folder`.
bool setTime(int folder, const std::string& name, std::int64_t ms);

// Renames without ever replacing another item. A change of letter case only
// uses a plain rename, and only where the target is the source itself (on a
// volume that ignores letter case).
bool move(const std::string& from, const std::string& to);

// An item named by the folder it is in, open as `dir` (AT_FDCWD for a plain
// path), and its name there.
struct Entry {
    int dir;
    std::string name;
};
// move() for entries; `volume` is a path on their volume, asked whether it
// tells letter case apart.
bool moveAt(const Entry& from, const Entry& to, const std::string& volume);

// rename() relative to folder descriptors (AT_FDCWD for plain paths) that
// fails with errno EEXIST when the target exists. File systems without an
// exclusive rename (NFS, some FUSE) get a check of the target first.
bool renameExclusive(int fromDir, const std::string& from, int toDir, const std::string& to);

// Moves the item to the user's Trash.
bool toTrash(const std::string& path);

// Bytes available to the user on the volume holding the path; -1 when unknown.
std::int64_t freeSpace(const std::string& path);
std::int64_t freeSpaceOf(int fd);

// Whether the volume holding the path tells names apart by letter case;
// false when that cannot be found out (for instance the path is missing).
bool caseSensitive(const std::string& path);
// The same question with "cannot be found out" kept apart: nullopt then.
std::optional<bool> caseSensitivity(const std::string& path);

// A partial download of a browser or download tool: the name (already lower-
// cased by the caller) ends in ".crdownload", ".part", ".partial",
// ".opdownload" or ".download" and is longer than that ending.
bool partialDownload(std::string_view name);

// Names that are never synced. `hidden` is the answer for a name no rule catches.
bool ignored(std::string_view name, bool hidden);

// Every partial file of a transfer starts with this.
inline constexpr std::string_view partialPrefix = ".twsync-";

// The resumable partial file of a transfer: partialPrefix + 16 hex digits of
// the SHA-256 of the path + "-", then size, "-", time and ".tmp".
std::string partialStem(std::string_view path);
std::string partialName(std::string_view path, std::int64_t size, std::int64_t time);

// The names of the partial files in the open folder; none when it cannot be listed.
std::vector<std::string> partialFiles(int folder);

// Deletes from the open folder the partial files among `names` that belong to
// the same transfer as the partial file `keep` (the same stem) but were made
// for another size or time, and drops them from `names`.
void removeOtherPartials(int folder, std::vector<std::string>& names, std::string_view keep);

}  // namespace tw::LocalFiles
