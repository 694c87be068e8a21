#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/LocalFiles.h"
#include "platform/FileHandle.h"
#include "server/ServerStore.h"
#include "storage/Records.h"

namespace tw {

// An item as the operations reach it: its folder, opened beneath the shared
// folder, and its name there. A link at the name is the item itself.
struct Spot {
    FileHandle folder;
    std::string name;

    bool reached() const { return folder.get() >= 0; }
    std::optional<LocalFiles::Info> info() const {
        return reached() ? LocalFiles::lookupAt(folder.get(), name) : std::nullopt;
    }
    LocalFiles::Entry entry() const { return {folder.get(), name}; }
};

// The spot of `rel` (not empty), its folder opened beneath the held `root`.
Spot spotBeneath(int root, const std::string& rel);

// A request path as the server acts on it: the shared folder holding it,
// opened when the request was checked, and the path below that folder ("" for
// the folder itself). Every file operation resolves the path from the held
// folder at the moment it acts, never by the path's text.
struct SharedPlace {
    FileHandle root;
    std::string rootPath;
    std::string rel;
    // Where the check reached the item, and what stood at its name then
    // (nullopt: nothing); unreached when the check had to go another way.
    Spot spot;
    std::optional<struct stat> seen;
};

// Which paths a linked computer may reach: those in the folders it keeps in
// sync here. The shared list is the stored record's, the given record's own
// only when the store no longer holds it. Holds no state of its own.
class SharedPaths {
public:
    explicit SharedPaths(const ServerStore& store) : store(store) {}

    bool allowed(const Phone& phone, const std::string& path) const;
    // The shared place of a path the device may reach; nullopt when it may not.
    std::optional<SharedPlace> place(const Phone& phone, const std::string& path) const;
    std::optional<std::string> rootOf(const Phone& phone, const std::string& path) const;
    std::string relOf(const Phone& phone, const std::string& path) const;
    std::string folderOf(const Phone& phone, const std::string& path) const;

    static std::string normal(const std::string& path);
    static std::string resolved(const std::string& path);
    // The folder above a path, a view into it: "/" above "/a" and above "/"
    // itself, "" above a bare name.
    static std::string_view parentOf(std::string_view path);
    // Two paths name one place: the same text, or on a volume that ignores
    // letter case, texts that differ only in case.
    static bool samePlace(const std::string& a, const std::string& b);

private:
    std::vector<SharedFolder> sharedOf(const Phone& phone) const;

    const ServerStore& store;
};

}  // namespace tw
