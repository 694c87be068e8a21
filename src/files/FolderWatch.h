#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {

// Watches one folder tree and tells its owner, on the watch's own thread,
// that something inside changed: which paths, or that the whole tree must be
// looked at again. Events are gathered for 0.3 s, except that the first one
// after a quiet spell is passed on at once. The health flag turns false when
// the folder itself (or a folder above it) is moved or removed; a dead watch
// is never revived, its owner replaces it.
class FolderWatch {
public:
    using OnChange = std::function<void()>;
    // The changed paths (folder + "/" + relative path) and the full-rescan flag.
    using OnPaths = std::function<void(const std::vector<std::string>&, bool)>;

    // Always succeeds; a folder that is missing or cannot be watched gives a
    // watch whose ok() is false and that never calls back.
    FolderWatch(std::string folder, OnChange onChange, OnPaths onPaths = {});
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // The watched folder, exactly as given.
    const std::string& folder() const;

    bool ok() const;

    // When it returns, no callback runs and none will follow; `ok` is false.
    // Calling it again does nothing more. Not to be called from a callback.
    void stop();

private:
    struct Core;
    std::shared_ptr<Core> core;  // shared with the thread
    std::thread thread;          // started and joined by this watch
};

}  // namespace tw
