#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/FolderScan.h"
#include "link/Requests.h"
#include "storage/Base.h"
#include "storage/Records.h"
#include "storage/ReportRecords.h"

// The device's side of a pair as the comparison sees it, and the edits that
// follow a name change through a listing and a base. Pure: no disk, no link.
namespace tw {

// Folder keys or paths, looked up by any string view.
using FolderSet = std::set<std::string, std::less<>>;

// Whether some folder of the set is an ancestor of the path.
bool belowAny(const FolderSet& folders, std::string_view path);

// A path relative to the pair's device folder as the device names it.
std::string phoneFullPath(const std::string& phonePath, const std::string& relative);

struct DeviceListing {
    Listing items;                  // by the NFC form of the device path
    std::vector<BadName> badNames;  // in the order found
};

// Builds the listing from a "tree" reply's items in the order the device sent
// them: ignored names, and everything below a folder with such a name, are
// left out, and where this computer's volume does not tell letter case apart,
// an entry that differs from an earlier one only in letter case becomes a bad
// name (a folder with everything below it).
DeviceListing deviceListing(std::vector<requests::TreeItem> tree, bool caseSensitive,
                            const std::string& phonePath);

// The same item by item, as a reply is read, so that its items are never held besides the listing.
class IgnoredFolders;
class DeviceListingBuilder {
public:
    DeviceListingBuilder(bool caseSensitive, std::string phonePath);
    ~DeviceListingBuilder();
    DeviceListingBuilder(const DeviceListingBuilder&) = delete;
    DeviceListingBuilder& operator=(const DeviceListingBuilder&) = delete;

    void clear();
    void add(requests::TreeItem&& item);
    DeviceListing take();  // and starts over

private:
    const bool caseSensitive;
    const std::string phonePath;
    DeviceListing out;
    std::unordered_map<std::string, std::string> caseMap;  // lowercased key -> device path
    FolderSet skipped;                                     // device paths of bad-name folders
    std::unique_ptr<IgnoredFolders> ignored;
};

// Moves the entry at `key` and every entry below it to `path`; nothing when absent.
void moveItems(Listing& listing, const std::string& key, const std::string& path);

// Moves the base entry at `key` and everything below it to new device and local paths.
void moveBase(Base& base, const std::string& key, const std::string& phonePath, const std::string& localPath);

}  // namespace tw
