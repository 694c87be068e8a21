/*
 * Checks the request and reply formats first as text and then in use. The writers are compared
 * with exact wire text, the readers are fed incomplete or mistyped replies, and the streaming tree
 * reader and writer must agree with the ones that go through a JSON document. The last two tests
 * send the same requests to a device serving a temporary folder and compare its replies with what
 * is on disk.
 */
#include "LinkFixtures.h"
#include "link/Requests.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace tw::requests;

// The comparison is on the exact text, so the expected strings list their keys alphabetically, as
// dumpJson writes them: locate gives "id" before "op". A missing optional value leaves its key
// out, as with foldersRequest(), while an empty list is still written as [].
TEST(Requests, EachOpIsWrittenWithItsWireKeys) {
    struct Case {
        Json request;
        const char* wire;
    } cases[] = {
        {treeRequest("/Docs"), R"({"op":"tree","path":"/Docs"})"},
        {locateRequest(42), R"({"id":42,"op":"locate"})"},
        {foldersRequest(), R"({"op":"folders"})"},
        {foldersRequest("/Docs"), R"({"op":"folders","path":"/Docs"})"},
        {mkdirRequest("/a"), R"({"op":"mkdir","path":"/a"})"},
        {moveRequest("/a", "/b"), R"({"op":"move","path":"/a","to":"/b"})"},
        {planRequest(3, 5'000'000'000), R"({"bytes":5000000000,"files":3,"op":"plan"})"},
        {deleteRequest("/a"), R"({"op":"delete","path":"/a"})"},
        {readRequest("/a", 7), R"({"offset":7,"op":"read","path":"/a"})"},
        {writeRequest("/a", 10, -1), R"({"m":-1,"op":"write","path":"/a","resume":true,"size":10})"},
        // "peer" goes only to computers.
        {pairsRequest({{"/P", 5, std::nullopt}, {"/Q", 6, "/Users/me/Q"}}),
         R"({"folders":[{"id":5,"path":"/P"},{"id":6,"path":"/Q","peer":"/Users/me/Q"}],"op":"pairs"})"},
        {pairsRequest({}), R"({"folders":[],"op":"pairs"})"},
        {recoverRequest(true), R"({"confirm":true,"op":"recover"})"},
        {changedRequest({"/Users/me/A"}), R"({"folders":["/Users/me/A"],"op":"changed"})"},
        {infoRequest(), R"({"op":"info"})"},
        {byeRequest(), R"({"op":"bye"})"},
        {errorReply(code::notFound), R"({"error":"notFound","message":"notFound"})"},
        {errorReply(code::failed, "open"), R"({"error":"failed","message":"open"})"},
        {treeReply({{"a", false, 3, 4, 5, true}}, -1, 9),
         R"({"free":-1,"id":9,"items":[{"b":true,"d":false,"i":5,"m":4,"p":"a","s":3}]})"},
    };
    // A request that cannot be dumped compares as "?" and fails its own case instead of
    // dereferencing an empty optional.
    for (const auto& c : cases) EXPECT_EQ(dumpJson(c.request).value_or("?"), c.wire);
}

// A missing or mistyped field falls back to a default and does not reject the reply: free space
// becomes -1 for unknown, the string "5" becomes 0, and 2.9 is cut to 2. "items" given as an
// object counts as no items.
TEST(Requests, RepliesAreReadLeniently) {
    auto tree =
        readTree(*parseJson(R"({"items":[{"p":"a"},{"p":"b","d":1,"s":true,"m":"5","i":2.9,"b":0}]})"));
    EXPECT_EQ(tree.free, -1);
    ASSERT_EQ(tree.items.size(), 2u);
    EXPECT_FALSE(tree.items[0].d);
    EXPECT_EQ(tree.items[0].s, 0);
    EXPECT_FALSE(tree.items[0].b);
    EXPECT_TRUE(tree.items[1].d);   // a number counts as a boolean
    EXPECT_EQ(tree.items[1].s, 0);  // a boolean never counts as a number
    EXPECT_EQ(tree.items[1].m, 0);
    EXPECT_EQ(tree.items[1].i, 2);
    EXPECT_TRUE(readTree(*parseJson(R"({"items":{"p":"a"}})")).items.empty());

    auto folders =
        readFolders(*parseJson(R"({"folders":[{"path":"/A","name":"A","depth":1,"id":4,"more":true},7]})"));
    // The stray 7 still yields an entry, with an empty path, so callers must expect folders
    // without one.
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "/A");
    EXPECT_EQ(folders[0].depth, 1);
    EXPECT_TRUE(folders[0].more);
    EXPECT_EQ(folders[1].path, "");

    auto pairs = readPairsFolders(pairsRequest({{"/P", 5, std::nullopt}, {"/Q", 6, "/q"}}));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_FALSE(pairs[0].peer);
    EXPECT_EQ(pairs[1].peer, "/q");
    // The reply names no node, so the caller's fallback of 3 comes back.
    EXPECT_EQ(readNode(*parseJson(R"({"ok":true})"), 3), 3);
    EXPECT_TRUE(readNetworkBin(*parseJson(R"({"ok":true,"bin":"network"})")));
    EXPECT_EQ(readInfo(*parseJson("{}")).free, -1);
}

// A listing as one line, to compare the two readers.
std::string described(const TreeListing& listing) {
    std::string text = std::to_string(listing.free) + " " + std::to_string(listing.id);
    for (const TreeItem& item : listing.items)
        text += " [" + item.p + " " + std::to_string(item.d) + " " + std::to_string(item.s) + " " +
                std::to_string(item.m) + " " + std::to_string(item.i) + " " + std::to_string(item.b) + "]";
    return text;
}

// readTreeText reads the items straight from the text and must give what readTree gives for the
// parsed document. The texts hold what could make the two differ: a repeated key with another
// type, nested values where a number belongs, items that are not objects, fields after "items", an
// unusable path, and an id of 2^64 - 1, which is beyond a signed 64-bit integer.
TEST(Requests, TreeTextIsReadAsItsDocumentWouldBe) {
    const char* texts[] = {
        R"({"items":[{"p":"a"},{"p":"b","d":1,"s":true,"m":"5","i":2.9,"b":0}]})",
        R"({"free":12,"id":3,"items":[{"p":"a","s":1,"s":"x"},{"p":"b","m":{"n":1},"i":[2]},7,[{"p":"c"}]]})",
        R"({"items":[{"p":"../x"},{"p":"ok","d":true}],"free":-5,"id":18446744073709551615})",
        R"({"items":{"p":"a"}})",
        R"({"items":[{"p":"a"}],"items":[{"p":"b"}]})",
        R"({"error":"notFound","message":"notFound"})",
    };
    for (const char* text : texts) {
        Json rest;
        auto streamed = readTreeText(text, rest);
        ASSERT_TRUE(streamed) << text;
        EXPECT_EQ(described(*streamed), described(readTree(*parseJson(text)))) << text;
    }
    Json rest;
    // Fields outside the listing end up in `rest`, so an error reply can be recognised after a
    // single pass.
    ASSERT_TRUE(readTreeText(R"({"error":"notFound","items":[]})", rest));
    EXPECT_EQ(jsonError(&rest), "notFound");
    // A top-level array and a text that breaks off inside "items" give no listing at all, not a
    // partial one.
    EXPECT_FALSE(readTreeText(R"([{"p":"a"}])", rest));
    EXPECT_FALSE(readTreeText(R"({"items":[{"p":"a"})", rest));

    // The second path needs escapes for its quotes and backslash and holds a two-byte UTF-8
    // character; 1ll << 40 needs more than 32 bits. The directly written text must equal the
    // dumped document byte for byte.
    const std::vector<TreeItem> items = {{"a", false, 3, 4, 5, true},
                                         {"d/\"q\"\\ \xC3\xA9", true, 0, -1, 1ll << 40, false}};
    EXPECT_EQ(treeReplyText(items, -1, 9), dumpJson(treeReply(items, -1, 9)));
    EXPECT_EQ(treeReplyText({}, 5, 0), dumpJson(treeReply({}, 5, 0)));
    // The byte 0xFF cannot occur in UTF-8, so no text is produced.
    EXPECT_FALSE(treeReplyText({{"bad\xff", false, 0, 0, 0, false}}, 0, 0));
}

TEST(Requests, PeerPathsWithUnusableComponentsAreSkipped) {
    // A listing keeps only the items whose path passes isSafeRelativePath, in their order.
    Json items = Json::array();
    // The length 3 keeps the zero byte in the string; without it the path would end at "a" and be
    // accepted. "..." is an ordinary file name, unlike "..", and stays.
    for (const std::string& path : {std::string("a/b c/.hidden"), std::string(""), std::string("a/../../etc"),
                                    std::string("/etc/passwd"), std::string("a\0b", 3), std::string("...")})
        items.push_back({{"p", path}});
    const TreeListing listing = readTree({{"items", items}});
    ASSERT_EQ(listing.items.size(), 2u);
    EXPECT_EQ(listing.items[0].p, "a/b c/.hidden");
    EXPECT_EQ(listing.items[1].p, "...");
}

// The ops against a device serving a folder.
struct RequestOps : DeviceFixture {
    fs::path onDevice(const std::string& name) const { return dir / "device" / name; }
    // A missing reply fails the test but returns an empty object, so the readers that follow see
    // defaults. An error reply counts as a reply and is returned as it is.
    Json ask(const Json& request) {
        auto reply = link.request(request);
        EXPECT_TRUE(reply) << request;
        return reply.value_or(Json::object());
    }
};

// The steps build on each other: the folder made here is moved, then located, and the final folder
// list depends on that move. The .tmp partial lies in the served folder but must not show up in
// the listing.
TEST_F(RequestOps, FolderOperationsChangeTheDevicesStorage) {
    writeFile(onDevice("Docs/a.txt"), "hello");
    writeFile(onDevice("Docs/sub/b.txt"), "b");
    writeFile(onDevice("Docs/.twsync-0000000000000000-1-1.tmp"), "partial");
    ASSERT_TRUE(connect());

    auto tree = readTree(ask(treeRequest("/Docs")));
    std::vector<std::string> paths;
    for (const auto& item : tree.items) paths.push_back(item.p + (item.d ? "/" : ""));
    EXPECT_EQ(paths, (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));
    EXPECT_EQ(tree.items[0].s, 5);
    EXPECT_EQ(tree.items[0].i, DeviceStorage::node(onDevice("Docs/a.txt")));
    EXPECT_GT(tree.free, 0);
    EXPECT_EQ(jsonError(ask(treeRequest("/Nope"))), "notFound");

    const std::int64_t made = readNode(ask(mkdirRequest("/Docs/new/deep")));
    EXPECT_TRUE(fs::is_directory(onDevice("Docs/new/deep")));
    EXPECT_EQ(made, DeviceStorage::node(onDevice("Docs/new/deep")));
    EXPECT_EQ(jsonError(ask(mkdirRequest("/Docs/a.txt"))), "exists");

    EXPECT_EQ(jsonError(ask(moveRequest("/Docs/new", "/Docs/a.txt"))), "exists");
    EXPECT_EQ(jsonError(ask(moveRequest("/Docs/new", "/Moved"))), "");
    // The node number was taken before the parent folder moved. It stays with the folder, so
    // locating it gives the new path, /Moved/deep.
    EXPECT_EQ(readLocatedPath(ask(locateRequest(made))), "/Moved/deep");
    EXPECT_EQ(jsonError(ask(locateRequest(123456789))), "notFound");

    auto folders = readFolders(ask(foldersRequest()));
    ASSERT_EQ(folders.size(), 2u);
    // Sorted here so that the checks do not depend on the order in which the device lists its
    // folders.
    std::sort(folders.begin(), folders.end(), [](auto& a, auto& b) { return a.path < b.path; });
    EXPECT_EQ(folders[0].path, "/Docs");
    // Docs still holds "sub" after "new" has moved away, so it reports more folders below it.
    EXPECT_TRUE(folders[0].more);
    EXPECT_EQ(folders[1].name, "Moved");

    EXPECT_EQ(jsonError(ask(deleteRequest("/Docs/a.txt"))), "");
    EXPECT_FALSE(fs::exists(onDevice("Docs/a.txt")));
    EXPECT_EQ(jsonError(ask(deleteRequest("/Docs/a.txt"))), "notFound");
    EXPECT_TRUE(link.isOpen());  // error replies never close the link
}

TEST_F(RequestOps, AnnouncementsQuestionsAndRefusals) {
    device.setRecoverReady(1'700'000'000);
    ASSERT_TRUE(connect());
    EXPECT_EQ(jsonError(ask(planRequest(2, 300))), "");
    EXPECT_EQ(jsonError(ask(pairsRequest({{"/P", 5, std::nullopt}}))), "");
    EXPECT_EQ(jsonError(ask(changedRequest({"/x"}))), "");
    EXPECT_EQ(readRecoverReady(ask(recoverRequest(true))), 1'700'000'000);
    auto info = readInfo(ask(infoRequest()));
    EXPECT_EQ(info.model, "iPhone15,2");
    EXPECT_TRUE(info.main);
    auto unknown = ask({{"op", "dance"}});
    EXPECT_EQ(jsonError(unknown), "unknownOp");
    EXPECT_EQ(jsonString(unknown, "message", ""), "dance");
    EXPECT_EQ(jsonError(ask(treeRequest("/Docs/../.."))), "badPath");
    // Ends the first session, so that the second connection gets its own entry in the device's
    // record.
    link.bye();

    device.setOpError("recover", std::string(code::noInternet));
    ASSERT_TRUE(connect());
    EXPECT_EQ(jsonError(ask(recoverRequest(false))), "noInternet");
    link.bye();

    ASSERT_TRUE(device.waitForSessions(2));
    // Requests are recorded in the order sent, so entry 0 is the plan with its 300 bytes and entry
    // 1 the pairs announcement.
    const auto requests = device.sessions().at(0).requests;
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(jsonInt(requests[0], "bytes", 0), 300);
    EXPECT_EQ(readPairsFolders(requests[1]).at(0).id, 5);
}

}  // namespace
}  // namespace tw::test
