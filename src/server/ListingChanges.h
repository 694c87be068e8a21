#pragma once

#include <string>
#include <vector>

#include "files/FolderScan.h"

namespace tw {

// What differs between two scans of one folder, as full paths (folder + "/" +
// the item's path): items that are new or whose kind, size, time or node
// changed, then items that are gone. A download still in progress (`busy`)
// is no difference by itself.
std::vector<std::string> listingChanges(const std::string& folder, const Listing& before,
                                        const Listing& after);

}  // namespace tw
