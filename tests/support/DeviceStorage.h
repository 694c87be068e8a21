#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Json.h"

namespace tw::test {

// The storage of a test device: a folder on disk whose contents the device
// shows under paths beginning with "/". Answers the single-reply request ops.
class DeviceStorage {
public:
    explicit DeviceStorage(std::filesystem::path root) : root(std::move(root)) {}

    // The file or folder a device path names; nullopt for a path that is not
    // "/" or "/" followed by safe components.
    std::optional<std::filesystem::path> resolve(const std::string& devicePath) const;

    // The reply to one op other than "read", "write" and "bye".
    Json answer(const std::string& op, const Json& request) const;

    // Free bytes reported by "tree" and "info"; the volume's own figure when unset.
    std::optional<std::int64_t> freeSpace;
    std::int64_t recoverReady = 0;
    std::string name = "Test iPhone";
    std::string model = "iPhone15,2";

    // Bytes available to the device; -1 when unknown.
    std::int64_t free() const;

    static std::int64_t node(const std::filesystem::path& path);
    static std::int64_t mtimeMs(const std::filesystem::path& path);

private:
    Json tree(const Json& request) const;
    Json locate(const Json& request) const;
    Json folders(const Json& request) const;
    Json mkdir(const Json& request) const;
    Json move(const Json& request) const;
    Json remove(const Json& request) const;
    std::string devicePathOf(const std::filesystem::path& path) const;

    std::filesystem::path root;
};

}  // namespace tw::test
