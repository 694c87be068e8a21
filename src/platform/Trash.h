#pragma once

#include <string>

// The user's Trash (as freedesktop.org lays it out) through GIO.
namespace tw::trash {

// Moves a file or folder (a symbolic link itself, not its target) to the
// Trash; false when GIO refuses or fails.
bool moveToTrash(const std::string& path);

}  // namespace tw::trash
