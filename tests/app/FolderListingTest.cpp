/*
 * Checks how a device's reply to a "folders" request becomes a list of entries. The first tests
 * feed JSON texts straight to the reader: a reply of the wrong shape gives no list at all, while
 * odd fields inside an entry fall back to defaults. The last test goes through the engine to a
 * test device and checks the requests sent and the error text for each kind of failure.
 */
#include <gtest/gtest.h>

#include "EngineFixtures.h"
#include "model/FolderListing.h"

namespace tw {
namespace {

TEST(FolderListing, RepliesWithoutAnArrayOfObjectsAreFailures) {
    // One element that is not an object fails the whole list, even after a valid entry. An empty
    // array is a success with no folders.
    const char* failures[] = {R"({})", R"({"error":"busy"})", R"({"folders":{}})", R"({"folders":[1]})",
                              R"({"folders":[{"path":"A"},"B"]})"};
    for (const char* text : failures) EXPECT_FALSE(foldersOfReply(*parseJsonObject(text), false)) << text;
    const auto empty = foldersOfReply(*parseJsonObject(R"({"folders":[]})"), false);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(FolderListing, EntriesAreReadLeniently) {
    // In the second entry the path 5, depth true and id false have the wrong type and become "", 0
    // and 0, yet the number 1 counts as true for "more". In the third, -1 is kept as depth, 1e30
    // is too large for an id and gives 0, and the string "yes" is not true.
    const Json reply = *parseJsonObject(
        R"({"folders":[{"path":"A","name":"a","depth":2,"id":7,"more":true},)"
        R"({"path":5,"depth":true,"id":false,"more":1},{"name":"n","depth":-1,"id":1e30,"more":"yes"}]})");
    const auto top = foldersOfReply(reply, false);
    ASSERT_TRUE(top);
    ASSERT_EQ(top->size(), 3u);
    EXPECT_EQ((*top)[0].path, "A");
    EXPECT_EQ((*top)[0].name, "a");
    EXPECT_EQ((*top)[0].depth, 2);
    EXPECT_EQ((*top)[0].id, 7);
    EXPECT_TRUE((*top)[0].more);
    EXPECT_EQ((*top)[1].path, "");
    EXPECT_EQ((*top)[1].depth, 0);
    EXPECT_EQ((*top)[1].id, 0);
    EXPECT_TRUE((*top)[1].more);
    EXPECT_EQ((*top)[2].depth, -1);
    EXPECT_EQ((*top)[2].id, 0);
    EXPECT_FALSE((*top)[2].more);

    // With true as second argument the given depth is dropped: the first entry's 2 becomes 0.
    const auto sub = foldersOfReply(reply, true);
    ASSERT_TRUE(sub);
    EXPECT_EQ((*sub)[0].depth, 0);
}

}  // namespace
}  // namespace tw

namespace tw::test {
namespace {

using ListingThroughEngine = EngineFixture;

TEST_F(ListingThroughEngine, AsksTheDeviceAndNamesEachFailure) {
    linkDevice(false, false);
    device.setOpReply("folders", Json{{"folders", Json::array({Json{{"path", "Photos"}, {"more", true}}})}});
    const FolderLister lister = engineLister(engine);
    const FolderListing top = lister(phone, std::nullopt);
    EXPECT_TRUE(top.error.isEmpty());
    ASSERT_EQ(top.folders.size(), 1u);
    EXPECT_EQ(top.folders[0].path, "Photos");
    EXPECT_TRUE(top.folders[0].more);
    EXPECT_TRUE(lister(phone, std::string("Photos")).error.isEmpty());
    // Each listing ran in a session of its own; both must be recorded before they are indexed
    // below.
    ASSERT_TRUE(device.waitForSessions(2));
    // The top level is asked for by leaving "path" out, not by sending it empty.
    EXPECT_EQ(device.sessions()[0].requests[0], (Json{{"op", "folders"}}));
    EXPECT_EQ(device.sessions()[1].requests[0], (Json{{"op", "folders"}, {"path", "Photos"}}));

    device.setOpReply("folders", Json{{"error", "busy"}});
    // The same bad reply gives a full sentence for the top level and a short note for a subfolder.
    EXPECT_EQ(lister(phone, std::nullopt).error, "The iPhone did not send its folders.");
    EXPECT_EQ(lister(phone, std::string("Photos")).error, "no answer");

    store.setPhoneAddress(phone.id, "127.0.0.1", closedPort());
    EXPECT_EQ(lister(stored(), std::nullopt).error,
              "iPhone not found. Open Twinshelf on the iPhone, it must be on the same network.");
    EXPECT_EQ(lister(stored(), std::string("Photos")).error, "not found");
    Phone desk = stored();
    // Only the flag changes here, so the same unreachable address now gets the wording for
    // computers.
    desk.computer = true;
    EXPECT_EQ(lister(desk, std::nullopt).error,
              "Computer not found. Twinshelf must be running there, in the same network.");
}

}  // namespace
}  // namespace tw::test
