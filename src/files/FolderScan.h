#pragma once

#include <dirent.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/Listing.h"
#include "files/LocalFiles.h"

namespace tw {

namespace LocalFiles {

// Lists the folder `relative` below `root` (empty: the root itself) and all
// its subfolders into `into`, skipping ignored names, names that are not valid
// UTF-8, symbolic links and special files, and deleting this system's partial
// files untouched for more than 72 hours. A symbolic link is never followed
// below the root. A folder whose contents could not be read wholly adds only
// what was read before the failure; when `unreadable` is given, its relative
// path as found (the empty text for the root) is appended there, so that
// callers never take what is missing for a deletion.
void scan(const std::string& root, const std::string& relative, Listing& into,
          std::vector<std::string>* unreadable = nullptr);

// One pass over an open folder (the descriptor is taken over) for listings
// that must never pass a partial read off as the whole folder. Names that are
// not valid UTF-8 never come out: they cannot travel as JSON text.
class FolderReader {
public:
    explicit FolderReader(int fd);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    bool open() const { return dir != nullptr; }
    int fd() const { return ::dirfd(dir); }

    // The next entry other than "." and ".."; nullptr at the end or on a failure.
    const dirent* next();
    // The entry as lstat() sees it; nullopt when it cannot be examined. One
    // that vanished meanwhile is simply gone; any other failure counts against complete().
    std::optional<Info> examine(const dirent* entry);
    // False once the folder or one of its entries could not be read.
    bool complete() const { return whole; }

private:
    DIR* dir;
    bool whole = true;
};

// The finished name of a browser's partial download ending in ".part" or
// ".crdownload" in any letter case; nullopt for other names.
std::optional<std::string> downloadTarget(std::string_view name);

}  // namespace LocalFiles
}  // namespace tw
