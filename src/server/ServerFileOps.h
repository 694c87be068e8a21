#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/LocalFiles.h"
#include "link/PeerLink.h"
#include "platform/FileHandle.h"
#include "platform/Json.h"
#include "server/ServerStore.h"
#include "server/SharedPaths.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"

namespace tw {

// What a session's "read" found at its path: a sender that looks at a file
// right before it writes it means to replace what it saw there.
struct SessionLook {
    std::string path;
    std::optional<struct stat> seen;  // nullopt: nothing stood there
    // Where the look reached the path: a write right after it goes there.
    std::optional<SharedPlace> place;
    Spot spot;
};

// What a session carries from one request to the next.
struct SessionState {
    // The last "read"'s look, for the request right after it.
    std::optional<SessionLook> lastRead;
    // The partial files seen in each folder the session wrote into, by the
    // folder's path: a run of writes lists each folder once, not per write.
    std::unordered_map<std::string, std::vector<std::string>> partials;
};

// What a file operation needs of the session it serves.
struct Serving {
    PeerLink& link;
    const Phone& phone;
    const SharedPaths& paths;
    ServerStore& store;  // for its network volume
    // The device is still a linked computer.
    std::function<bool()> linked;
    // Records a path the device is about to change, before the change.
    std::function<void(const std::string& path)> touch;
    // One activity line about `path`.
    std::function<void(const std::string& text, EventIcon icon, const std::string& path)> report;
    // The look of the session's request just before this one, when that was a "read".
    std::optional<SessionLook>& previousRead;
    // Where a "read" leaves its look for the next request.
    std::optional<SessionLook>& lastRead;
    // The session's partial files by folder.
    std::unordered_map<std::string, std::vector<std::string>>& partials;
};

// A new file up to this size (one piece of a link's data) is written unnamed
// and named once whole: no partial file to create, lock and rename. Cut
// short, it becomes the partial file that a later write resumes. A larger
// one is written to its partial file all along, which outlives even this process.
constexpr std::int64_t unnamedUploadLargest = PeerLink::chunkSize;

// File operations inside the shared folders, each on its item's held place
// `at` (whose spot it may take); `path` names the item in replies, lines and the change tracking.
// Each sends its replies; false ends the session.
bool serveTree(const Serving& s, SharedPlace& at, const std::string& path);
bool serveRead(const Serving& s, SharedPlace& at, const std::string& path, const Json& request);
// `raw` is the path as sent, which names the partial file.
bool serveWrite(const Serving& s, SharedPlace& at, const std::string& raw, const std::string& path,
                const Json& request);
bool serveMkdir(const Serving& s, SharedPlace& at, const std::string& path);
bool serveMove(const Serving& s, SharedPlace& at, const std::string& path, const Json& request);
bool serveDelete(const Serving& s, SharedPlace& at, const std::string& path);

}  // namespace tw
