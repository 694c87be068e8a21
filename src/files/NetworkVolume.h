#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Folders on mounted network shares: which mount each root lives on (kept in
// "network.json" in the data folder, so that a share that is gone is noticed
// later), and the share's own dated trash for deletions there. Process-wide
// state under one lock; every operation may be called from any thread. A share
// whose server does not answer never holds a caller longer than
// mounts::checkLimit per check.
namespace tw::NetworkVolume {

// Where the memory of mounts is kept: "network.json" in the data folder, set
// by every store constructed; unset, everything stays in memory. Pointing it
// at another file forgets what was loaded from the previous one.
void setMemoryFile(std::optional<std::filesystem::path> file);

// True when the folder lies on a network share; the root's mount point is then
// remembered (and saved when it changed).
bool isNetwork(const std::string& root);

// True when the root was remembered on a network share and no share answers at
// the remembered mount point now; false for roots never remembered.
bool unavailable(const std::string& root);

// Moves the item below `root` into root/".Twinshelf Trash"/<yyyy-MM-dd>/ at
// its own relative path, numbering the name when taken; the new path, or
// nullopt when nothing was moved.
std::optional<std::string> toTrash(const std::string& root, const std::string& path);

// At most once a day per root: removes the dated trash folders more than 30
// days old.
void clean(const std::string& root);

}  // namespace tw::NetworkVolume
