#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileHandle.h"
#include "server/ServerStore.h"
#include "storage/Records.h"

namespace tw {

// A request path as the server acts on it: the shared folder holding it,
// opened when the request was checked, and the path below that folder ("" for
// the folder itself). Every file operation resolves the path from the held
// folder at the moment it acts, never by the path's text.
struct SharedPlace {
    FileHandle root;
    std::string rootPath;
    std::string rel;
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
