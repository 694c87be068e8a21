#include "sync/PairListing.h"

#include <algorithm>
#include <unordered_map>

#include "files/LocalFiles.h"
#include "files/PathRules.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

// The name with " 2" before its last dot, or at its end when it has no dot
// after its first character.
std::string secondName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + " 2";
    return name.substr(0, dot) + " 2" + name.substr(dot);
}

// The path of an entry below a moved root: the new root path and the rest of
// the old path. The rest is cut by the root's path when the entry's path
// begins with it, else by the root's key (the two sides may spell a path in
// different normal forms).
std::string movedPath(const std::string& oldPath, const std::string& oldRoot, const std::string& entryKey,
                      const std::string& rootKey, const std::string& newRoot) {
    if (oldPath.starts_with(oldRoot)) return newRoot + oldPath.substr(oldRoot.size());
    return newRoot + entryKey.substr(std::min(rootKey.size(), entryKey.size()));
}

}  // namespace

// Whether a folder on the way to a path has a name that is never synced. The
// scan here never enters such a folder, so nothing below it may count on the
// device's side either: it would read as deleted here. Each folder is tested once.
class IgnoredFolders {
public:
    bool above(std::string_view path) {
        const auto slash = path.rfind('/');
        return slash != std::string_view::npos && folder(std::string(path.substr(0, slash)));
    }

private:
    bool folder(const std::string& path) {
        if (auto it = known.find(path); it != known.end()) return it->second;
        const bool result = LocalFiles::ignored(lastPart(path), false) || above(path);
        known.emplace(path, result);
        return result;
    }

    std::unordered_map<std::string, bool> known;
};

bool belowAny(const FolderSet& folders, std::string_view path) {
    if (folders.empty()) return false;
    for (auto slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1))
        if (folders.contains(path.substr(0, slash))) return true;
    return false;
}

std::string phoneFullPath(const std::string& phonePath, const std::string& relative) {
    if (phonePath.empty()) return relative;
    return phonePath + "/" + relative;
}

DeviceListingBuilder::DeviceListingBuilder(bool caseSensitive, std::string phonePath)
    : caseSensitive(caseSensitive),
      phonePath(std::move(phonePath)),
      ignored(std::make_unique<IgnoredFolders>()) {}

DeviceListingBuilder::~DeviceListingBuilder() = default;

void DeviceListingBuilder::clear() {
    out = DeviceListing();
    caseMap.clear();
    skipped.clear();
}

void DeviceListingBuilder::add(requests::TreeItem&& item) {
    if (item.p.empty() || LocalFiles::ignored(lastPart(item.p), false) || ignored->above(item.p)) return;
    if (belowAny(skipped, item.p)) return;
    std::string key = normalKey(item.p);
    // The case map only serves the clash test, which a case-sensitive volume never needs.
    if (!caseSensitive) {
        auto [at, added] = caseMap.try_emplace(unicode::lowercased(key), item.p);
        if (!added) {
            BadName bad;
            bad.phonePath = phoneFullPath(phonePath, item.p);
            const std::string parent = parentPart(bad.phonePath);
            const std::string name = secondName(lastPart(item.p));
            bad.suggested = parent.empty() ? name : parent + "/" + name;
            bad.reason = "Differs from “" + lastPart(at->second) + "” only in letter case";
            out.badNames.push_back(std::move(bad));
            if (item.d) skipped.insert(item.p);
            return;
        }
    }
    out.items.insert_or_assign(std::move(key), Item{.path = std::move(item.p),
                                                    .dir = item.d,
                                                    .busy = item.b,
                                                    .size = item.s,
                                                    .time = item.m,
                                                    .node = item.i});
}

DeviceListing DeviceListingBuilder::take() {
    DeviceListing done = std::move(out);
    clear();
    return done;
}

DeviceListing deviceListing(std::vector<requests::TreeItem> tree, bool caseSensitive,
                            const std::string& phonePath) {
    DeviceListingBuilder builder(caseSensitive, phonePath);
    for (requests::TreeItem& item : tree) builder.add(std::move(item));
    return builder.take();
}

void moveItems(Listing& listing, const std::string& key, const std::string& path) {
    auto root = listing.find(key);
    if (root == listing.end()) return;
    const std::string oldRoot = root->second.path;
    std::vector<Listing::value_type> moved;
    moved.push_back(*root);
    listing.erase(root);
    // A file has nothing below it; only a folder costs a walk over the listing.
    if (moved.front().second.dir) {
        const std::string prefix = key + "/";
        for (auto it = listing.begin(); it != listing.end();) {
            if (listing.keyAt(it.position()).starts_with(prefix)) {
                moved.push_back(*it);
                it = listing.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [oldKey, item] : moved) {
        item.path = movedPath(item.path, oldRoot, oldKey, key, path);
        listing.insert_or_assign(normalKey(item.path), item);
    }
}

void moveBase(Base& base, const std::string& key, const std::string& phonePath,
              const std::string& localPath) {
    auto root = base.find(key);
    if (root == base.end()) return;
    const std::string oldPhone = root->second.phonePath;
    const std::string oldLocal = root->second.localPath;
    std::vector<std::pair<std::string, BaseEntry>> moved;
    moved.emplace_back(key, std::move(root->second));
    base.erase(root);
    const std::string prefix = key + "/";
    for (auto it = base.lower_bound(prefix); it != base.end() && it->first.starts_with(prefix);) {
        moved.emplace_back(it->first, std::move(it->second));
        it = base.erase(it);
    }
    for (auto& [oldKey, entry] : moved) {
        entry.phonePath = movedPath(entry.phonePath, oldPhone, oldKey, key, phonePath);
        entry.localPath = movedPath(entry.localPath, oldLocal, oldKey, key, localPath);
        base.insert_or_assign(normalKey(entry.phonePath), std::move(entry));
    }
}

}  // namespace tw
