/*
 * Looks up each scan's keys in the other, in two passes, so an item present in both is judged only
 * in the first.
 */
#include "server/ListingChanges.h"

#include "files/LocalFiles.h"

namespace tw {
namespace {

bool sameState(const Item& a, const Item& b) {
    return a.dir == b.dir && a.size == b.size && a.time == b.time && a.node == b.node;
}

}  // namespace

std::vector<std::string> listingChanges(const std::string& folder, const Listing& before,
                                        const Listing& after) {
    std::vector<std::string> paths;
    for (const auto& [key, item] : after) {
        auto old = before.find(key);
        if (old == before.end() || !sameState(old->second, item))
            paths.push_back(LocalFiles::join(folder, item.path));
    }
    // A rename that changes the key gives two paths: the new one above, the old one here.
    for (const auto& [key, item] : before)
        if (!after.contains(key)) paths.push_back(LocalFiles::join(folder, item.path));
    return paths;
}

}  // namespace tw
