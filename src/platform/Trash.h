#pragma once

#include <string>

// The user's Trash (as freedesktop.org lays it out).
namespace tw::trash {

// Moves a file or folder (a symbolic link itself, not its target) to the
// Trash through GIO; false when GIO refuses or fails.
bool moveToTrash(const std::string& path);

// Moves the item `name` of the folder open as `dirFd` to the Trash without
// looking its path up again: the home Trash when the item lies on its volume,
// else the volume's own ".Trash-<uid>" at the top of the mount holding
// `path`. `path` is where the item stands, recorded for restoring it.
bool moveToTrashAt(int dirFd, const std::string& name, const std::string& path);

}  // namespace tw::trash
