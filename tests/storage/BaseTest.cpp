#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/Base.h"

namespace tw {
namespace {

using Model = std::map<std::string, BaseEntry>;

BaseEntry entry(std::string phone, std::string local, std::int64_t n) {
    return BaseEntry{n % 7 == 0, std::move(phone), std::move(local), n, n + 1, n + 2, n + 3, n + 4, n + 5};
}

void expectSame(const BaseEntry& a, const BaseEntry& b, const std::string& key) {
    EXPECT_EQ(a.dir, b.dir) << key;
    EXPECT_EQ(a.phonePath, b.phonePath) << key;
    EXPECT_EQ(a.localPath, b.localPath) << key;
    EXPECT_EQ(a.phoneSize, b.phoneSize) << key;
    EXPECT_EQ(a.phoneTime, b.phoneTime) << key;
    EXPECT_EQ(a.localSize, b.localSize) << key;
    EXPECT_EQ(a.localTime, b.localTime) << key;
    EXPECT_EQ(a.phoneNode, b.phoneNode) << key;
    EXPECT_EQ(a.localNode, b.localNode) << key;
}

// Walks the base in order, once through every entry, and compares it with the model.
void expectWalk(const Base& base, const Model& model) {
    auto expected = model.begin();
    for (auto it = base.begin(); it != base.end(); ++it, ++expected) {
        ASSERT_NE(expected, model.end()) << "an entry too many: " << it->first;
        EXPECT_EQ(it.key(), expected->first);
        EXPECT_EQ(it->first, expected->first);
        expectSame(it->second, expected->second, expected->first);
    }
    EXPECT_EQ(expected, model.end()) << "an entry missing";
}

// The base against a standard map: a stored base read in order, then a run's
// edits in any order: new keys before, between and after the stored ones,
// overwrites that change a path's spelling (the device's, ours, or both),
// erases, and entries erased and put back.
TEST(Base, AgreesWithAMapUnderAStoredLoadAndRandomEdits) {
    std::mt19937 random(11);
    auto keyOf = [&](unsigned n) { return "d" + std::to_string(n % 30) + "/f" + std::to_string(n); };
    Base base;
    Model model;
    for (unsigned n = 0; n < 600; n += 2) model.insert_or_assign(keyOf(n), entry(keyOf(n), keyOf(n), n));
    for (const auto& [key, e] : model) base.insert_or_assign(key, e);  // in key order, as read
    expectWalk(base, model);

    for (int step = 0; step < 20'000; ++step) {
        const std::string key = keyOf(random() % 700);
        switch (random() % 5) {
            case 0:
            case 1: {
                // Now and then a path spelled otherwise than its key, as a decomposed name is.
                const std::string phone = random() % 3 == 0 ? key + "\xCC\x81" : key;
                const std::string local = random() % 3 == 0 ? key + "~" : phone;
                const BaseEntry e = entry(phone, local, random() % 1000);
                base.insert_or_assign(key, e);
                model.insert_or_assign(key, e);
                break;
            }
            case 2:
                EXPECT_EQ(base.erase(key), model.erase(key)) << key;
                break;
            case 3: {
                // A subtree's entries from a prefix on, as a folder's are walked.
                const std::string prefix = key.substr(0, key.find('/') + 1);
                auto it = base.lower_bound(prefix);
                auto expected = model.lower_bound(prefix);
                for (; it != base.end() && it.key().starts_with(prefix); ++it, ++expected) {
                    ASSERT_NE(expected, model.end());
                    EXPECT_EQ(it->first, expected->first);
                }
                EXPECT_TRUE(expected == model.end() || !expected->first.starts_with(prefix)) << prefix;
                break;
            }
            default: {
                auto it = base.find(key);
                ASSERT_EQ(it != base.end(), model.contains(key)) << key;
                if (it != base.end()) expectSame(it->second, model.at(key), key);
            }
        }
        ASSERT_EQ(base.size(), model.size());
    }
    expectWalk(base, model);

    // Erasing while walking leaves the walk on the next entry.
    for (auto it = base.begin(); it != base.end();)
        it = it.key().ends_with('3') ? base.erase(it) : std::next(it);
    std::erase_if(model, [](const auto& kept) { return kept.first.ends_with('3'); });
    expectWalk(base, model);
}

TEST(Base, PathsSpelledOtherwiseThanTheKeyAndMoves) {
    Base base{{"a", entry("a", "a", 1)}, {"b", entry("b", "b", 2)}};
    // The device's path changes while ours stays spelled as the old one.
    base.insert_or_assign("b", entry("b\xCC\x81", "b", 3));
    EXPECT_EQ(base.at("b").phonePath, "b\xCC\x81");
    EXPECT_EQ(base.at("b").localPath, "b");
    base.insert_or_assign("b", entry("b", "b", 4));
    EXPECT_EQ(base.at("b").phonePath, "b");
    EXPECT_EQ(base.at("b").localPath, "b");
    // Longer than a block of text.
    const std::string deep = std::string(70'000, 'x');
    base.insert_or_assign("c", entry(deep, deep + "!", 5));
    EXPECT_EQ(base.at("c").localPath, deep + "!");
    EXPECT_THROW((void)base.at("z"), std::out_of_range);

    Base moved = std::move(base);
    EXPECT_TRUE(base.empty());  // NOLINT(bugprone-use-after-move): a moved-from base is empty
    EXPECT_EQ(moved.size(), 3u);
    moved.clear();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.begin(), moved.end());
}

}  // namespace
}  // namespace tw
