#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/Requests.h"
#include "platform/Json.h"
#include "storage/Records.h"

namespace tw {

class SyncEngine;

using PhoneFolder = requests::FolderEntry;

// A device's answer to one folder listing: the folders, or the text of why there are none.
struct FolderListing {
    std::vector<PhoneFolder> folders;
    QString error;  // empty on success
};

// Asks a device for its folders: the top level without a path, else that folder's subfolders.
// Blocks its thread; never run it on the GUI thread.
using FolderLister = std::function<FolderListing(const Phone& phone, const std::optional<std::string>& path)>;

// The listings over the engine's borrowed link.
FolderLister engineLister(SyncEngine& engine);

// The folders of a reply; none when it has no array of objects under "folders". A subfolder
// listing's entries are all at depth 0.
std::optional<std::vector<PhoneFolder>> foldersOfReply(const Json& reply, bool subfolders);

}  // namespace tw
