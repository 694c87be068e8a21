#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Folders on mounted network shares: which mount each root lives on (kept in
// a memory file, so that a share that is gone is noticed later), and the
// share's own dated trash for deletions there. Every operation may be called
// from any thread. A share whose server does not answer never holds a caller
// longer than mounts::checkLimit per check.
namespace tw {

class NetworkVolume {
public:
    // Remembers mounts in `memoryFile`, read on first use; unset, everything
    // stays in memory.
    explicit NetworkVolume(std::optional<std::filesystem::path> memoryFile);
    NetworkVolume(const NetworkVolume&) = delete;
    NetworkVolume& operator=(const NetworkVolume&) = delete;

    // True when the folder lies on a network share; the root's mount point is then
    // remembered (and saved when it changed).
    bool isNetwork(const std::string& root);

    // True when the root was remembered on a network share and no share answers at
    // the remembered mount point now; false for roots never remembered.
    bool unavailable(const std::string& root);

    // Moves the item below `root` into root/".Twinshelf Trash"/<yyyy-MM-dd>/ at
    // its own relative path, numbering the name when taken; the new path, or
    // nullopt when nothing was moved.
    static std::optional<std::string> toTrash(const std::string& root, const std::string& path);

    // At most once a day per root: removes the dated trash folders more than 30
    // days old.
    void clean(const std::string& root);

    // The same in steps, those that keep the memory apart from those that ask a
    // share or walk its files: for a caller that must not wait on a share while
    // it holds a lock of its own.
    // The mount point of the share holding the folder; nullopt when it is on none.
    static std::optional<std::string> networkMountPoint(const std::string& root);
    void remember(const std::string& root, const std::string& point);
    std::optional<std::string> rememberedPoint(const std::string& root);
    // True when no share answers at the mount point now.
    static bool goneFrom(const std::string& point);
    // True at most once a day per root: a clean of it is due, and counted as begun.
    bool cleaningDue(const std::string& root);
    static void removeOldTrash(const std::string& root);

private:
    using Memory = std::map<std::string, std::string>;  // root -> mount point
    Memory& loaded();                                   // lock held
    void save();                                        // lock held

    const std::optional<std::filesystem::path> memoryFile;

    std::mutex lock;                   // guards the fields below, and the writing of the memory file
    std::optional<Memory> remembered;  // unset until loaded
    std::map<std::string, std::chrono::system_clock::time_point> cleaned;  // root -> last clean(root)
};

}  // namespace tw
