/*
 * Keeps a folder tree as a flat list in display order, where a row's children are the deeper rows
 * right after it. Three lists work together: nodes and open run in parallel by row, while folders
 * is only appended to between fills and is reached through the index in node.data. Rows may
 * therefore shift when children are inserted without breaking the link to their folder. A fill
 * replaces everything, and insertChildren adds one level at a time.
 */
#include "ui/sheets/FolderTree.h"

#include <algorithm>
#include <climits>

#include <QString>

#include "model/PairChecks.h"

namespace tw {

namespace {

bool isDrivePath(const std::string& path) {
    // "C:" and "C:/" pass, "C:/Users" is too long. Anything below /Volumes/ passes too, which is
    // why mark asks only for rows at depth 0.
    return path.starts_with("/Volumes/") || (path.size() <= 3 && path.size() >= 2 && path[1] == ':');
}

TreeNode plainNode(const PhoneFolder& folder, int depth, std::size_t index) {
    TreeNode node;
    node.name = QString::fromStdString(folder.name);
    node.depth = depth;
    node.data = static_cast<int>(index);
    return node;
}

}  // namespace

TreeNode FolderTree::mark(TreeNode node, const PhoneFolder& folder, const std::vector<Pair>& pairs) const {
    node.more = folder.more;
    node.drive = device && device->computer && node.depth == 0 && isDrivePath(folder.path);
    if (!device) return node;
    const QString path = QString::fromStdString(folder.path);
    // Runs through all pairs without stopping, as a later pair may add the badge to a row that an
    // earlier one only disabled. The badge marks the paired folder itself; an overlapping one is
    // just disabled.
    for (const Pair& pair : pairs) {
        if (pair.phoneId != device->id) continue;
        const QString paired = QString::fromStdString(pair.phonePath);
        // The id finds a paired folder even when its path differs. An id of 0 counts as none and
        // never matches.
        if (samePath(path, paired, false) || (pair.phoneFolder != 0 && pair.phoneFolder == folder.id)) {
            node.disabled = true;
            node.badge = QStringLiteral("In a pair");
        } else if (pathsOverlap(path, paired, false)) {
            node.disabled = true;
        }
    }
    return node;
}

void FolderTree::fill(std::vector<PhoneFolder> list, const std::vector<Pair>& pairs) {
    folders = std::move(list);
    chosen = -1;
    nodes.clear();
    for (std::size_t index = 0; index < folders.size(); ++index) {
        const PhoneFolder& folder = folders[index];
        // Negative depths become 0, and the upper limit leaves room for the depth + 1 of inserted
        // children.
        const int depth = static_cast<int>(std::clamp<std::int64_t>(folder.depth, 0, INT_MAX / 32));
        nodes.push_back(mark(plainNode(folder, depth, index), folder, pairs));
    }
    open.assign(nodes.size(), false);
    // A phone's first folder is usually the app's own: open it at once. A computer's list is its drives.
    if (!(device && device->computer) && !nodes.empty() && hasChildren(0)) open[0] = true;
}

bool FolderTree::insertChildren(const std::string& path, const std::vector<PhoneFolder>& list,
                                const std::vector<Pair>& pairs) {
    const int parent = find(path);
    if (parent < 0) return false;
    const auto at = static_cast<std::size_t>(parent);
    const int depth = nodes[at].depth + 1;
    std::vector<TreeNode> added;
    for (const PhoneFolder& folder : list) {
        // The size before the push_back is the index this folder is about to get, so the node must
        // be made first.
        added.push_back(mark(plainNode(folder, depth, folders.size()), folder, pairs));
        folders.push_back(folder);
    }
    // Cleared even for an empty list: the folder then counts as having no children and is not
    // listed again.
    nodes[at].more = false;
    nodes.insert(nodes.begin() + parent + 1, added.begin(), added.end());
    open.insert(open.begin() + parent + 1, added.size(), false);
    open[at] = true;
    // Keeps the choice on the same folder. With parent row 2 and three new children, a chosen row
    // 4 becomes 7; a row at or above the parent stays.
    if (chosen > parent) chosen += static_cast<int>(added.size());
    return true;
}

const PhoneFolder& FolderTree::folderOf(int row) const {
    return folders[static_cast<std::size_t>(node(row).data)];
}

// A closed row sets the threshold to its depth, which hides all deeper rows until one at that
// depth or above. With depths 0, 1, 2, 1 and only row 1 closed, the result is rows 0, 1 and 3.
std::vector<int> FolderTree::visible() const {
    std::vector<int> rows;
    int threshold = INT_MAX;
    for (int row = 0; row < size(); ++row) {
        if (node(row).depth > threshold) continue;
        rows.push_back(row);
        threshold = INT_MAX;
        if (hasChildren(row) && !expanded(row)) threshold = node(row).depth;
    }
    return rows;
}

bool FolderTree::hasChildren(int row) const {
    return node(row).more || (row + 1 < size() && node(row + 1).depth > node(row).depth);
}

// True while the device promised subfolders but no deeper row follows yet.
bool FolderTree::needsLoad(int row) const {
    return node(row).more && (row + 1 >= size() || node(row + 1).depth <= node(row).depth);
}

void FolderTree::flip(int row) {
    open[static_cast<std::size_t>(row)] = !expanded(row);
}

// Walks up and opens only rows shallower than any met so far, which skips siblings. From row 3 in
// depths 0, 1, 1, 2 it opens rows 2 and 0; the row itself is left alone.
void FolderTree::openAncestors(int row) {
    int smallest = node(row).depth;
    for (int above = row - 1; above >= 0 && smallest > 0; --above) {
        if (node(above).depth >= smallest) continue;
        open[static_cast<std::size_t>(above)] = true;
        smallest = node(above).depth;
    }
}

bool FolderTree::choose(int row) {
    if (row < 0 || row >= size() || node(row).disabled) return false;
    chosen = row;
    return true;
}

int FolderTree::find(const std::string& path) const {
    for (int row = 0; row < size(); ++row)
        if (folderOf(row).path == path) return row;
    return -1;
}

std::string FolderTree::folderTitle(int row) const {
    // Add may be pressed before a folder was chosen.
    if (row < 0 || row >= size()) return {};
    if (device && device->computer) {
        std::string path = folderOf(row).path;
        // Only drive-letter paths get backslashes, so "C:/Users" reads "C:\Users" while a Mac path
        // stays as it is.
        if (path.size() >= 2 && path[1] == ':') std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }
    QStringList names;
    int limit = INT_MAX;
    for (int above = row; above >= 0; --above) {
        const TreeNode& each = node(above);
        if (each.depth >= limit) continue;
        // A top row with an empty path is left out of the title. If it is the row asked for, no
        // names remain and the fallback below is used.
        if (each.depth == 0 && folderOf(above).path.empty()) break;
        names.prepend(each.name);
        limit = each.depth;
        if (each.depth == 0) break;
    }
    if (names.isEmpty()) return "Twinshelf";
    return names.join(QStringLiteral(" \u203A ")).toStdString();
}

}  // namespace tw
