#pragma once

#include <string>
#include <unordered_map>
#include <vector>

struct inotify_event;

// Our layer over inotify: one watch on every folder of a tree, added as
// folders appear, plus the folders above the root so that a move or removal
// of the root (or of a folder above it) is noticed.
namespace tw::fswatch {

// What one read of the pending events found.
struct Batch {
    std::vector<std::string> paths;  // changed paths, root + "/" + relative, in event order
    bool overflow = false;           // events were lost: everything must be looked at again
    bool rootGone = false;           // the root was moved, renamed, removed or unmounted
};

class TreeWatch {
public:
    TreeWatch();
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    // Watches the folder `root` (a symbolic link to a folder is followed for
    // the root only) and every folder below it. False when the root cannot
    // be watched; nothing is watched then.
    bool start(const std::string& root);

    // The descriptor to poll for readability.
    int fd() const { return inotifyFd; }

    // False once a folder of the tree could not get a watch (the system's
    // limit of watches was reached): changes there go unseen.
    bool complete() const { return allWatched; }

    // Everything pending, without blocking. Folders that appeared get their
    // watches, and their contents are reported too, since they may have
    // changed before the watch was in place.
    Batch read();

private:
    enum class Role { tree, parent, ancestor };
    struct Watched {
        std::string path;
        Role role;
    };

    bool addTree(const std::string& path, bool isRoot, std::vector<std::string>* report);
    void removeTree(const std::string& path);
    void watchAncestors();
    void handle(const ::inotify_event& event, Batch& batch);

    int inotifyFd = -1;
    std::string rootPath;
    std::string rootName;  // last component, as the parent folder's events name it
    int rootWd = -1;
    bool allWatched = true;
    std::unordered_map<int, Watched> watched;
};

}  // namespace tw::fswatch
