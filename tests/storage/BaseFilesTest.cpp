/*
 * Checks how Store keeps the base of a pair as JSON in the state folder, and above all when it
 * writes that file. A store remembers the bytes it last read or wrote for a pair, and saveBase
 * writes only when the new text differs from them. The tests therefore alternate loads, saves and
 * outside changes to the file, then look at its bytes, its inode or the number of writes. That
 * number counts from the previous call of count(), so a bare writes.count() clears what the setup
 * wrote.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "storage/Store.h"
#include "storage/Writes.h"
#include "support/TempDir.h"

namespace tw {
namespace {

using test::inode;
using test::readFile;
using test::TempDir;
using test::writeFile;
using test::Writes;

// The six numbers all differ, so two swapped fields would show in the saved text. The times and
// the last value, localNode, exceed 32 bits and would be damaged by a narrower type.
BaseEntry entry(std::string phonePath, std::string localPath, bool dir = false) {
    return BaseEntry{
        dir,       std::move(phonePath), std::move(localPath), 10, 1700000000123, 11, 1700000000456, 42,
        9000000000};
}

// Members are built in this order and destroyed in reverse, so dir has to stay first: the others
// take their paths from it.
struct BaseFilesTest : ::testing::Test {
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    std::filesystem::path file = dir / "data/state/P.json";
    Writes writes{dir / "data/state", "P.json"};
};

// No file and an empty base both load as empty, yet the first save has no remembered bytes to
// match and must write. The second save matches "[]", so the count for both is 1.
TEST_F(BaseFilesTest, FirstSaveWritesEvenAnEmptyBase) {
    EXPECT_TRUE(store.loadBase("P").empty());
    store.saveBase("P", {});
    EXPECT_EQ(readFile(file), "[]");
    store.saveBase("P", {});
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(BaseFilesTest, CanonicalBytesAndRoundTrip) {
    Base base;
    base.insert_or_assign("b", entry("b", "b"));
    // The key and the device's path use the composed é, while the local path uses e followed by a
    // combining accent. Each path must come back in its own spelling.
    base.insert_or_assign("a/\xC3\xA9", entry("a/\xC3\xA9", "a/e\xCC\x81", true));
    base.insert_or_assign("Z", entry("Z", "Z"));
    store.saveBase("P", base);
    // Sorted by code point ("Z" before "a"), keys sorted inside each object.
    std::string tail = R"(,"ls":11,"pi":42,"pm":1700000000123,)";
    // The entries went in as b, a, Z and must come out as Z, a, b. The middle one is an ordinary
    // literal because a raw string would keep \xCC as four characters.
    EXPECT_EQ(readFile(file),
              R"([{"d":false,"lm":1700000000456,"ln":9000000000,"lp":"Z")" + tail + R"("pp":"Z","ps":10},)" +
                  "{\"d\":true,\"lm\":1700000000456,\"ln\":9000000000,\"lp\":\"a/e\xCC\x81\"" + tail +
                  "\"pp\":\"a/\xC3\xA9\",\"ps\":10}," +
                  R"({"d":false,"lm":1700000000456,"ln":9000000000,"lp":"b")" + tail +
                  R"("pp":"b","ps":10}])");
    EXPECT_EQ(store.loadBase("P").size(), 3u);
}

TEST_F(BaseFilesTest, AnUnchangedBaseIsNotRewritten) {
    Base base{{"x", entry("x", "x")}};
    store.saveBase("P", base);
    // A file that is replaced gets another inode, so an equal one later backs up the write count.
    ino_t before = inode(file);
    // This store has saved nothing itself; it can skip the save below only through the bytes
    // remembered by loadBase.
    Store restarted(StorePlace::given(dir / "data"));
    Base loaded = restarted.loadBase("P");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded.at("x").localNode, 9000000000);
    EXPECT_TRUE(loaded.at("x").phoneTime == 1700000000123 && !loaded.at("x").dir);
    writes.count();
    restarted.saveBase("P", loaded);
    EXPECT_EQ(writes.count(), 0);
    EXPECT_EQ(inode(file), before);

    loaded.insert_or_assign("y", entry("y", "y"));
    restarted.saveBase("P", loaded);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(restarted.loadBase("P").size(), 2u);

    // Bytes that begin the same are no match: a base that lost its last entry is written.
    loaded.erase("y");
    restarted.saveBase("P", loaded);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(restarted.loadBase("P").size(), 1u);
}

// The spaces and absent keys make the file differ from the canonical text although the base is the
// same, so the first save writes and the second does not. Absent numbers are written as 0.
TEST_F(BaseFilesTest, HandWrittenFileIsRewrittenOnceInCanonicalForm) {
    writeFile(file, "[ {\"pp\": \"x\", \"lp\": \"x\", \"d\": false} ]\n");
    Base base = store.loadBase("P");
    writes.count();
    store.saveBase("P", base);
    store.saveBase("P", base);
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(readFile(file), R"([{"d":false,"lm":0,"ln":0,"lp":"x","ls":0,"pi":0,"pm":0,"pp":"x","ps":0}])");
}

// One bad element voids the whole base instead of being skipped, while a bad value inside an entry
// only turns that field into 0.
TEST_F(BaseFilesTest, ReadingRules) {
    struct Case {
        const char* what;
        const char* contents;
        std::size_t entries;
    } cases[] = {
        {"an object, not an array", R"({"pp":"x"})", 0},
        {"an element that is not an object", R"([{"pp":"x"},1])", 0},
        {"not JSON", R"([{"pp":"x"})", 0},
        {"empty file", "", 0},
        {"composed and decomposed name: one entry",
         "[{\"pp\":\"e\xCC\x81\",\"ps\":1},{\"pp\":\"\xC3\xA9\",\"ps\":2}]", 1},
        {"an empty object is an entry under \"\"", "[{}]", 1},
    };
    // One store loads every case, so loadBase has to read the file afresh each time and not answer
    // from memory.
    for (const auto& c : cases) {
        writeFile(file, c.contents);
        EXPECT_EQ(store.loadBase("P").size(), c.entries) << c.what;
    }
    writeFile(file, "[{\"pp\":\"e\xCC\x81\",\"ps\":1},{\"pp\":\"\xC3\xA9\",\"ps\":2}]");
    EXPECT_EQ(store.loadBase("P").at("\xC3\xA9").phoneSize, 2);  // the later one

    writeFile(
        file,
        R"([{"pp":"a","d":1,"ps":true,"pm":3.9,"ls":"5","lm":1e300,"pi":-2,"ln":null},{"pp":"b","d":0.0}])");
    Base base = store.loadBase("P");
    // For d any nonzero number counts as true, but ps does not take true as 1, nor ls the text "5"
    // as 5. The fraction in 3.9 is cut off, giving 3.
    EXPECT_TRUE(base.at("a").dir);
    EXPECT_FALSE(base.at("b").dir);
    EXPECT_EQ(base.at("a").phoneSize, 0);
    EXPECT_EQ(base.at("a").phoneTime, 3);
    EXPECT_EQ(base.at("a").localSize, 0);
    EXPECT_EQ(base.at("a").localTime, 0);  // beyond 64 bits: 0
    EXPECT_EQ(base.at("a").phoneNode, -2);
    EXPECT_EQ(base.at("a").localNode, 0);

    // A nested value reads as mistyped; of a repeated key the last one counts.
    writeFile(file, R"([{"pp":"a","ps":{"x":[1]},"pm":4,"pm":"late","ls":"early","ls":6}])");
    base = store.loadBase("P");
    EXPECT_EQ(base.at("a").phoneSize, 0);
    // The last pm is text, so the result is 0; the valid 4 before it is not used as a fallback.
    EXPECT_EQ(base.at("a").phoneTime, 0);
    EXPECT_EQ(base.at("a").localSize, 6);
}

TEST_F(BaseFilesTest, ABaseFarLongerThanOneReadRoundTripsAndIsNotRewritten) {
    Base base;
    // An entry takes nearly 150 bytes, so 3000 of them pass the size asserted below. The last one,
    // 2999, lands in folder 3, since 2999 = 7 * 428 + 3.
    for (int i = 0; i < 3000; ++i) {
        const std::string path = "folder " + std::to_string(i % 7) + "/file " + std::to_string(i) + ".txt";
        base.insert_or_assign(path, entry(path, path));
    }
    store.saveBase("P", base);
    ASSERT_GT(std::filesystem::file_size(file), 300'000u);
    const ino_t before = inode(file);
    Store restarted(StorePlace::given(dir / "data"));
    const Base loaded = restarted.loadBase("P");
    EXPECT_EQ(loaded.size(), base.size());
    EXPECT_EQ(loaded.at("folder 3/file 2999.txt").phonePath, "folder 3/file 2999.txt");
    restarted.saveBase("P", loaded);
    EXPECT_EQ(inode(file), before) << "the digest covers every byte read";

    writeFile(file, readFile(file) + " x");  // broken only at its very end
    EXPECT_TRUE(restarted.loadBase("P").empty());
}

TEST_F(BaseFilesTest, BrokenBytesAreRememberedToo) {
    writeFile(file, "[]");
    store.loadBase("P");
    writes.count();
    store.saveBase("P", {});
    EXPECT_EQ(writes.count(), 0);

    // Had the store remembered "[]" for this empty result, the save would match it and leave the
    // broken file in place.
    writeFile(file, "[1]");  // broken: an empty base, but the bytes are what was read
    EXPECT_TRUE(store.loadBase("P").empty());
    store.saveBase("P", {});
    EXPECT_EQ(readFile(file), "[]");

    std::filesystem::remove(file);  // gone: forgotten, so the next save writes
    store.loadBase("P");
    store.saveBase("P", {});
    EXPECT_EQ(readFile(file), "[]");
}

TEST_F(BaseFilesTest, FailedWriteIsTriedAgain) {
    Base base{{"x", entry("x", "x")}};
    store.saveBase("P", {});
    // A plain file where the state folder belongs makes the write fail. If the failed save were
    // remembered, the repeat below would be skipped and the file would stay at "[]".
    std::filesystem::rename(dir / "data/state", dir / "data/kept");
    writeFile(dir / "data/state", "in the way");
    store.saveBase("P", base);  // cannot write: remembers nothing new
    std::filesystem::remove(dir / "data/state");
    std::filesystem::rename(dir / "data/kept", dir / "data/state");
    EXPECT_EQ(readFile(file), "[]");
    store.saveBase("P", base);
    EXPECT_EQ(store.loadBase("P").size(), 1u);
}

// The same empty base is saved before and after the removal, so only forgetting the old bytes can
// cause the second write.
TEST_F(BaseFilesTest, RemovingAPairDeletesItsBase) {
    store.putPair(Pair{"P", "d", "Docs", "Docs", 0, "/home/u/Docs", 0});
    store.saveBase("P", {});
    store.removePair("P");
    EXPECT_FALSE(std::filesystem::exists(file));
    writes.count();
    store.saveBase("P", {});  // the remembered bytes went with the pair
    EXPECT_EQ(writes.count(), 1);
}

TEST_F(BaseFilesTest, PairIdCannotLeaveTheStateFolder) {
    // Seen from the state folder, "../secret" names exactly this file. It holds one valid entry,
    // so an empty result shows that it was not read.
    writeFile(dir / "data/secret.json", R"([{"pp":"x"}])");
    EXPECT_TRUE(store.loadBase("../secret").empty());
    store.saveBase("../other", {{"x", entry("x", "x")}});
    EXPECT_FALSE(std::filesystem::exists(dir / "data/other.json"));
    store.putPair(Pair{"../secret", "d", "Docs", "Docs", 0, "/home/u/Docs", 0});
    store.removePair("../secret");
    EXPECT_TRUE(std::filesystem::exists(dir / "data/secret.json"));
}

}  // namespace
}  // namespace tw
