/*
 * Checks the folder tree that the pair sheet picks from: a flat list of rows in which the depth of
 * a row makes the nesting. Small helpers build rows, a device and pairs, and treeOf joins them
 * into a filled tree for the device with the id "p". The tests then flip, choose, insert or open
 * rows and read the outcome back by row index. An index holds only until insertChildren puts new
 * rows above it.
 */
#include <gtest/gtest.h>

#include "ui/sheets/FolderTree.h"

namespace tw {
namespace {

// The name is what follows the last slash, or the whole path when there is none: "photos/2024"
// gives "2024" and "D:" stays "D:".
PhoneFolder folder(const std::string& path, std::int64_t depth = 0, bool more = false, std::int64_t id = 0) {
    const auto slash = path.rfind('/');
    return {path, slash == std::string::npos ? path : path.substr(slash + 1), depth, id, more};
}

Phone device(const std::string& id, bool computer) {
    Phone phone;
    phone.id = id;
    phone.custom = "Device " + id;
    phone.computer = computer;
    return phone;
}

Pair pairOn(const std::string& phoneId, const std::string& phonePath, std::int64_t phoneFolder = 0) {
    Pair pair;
    pair.id = phoneId + ":" + phonePath;
    pair.phoneId = phoneId;
    pair.phonePath = phonePath;
    pair.phoneFolder = phoneFolder;
    pair.localPath = "/data/" + phonePath;
    return pair;
}

// A pair touches this tree only when its phoneId is "p"; pairs of another device leave the rows
// free.
FolderTree treeOf(std::vector<PhoneFolder> list, bool computer = false, const std::vector<Pair>& pairs = {}) {
    FolderTree tree;
    tree.setDevice(device("p", computer));
    tree.fill(std::move(list), pairs);
    return tree;
}

TEST(FolderTree, RowsInAndAroundAPairOfThisDeviceAreDisabled) {
    // Photos is the pair's own folder and gets the badge. photos/2024 lies inside it despite the
    // other case, so it is disabled without a badge. Pho shares only its first letters with the
    // pair and stays free. Renamed matches the second pair by id 9 although the paths differ,
    // while Zero shows that an id of 0 on both sides is no match.
    const std::vector<PhoneFolder> list = {folder("Photos", 0, false, 1), folder("photos/2024", 1),
                                           folder("Pho", 0), folder("Renamed", 0, false, 9), folder("Zero")};
    const FolderTree tree = treeOf(list, false, {pairOn("p", "Photos"), pairOn("p", "Elsewhere", 9)});
    struct Expect {
        bool disabled;
        const char* badge;
    };
    const Expect expected[] = {
        {true, "In a pair"}, {true, ""}, {false, ""}, {true, "In a pair"}, {false, ""}};
    for (int row = 0; row < tree.size(); ++row) {
        EXPECT_EQ(tree.node(row).disabled, expected[row].disabled) << row;
        EXPECT_EQ(tree.node(row).badge, QString::fromUtf8(expected[row].badge)) << row;
    }

    const FolderTree other = treeOf(list, false, {pairOn("other", "Photos")});
    for (int row = 0; row < other.size(); ++row) EXPECT_FALSE(other.node(row).disabled) << row;
}

TEST(FolderTree, ARootPairDisablesEveryRow) {
    // An empty phone path is the root of the device, so both folders lie inside the pair.
    const FolderTree tree = treeOf({folder("Photos"), folder("Music")}, false, {pairOn("p", "")});
    EXPECT_TRUE(tree.node(0).disabled && tree.node(1).disabled);
}

TEST(FolderTree, ComputerTopLevelDrivesAndWhatOpensFirst) {
    FolderTree computer = treeOf({folder("/Users/a/Desktop", 0, true), folder("/Users/a"),
                                  folder("/Volumes/Backup", 0, true), folder("D:")},
                                 true);
    const bool drives[] = {false, false, true, true};
    for (int row = 0; row < 4; ++row) EXPECT_EQ(computer.node(row).drive, drives[row]) << row;
    EXPECT_FALSE(computer.expanded(0));
    // The new row lands at index 3, between its parent at 2 and D:. It sits one level down, so it
    // is no drive although its path starts with /Volumes/.
    ASSERT_TRUE(computer.insertChildren("/Volumes/Backup", {folder("/Volumes/Backup/Old")}, {}));
    EXPECT_FALSE(computer.node(3).drive);

    // On a phone the same path is a plain folder, the first row opens by itself, and a depth of -3
    // is raised to 0.
    const FolderTree phone = treeOf({folder("/Volumes/Backup", 0, true), folder("D:", -3)});
    EXPECT_FALSE(phone.node(0).drive);
    EXPECT_TRUE(phone.expanded(0));
    EXPECT_EQ(phone.node(1).depth, 0);
}

TEST(FolderTree, ClosedRowsHideTheirSubtrees) {
    FolderTree tree = treeOf({folder("A"), folder("A/B", 1), folder("A/B/C", 2), folder("A/D", 1),
                              folder("E"), folder("F", 0, true)});
    // The first row opened itself; B is closed.
    EXPECT_EQ(tree.visible(), (std::vector<int>{0, 1, 3, 4, 5}));
    tree.flip(1);
    EXPECT_EQ(tree.visible(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Closing A hides its whole subtree, rows 1 to 3, even though B inside it is still open.
    tree.flip(0);
    EXPECT_EQ(tree.visible(), (std::vector<int>{0, 4, 5}));
    // F has no rows below it but is marked as having more, so it shows an expander and has to be
    // loaded. A already has its rows and needs no load.
    EXPECT_TRUE(tree.hasChildren(5));
    EXPECT_TRUE(tree.needsLoad(5));
    EXPECT_FALSE(tree.hasChildren(4));
    EXPECT_FALSE(tree.needsLoad(0));
    EXPECT_TRUE(FolderTree().visible().empty());
}

TEST(FolderTree, LoadedSubfoldersGoUnderTheirRowAndKeepTheChoice) {
    const std::vector<PhoneFolder> list = {folder("A"), folder("B"), folder("C", 0, true), folder("D"),
                                           folder("E"), folder("F"), folder("G", 0, true)};
    const std::vector<PhoneFolder> three = {folder("x/1"), folder("x/2", 4), folder("x/3")};
    FolderTree tree = treeOf(list);
    ASSERT_TRUE(tree.choose(5));
    // Three rows go in after C at index 2, so the chosen F moves from 5 to 8 and the choice has to
    // move with it.
    ASSERT_TRUE(tree.insertChildren("C", three, {pairOn("p", "x/2")}));
    EXPECT_EQ(tree.selected(), 8);
    EXPECT_EQ(tree.folderOf(8).path, "F");
    // The depth comes from the parent, 0 + 1, and not from the 4 that the loaded folder carried.
    EXPECT_EQ(tree.node(4).depth, 1);
    EXPECT_EQ(tree.node(4).name, "2");
    EXPECT_TRUE(tree.node(4).disabled);
    EXPECT_EQ(tree.folderOf(4).path, "x/2");
    EXPECT_FALSE(tree.node(2).more);
    EXPECT_TRUE(tree.expanded(2));
    EXPECT_FALSE(tree.needsLoad(2));

    FolderTree later = treeOf(list);
    ASSERT_TRUE(later.choose(5));
    // G is at index 6, below the choice, so here the selected index must not shift.
    ASSERT_TRUE(later.insertChildren("G", three, {}));
    EXPECT_EQ(later.selected(), 5);

    // An empty answer takes the expander away.
    FolderTree empty = treeOf(list);
    ASSERT_TRUE(empty.insertChildren("C", {}, {}));
    EXPECT_EQ(empty.size(), 7);
    EXPECT_FALSE(empty.hasChildren(2));
    EXPECT_FALSE(empty.insertChildren("gone", three, {}));
}

TEST(FolderTree, DisabledRowsCannotBeChosen) {
    FolderTree tree = treeOf({folder("Photos"), folder("Music")}, false, {pairOn("p", "Photos")});
    EXPECT_FALSE(tree.choose(0));
    // The tree has rows 0 and 1, so 2 is just past the end and is refused like a disabled row.
    EXPECT_FALSE(tree.choose(2));
    EXPECT_EQ(tree.selected(), -1);
    EXPECT_TRUE(tree.choose(1));
}

TEST(FolderTree, FolderTitles) {
    // A phone title joins the names from the top folder down to the row. The root row with the
    // empty path is left out of longer titles and has a title of its own.
    const FolderTree phone = treeOf({folder(""), folder("Photos", 1), folder("Photos/2024", 2),
                                     folder("Photos/2024/Summer", 3), folder("Music", 1)});
    EXPECT_EQ(phone.folderTitle(3), "Photos › 2024 › Summer");
    EXPECT_EQ(phone.folderTitle(4), "Music");
    EXPECT_EQ(phone.folderTitle(0), "Twinshelf");
    const FolderTree top = treeOf({folder("Photos"), folder("Photos/2024", 1)});
    EXPECT_EQ(top.folderTitle(1), "Photos › 2024");

    // A computer title is the whole path; one with a drive letter is written with backslashes.
    const FolderTree computer = treeOf({folder("C:/Users/a"), folder("/Users/a/Documents")}, true);
    EXPECT_EQ(computer.folderTitle(0), "C:\\Users\\a");
    EXPECT_EQ(computer.folderTitle(1), "/Users/a/Documents");
    // Add pressed before any folder was chosen asks for the title of no row.
    for (const FolderTree* tree : {&phone, &computer}) {
        EXPECT_EQ(tree->folderTitle(-1), "");
        EXPECT_EQ(tree->folderTitle(tree->size()), "");
    }
}

TEST(FolderTree, OpeningAncestorsShowsADeepRow) {
    FolderTree tree =
        treeOf({folder("E"), folder("A"), folder("A/B", 1), folder("A/B/C", 2), folder("A/D", 1)});
    EXPECT_EQ(tree.visible(), (std::vector<int>{0, 1}));
    // E is the first row and the one that opened itself, so A starts closed. Opening A and B for
    // row 3 also brings A/D into view.
    tree.openAncestors(tree.find("A/B/C"));
    EXPECT_EQ(tree.visible(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(tree.find("nothing"), -1);
}

}  // namespace
}  // namespace tw
