/*
 * Checks how a device's flat tree listing turns into a keyed Listing, and how entries are re-keyed
 * when a path moves. The listing tests hand TreeItem vectors to deviceListing and look at both
 * results: the items that were kept and the bad names with their suggested replacements. The move
 * tests fill a Listing or a Base by hand, move one path and check that only this path and what
 * lies below it got new keys. Each test builds its own data, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sync/PairListing.h"

namespace tw {
namespace {

// Folders carry zeros where files carry 5 and 1000; the tests look at paths, keys and nodes, not
// at these values.
requests::TreeItem treeItem(const std::string& p, bool d = false, std::int64_t node = 0) {
    return requests::TreeItem{p, d, d ? 0 : 5, d ? 0 : 1000, node, false};
}

// Sorted by bytes, so expected lists put capitals first ("README" before "a/readme") and do not
// depend on the order in which the Listing iterates.
std::vector<std::string> keysOf(const Listing& listing) {
    std::vector<std::string> keys;
    for (const auto& [key, item] : listing) keys.push_back(key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(PairListing, LetterCaseClashesOnVolumesThatIgnoreCase) {
    const std::vector<requests::TreeItem> tree = {
        treeItem("Report.txt"),       treeItem("report.txt"),    treeItem("Photos", true),
        treeItem("photos", true),     treeItem("photos/a.jpg"),  treeItem("photos/sub", true),
        treeItem("photos/sub/b.jpg"), treeItem("README"),        treeItem("a/readme"),
        treeItem("archive.tar.gz"),   treeItem("ARCHIVE.TAR.GZ")};

    // The order of the input decides who stays: "Report.txt" comes before "report.txt" and keeps
    // its place. "README" and "a/readme" do not clash, because they lie in different folders.
    DeviceListing insensitive = deviceListing(tree, false, "/Docs");
    EXPECT_EQ(keysOf(insensitive.items),
              (std::vector<std::string>{"Photos", "README", "Report.txt", "a/readme", "archive.tar.gz"}))
        << "the later of two clashing names and everything below a clashing folder stay out";
    // Of the 11 items 5 stay and 3 are reported. The other 3 lie below "photos" and drop out
    // without a report of their own, since renaming the folder settles them too.
    ASSERT_EQ(insensitive.badNames.size(), 3u);
    EXPECT_EQ(insensitive.badNames[0].phonePath, "/Docs/report.txt");
    EXPECT_EQ(insensitive.badNames[0].suggested, "/Docs/report 2.txt");
    EXPECT_EQ(insensitive.badNames[0].reason, "Differs from “Report.txt” only in letter case");
    EXPECT_EQ(insensitive.badNames[1].phonePath, "/Docs/photos");
    EXPECT_EQ(insensitive.badNames[1].suggested, "/Docs/photos 2") << "no dot: appended";
    EXPECT_EQ(insensitive.badNames[2].suggested, "/Docs/ARCHIVE.TAR 2.GZ") << "before the last dot";

    DeviceListing sensitive = deviceListing(tree, true, "/Docs");
    EXPECT_EQ(sensitive.items.size(), tree.size()) << "a case-sensitive volume holds both names";
    EXPECT_TRUE(sensitive.badNames.empty());
}

TEST(PairListing, SuggestionsWithoutADeviceFolder) {
    DeviceListing listing =
        deviceListing({treeItem("a/X"), treeItem("a/x"), treeItem("Y"), treeItem("y")}, false, "");
    ASSERT_EQ(listing.badNames.size(), 2u);
    EXPECT_EQ(listing.badNames[0].phonePath, "a/x");
    EXPECT_EQ(listing.badNames[0].suggested, "a/x 2");
    EXPECT_EQ(listing.badNames[1].suggested, "y 2") << "no parent: the new name alone";
}

TEST(PairListing, IgnoredNamesAndKeys) {
    // The device may list what lies in an ignored folder, before the folder or without it.
    DeviceListing listing = deviceListing(
        {treeItem("a/.git/objects/x"), treeItem(".hidden", true), treeItem(".hidden/kept.txt"),
         treeItem("a", true), treeItem("a/b.txt"), treeItem("~$draft/deep/c.txt"), treeItem("Thumbs.db"),
         treeItem("notes.TMP"), treeItem("x.crdownload"), treeItem("Cafe\xCC\x81.txt", false, 7)},
        true, "/d");
    // Three of ten items stay. The file below "a/.git" goes although ".git" itself was not listed,
    // so each component of a path has to be checked, not just the last.
    EXPECT_EQ(keysOf(listing.items), (std::vector<std::string>{"Caf\xC3\xA9.txt", "a", "a/b.txt"}))
        << "nothing at or below an ignored name, as in the scan here; keys are NFC";
    const Item& cafe = listing.items.at("Caf\xC3\xA9.txt");
    EXPECT_EQ(cafe.path, "Cafe\xCC\x81.txt") << "the path stays as the device spells it";
    EXPECT_EQ(cafe.node, 7);
}

TEST(PairListing, MoveItemsTakesTheSubtreeOnly) {
    Listing listing;
    // In byte order "a b" falls between "a" and "a/x", so a move that stopped at the first key
    // outside the folder would miss the children.
    for (const char* path : {"a", "a/x", "a/y/z", "a b", "ab"})
        listing.insert_or_assign(path,
                                 Item{.path = path, .dir = std::string(path) == "a", .size = 1, .time = 1});
    moveItems(listing, "a", "n/m");
    EXPECT_EQ(keysOf(listing), (std::vector<std::string>{"a b", "ab", "n/m", "n/m/x", "n/m/y/z"}));
    EXPECT_EQ(listing.at("n/m/y/z").path, "n/m/y/z");

    moveItems(listing, "ab", "ac");
    EXPECT_EQ(listing.at("ac").path, "ac");
    // Moving a key that does not exist must neither fail nor add an entry.
    moveItems(listing, "missing", "q");
    EXPECT_EQ(listing.size(), 5u);
}

TEST(PairListing, MoveBaseMovesBothSides) {
    Base base;
    auto entry = [](const std::string& phone, const std::string& local) {
        // Six different numbers, so that a value landing in the wrong field would show up.
        return BaseEntry{false, phone, local, 1, 2, 3, 4, 5, 6};
    };
    base.insert_or_assign("d", entry("d", "d"));
    base.insert_or_assign("d/f", entry("d/f", "d/f"));
    base.insert_or_assign("d-x", entry("d-x", "d-x"));
    moveBase(base, "d", "e/d", "e/d");
    ASSERT_TRUE(base.contains("e/d/f"));
    EXPECT_EQ(base.at("e/d/f").phonePath, "e/d/f");
    EXPECT_EQ(base.at("e/d/f").localPath, "e/d/f");
    EXPECT_EQ(base.at("e/d/f").localNode, 6) << "nodes, sizes and times travel along";
    EXPECT_TRUE(base.contains("d-x"));
    EXPECT_FALSE(base.contains("d"));
    EXPECT_EQ(base.size(), 3u);
}

}  // namespace
}  // namespace tw
