#pragma once

#include <set>
#include <string>
#include <vector>

#include "link/Requests.h"
#include "platform/Json.h"

// Folder listings for linked computers: a whole shared tree, and the levels
// of the folder picker. Nothing here keeps state.
namespace tw::listings {

// False when a folder or an entry below could not be read (its items are missing).
bool walk(const std::string& root, const std::string& relative, std::vector<requests::TreeItem>& items);
// How a listing of an open folder ended: whole, with a folder or entry it
// could not read, or stopped because its reply could never be sent.
enum class Walked { whole, unreadable, tooLarge };
// Takes over the descriptor `folder`.
Walked walkOpen(int folder, std::vector<requests::TreeItem>& items);
Json roots();
Json children(const std::string& path);
Json folderItem(const std::string& path, const std::string& name, bool probe);
bool hasSubfolders(const std::string& path);
const std::set<std::string>& protectedFolders();

}  // namespace tw::listings
