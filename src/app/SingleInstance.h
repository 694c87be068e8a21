#pragma once

#include <filesystem>

#include "storage/StorePlace.h"

namespace tw {

// One running instance per data folder: the `.lock` file in it is held for the
// life of the process, and a later launch on the same folder asks the running
// one, through the socket ".show" beside it, to show its window. All of this
// runs before the toolkit starts, so a second launch needs no display.

// The data folder a launch uses (created with its "state" folder), without a trailing separator.
std::filesystem::path resolveDataFolder(const StorePlace& place);

// Opens the lock file (0600, close-on-exec so no child keeps it) and takes an
// exclusive lock without waiting; the descriptor, or -1 when either fails.
int takeInstanceLock(const std::filesystem::path& folder);

// Tells the instance running on the folder to show its window. Best effort.
void sendShowMessage(const std::filesystem::path& folder);

// The listening socket of the show message (0600, non-blocking), or -1.
// Call only while holding the lock: a stale socket file is replaced.
int listenForShowMessages(const std::filesystem::path& folder);

// Accepts one waiting connection and reads its message; true when it named
// this folder. Waits at most a short moment for the message to arrive.
bool acceptShowMessage(int listener, const std::filesystem::path& folder);

}  // namespace tw
