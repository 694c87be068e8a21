#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/FolderListing.h"
#include "storage/Records.h"
#include "ui/look/TreeRow.h"

namespace tw {

// The add-pair sheet's tree of a device's folders: every folder received, the rows in display
// order (each followed by its subtree), which rows are open, and the chosen row.
class FolderTree {
public:
    // The rows are marked against `pairs` of `phone`; without a device nothing is marked.
    void setDevice(std::optional<Phone> phone) { device = std::move(phone); }
    const std::optional<Phone>& phone() const { return device; }

    // Replaces the tree with a top-level listing.
    void fill(std::vector<PhoneFolder> list, const std::vector<Pair>& pairs);
    // Puts a subfolder listing under the first row of `path`; false when no row has it any more.
    bool insertChildren(const std::string& path, const std::vector<PhoneFolder>& list,
                        const std::vector<Pair>& pairs);

    TreeNode mark(TreeNode node, const PhoneFolder& folder, const std::vector<Pair>& pairs) const;

    int size() const { return static_cast<int>(nodes.size()); }
    const TreeNode& node(int row) const { return nodes[static_cast<std::size_t>(row)]; }
    bool expanded(int row) const { return open[static_cast<std::size_t>(row)]; }
    const PhoneFolder& folderOf(int row) const;
    int selected() const { return chosen; }

    // Rows to show, ascending.
    std::vector<int> visible() const;
    bool hasChildren(int row) const;
    // The row's subfolders must be asked for before it can open.
    bool needsLoad(int row) const;
    void flip(int row);
    // Opens every row above `row` that holds it.
    void openAncestors(int row);
    // False when the row cannot be chosen.
    bool choose(int row);
    // The first row of the folder `path`; -1 for none.
    int find(const std::string& path) const;
    // How the chosen device folder is named in the pair; empty for no row.
    std::string folderTitle(int row) const;

private:
    std::optional<Phone> device;
    std::vector<PhoneFolder> folders;  // only grows until the next top-level listing
    std::vector<TreeNode> nodes;
    std::vector<bool> open;  // one per node
    int chosen = -1;
};

}  // namespace tw
