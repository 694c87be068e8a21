#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "files/Listing.h"

namespace tw {
namespace {

Item file(std::string path, std::int64_t size, std::int64_t node = 0) {
    return Item{.path = std::move(path), .size = size, .time = 1000 + size, .node = node};
}

void expectSame(const Item& a, const Item& b, const std::string& key) {
    EXPECT_EQ(a.path, b.path) << key;
    EXPECT_EQ(a.dir, b.dir) << key;
    EXPECT_EQ(a.busy, b.busy) << key;
    EXPECT_EQ(a.size, b.size) << key;
    EXPECT_EQ(a.time, b.time) << key;
    EXPECT_EQ(a.node, b.node) << key;
}

// The listing against a standard map under the same random edits: inserts,
// overwrites that change or keep a path's spelling, erases and reinserts,
// enough of them to grow the index and compact away the dead entries.
TEST(Listing, AgreesWithAMapUnderRandomEdits) {
    std::mt19937 random(7);
    Listing listing;
    std::map<std::string, Item> model;
    for (int step = 0; step < 20'000; ++step) {
        const std::string key = "d" + std::to_string(random() % 40) + "/f" + std::to_string(random() % 100);
        switch (random() % 4) {
            case 0:
            case 1: {
                // Now and then a path spelled otherwise than its key, as a decomposed name is.
                const std::string path = random() % 3 == 0 ? key + "\xCC\x81" : key;
                Item item = file(path, random() % 1000, random() % 5);
                item.dir = random() % 7 == 0;
                listing.insert_or_assign(key, item);
                model.insert_or_assign(key, item);
                break;
            }
            case 2:
                EXPECT_EQ(listing.erase(key), model.erase(key)) << key;
                break;
            default: {
                auto it = listing.find(key);
                ASSERT_EQ(it != listing.end(), model.contains(key)) << key;
                if (it != listing.end()) {
                    EXPECT_EQ(it->first, key);
                    expectSame(it->second, model.at(key), key);
                }
            }
        }
        ASSERT_EQ(listing.size(), model.size());
    }
    std::map<std::string, Item> walked;
    for (const auto& [key, item] : listing) walked.emplace(key, item);
    ASSERT_EQ(walked.size(), model.size()) << "every live entry once, no dead one";
    for (const auto& [key, item] : model) expectSame(walked.at(key), item, key);
}

TEST(Listing, LongPathsAndCopies) {
    Listing listing;
    // Longer than a block of key bytes, between short ones.
    const std::string deep = std::string(70'000, 'a') + "/x";
    listing.insert_or_assign("a", file("a", 1));
    listing.insert_or_assign(deep, file(deep + "\xCC\x81", 2));
    listing.insert_or_assign("b", file("b", 3));
    EXPECT_EQ(listing.at(deep).path, deep + "\xCC\x81");
    EXPECT_EQ(listing.at("a").path, "a");
    EXPECT_EQ(listing.at("b").size, 3);
    EXPECT_THROW((void)listing.at("c"), std::out_of_range);

    const Listing copy = listing;
    listing.erase("a");
    EXPECT_TRUE(copy.contains("a")) << "a copy keeps its own entries";
    Listing moved = std::move(listing);
    EXPECT_TRUE(listing.empty());  // NOLINT(bugprone-use-after-move): a moved-from listing is empty
    EXPECT_EQ(moved.size(), 2u);
    EXPECT_EQ(moved.at(deep).size, 2);

    moved.markBusy("b");
    moved.insert_or_assign("f", Item{.path = "f", .dir = true});
    moved.markBusy("f");
    EXPECT_TRUE(moved.at("b").busy);
    EXPECT_FALSE(moved.at("f").busy) << "a folder is never busy";
    EXPECT_EQ(moved.eraseIf([](const std::string& key, const Item&) { return key.size() == 1; }), 2u);
    EXPECT_EQ(moved.size(), 1u);
}

}  // namespace
}  // namespace tw
