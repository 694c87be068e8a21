/*
 * Sends requests through the fixture's server session and checks the replies, the stored device
 * record, the session's own copy of it and the callbacks that ran. `ask` returns the reply and
 * leaves in `lastResult` whether the session goes on. Where no reply is expected, a test calls
 * `probe.handle` itself, closes the server end and finds that `nextReply` has nothing. `phone` is
 * the session's copy and `store` holds the saved one; several tests make the two differ to see
 * which of them a request goes by.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "server/RequestFixture.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

using test::RequestFixture;

// Outside stands next to the shared folder and exists on disk, so a refusal of it comes from the
// sharing check and not from a missing folder.
struct DispatchTest : RequestFixture {
    const std::string notShared = "This folder is not shared with Studio";
    DispatchTest() {
        fs::create_directories(root / "Outside/inner");
        test::writeFile(shared / "file.txt", "x");
    }
};

// The table also pins the order of the checks: an op not served gets badPath while its path is not
// shared, and unknownOp once it is. "locate" and "folders" are answered without that check, hence
// notFound even with no path at all.
TEST_F(DispatchTest, ErrorRepliesKeepTheSessionGoing) {
    struct Case {
        std::string op;
        Json request;
        std::string code, message;
        const char* why;
    } cases[] = {
        {"tree", Json::object(), "badPath", notShared, "no path"},
        {"tree", {{"path", ""}}, "badPath", notShared, "an empty path"},
        {"tree", {{"path", 42}}, "badPath", notShared, "a path that is not text"},
        {"tree", {{"path", (root / "Outside").string()}}, "badPath", notShared, "a folder not shared"},
        {"read", {{"path", at("../Outside/inner")}}, "badPath", notShared, "leaving through a parent step"},
        {"recover", {{"confirm", true}}, "badPath", notShared, "an op this server does not serve, no path"},
        {"", Json::object(), "badPath", notShared, "a request without an op"},
        {"", {{"path", shared.string()}}, "unknownOp", "unknownOp", "no op but a shared path"},
        {"Tree", {{"path", shared.string()}}, "unknownOp", "Tree", "ops are told apart by letter case"},
        {"frobnicate", {{"path", at("file.txt")}}, "unknownOp", "frobnicate", "an unknown op, shared path"},
        {"locate", {{"id", 12}}, "notFound", "notFound", "this server cannot locate"},
        {"folders", {{"path", at("file.txt")}}, "notFound", "notFound", "a file is not listed"},
        {"folders", {{"path", at("missing")}}, "notFound", "notFound", "nothing there"},
    };
    for (const auto& c : cases) {
        Json reply = ask(c.op, c.request);
        EXPECT_TRUE(lastResult) << c.why;
        EXPECT_EQ(reply, Json({{"error", c.code}, {"message", c.message}})) << c.why;
    }
}

TEST_F(DispatchTest, InfoPlanChangedAndFolders) {
    std::vector<std::pair<std::string, std::string>> states;
    std::vector<std::string> remote;
    probe.callbacks().onPeerState = [&](const std::string& id, const std::string& text) {
        states.emplace_back(id, text);
    };
    probe.callbacks().onRemoteChanged = [&](const std::string& id) { remote.push_back(id); };

    Json info = ask("info");
    // Checked before the lookups below, since looking up a missing key in a Json object that is
    // not const adds it as null.
    ASSERT_EQ(info.size(), 4u) << info;
    EXPECT_EQ(info["name"], store.computerName());
    EXPECT_EQ(info["model"], "Mac");
    EXPECT_TRUE(info["free"].is_number_integer());
    EXPECT_EQ(info["main"], true);

    EXPECT_EQ(ask("plan", {{"files", 3}, {"bytes", 10}}), Json({{"ok", true}}));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].first, phone.id);
    EXPECT_EQ(states[0].second, "Syncing...");

    EXPECT_EQ(ask("changed", {{"folders", {"/x"}}}), Json({{"ok", true}}));
    EXPECT_EQ(ask("changed"), Json({{"ok", true}}));
    // One call for each of the two requests, with a folder list or without.
    EXPECT_EQ(remote, std::vector<std::string>(2, phone.id));
    EXPECT_EQ(server->changedReceived(), 2);

    // No sharing check: any folder can be listed, the top level without a path.
    for (const Json& request :
         {Json::object(), Json{{"path", ""}}, Json{{"path", (root / "Outside").string()}}}) {
        Json reply = ask("folders", request);
        EXPECT_TRUE(reply["folders"].is_array()) << request << " " << reply;
    }
}

// What arrives is compared with the session's copy, not with the store; a difference is written to
// both and reported once.
TEST_F(DispatchTest, PairsReplacesTheSharedFoldersWhenTheyChanged) {
    int devicesChanged = 0;
    probe.callbacks().onDevicesChanged = [&] { ++devicesChanged; };
    // Copied before the session's record is altered: the store must still hold this list after the
    // first request.
    const std::vector<SharedFolder> stored = phone.shared;

    // Equal to the session's copy: nothing is written, even where the stored record differs.
    phone.shared = {{"/a", "/p", 1}};
    EXPECT_EQ(ask("pairs", {{"folders", {{{"path", "/a"}, {"id", 1}, {"peer", "/p"}}}}}),
              Json({{"ok", true}}));
    EXPECT_EQ(store.findPhone(phone.id)->shared, stored);
    EXPECT_EQ(devicesChanged, 0);

    // Elements without a path are skipped; an id that is not a number reads as 0, a peer that is not text as
    // "".
    Json folders = Json::array({Json{{"path", ""}, {"id", 5}}, Json{{"id", 6}},
                                Json{{"path", "/b"}, {"id", true}, {"peer", 5}},
                                Json{{"path", "/c/"}, {"id", 9}, {"peer", "/q"}}});
    // Two of the four elements stay. `true` is no number and gives id 0, the peer 5 gives "", and
    // "/c/" keeps its closing slash.
    const std::vector<SharedFolder> expected = {{"/b", "", 0}, {"/c/", "/q", 9}};
    EXPECT_EQ(ask("pairs", {{"folders", folders}}), Json({{"ok", true}}));
    EXPECT_EQ(store.findPhone(phone.id)->shared, expected);
    EXPECT_EQ(phone.shared, expected);
    EXPECT_EQ(devicesChanged, 1);

    // Anything but an array of objects is an empty list: the computer shares nothing now.
    for (const Json& value : {Json("x"), Json::array({Json{{"path", "/b"}}, Json(7)})}) {
        // Both copies are filled again, or the second value would find an empty list already and
        // change nothing. In that value a single stray 7 voids the whole list, its valid "/b"
        // included.
        phone.shared = expected;
        store.setShared(phone.id, expected);
        EXPECT_EQ(ask("pairs", {{"folders", value}}), Json({{"ok", true}}));
        EXPECT_TRUE(store.findPhone(phone.id)->shared.empty()) << value;
        EXPECT_TRUE(phone.shared.empty());
    }
    // One change above and one for each of the two values: 1 + 2 = 3. The direct `setShared` calls
    // do not count.
    EXPECT_EQ(devicesChanged, 3);
}

TEST_F(DispatchTest, AComputerUnlinkedDuringItsSessionIsRefusedAtItsNextRequest) {
    EXPECT_EQ(ask("info")["model"], "Mac");
    Phone asPhone = phone;
    asPhone.computer = false;
    store.removePhone(phone.id);
    store.putPhone(asPhone);
    // `phone` is unaltered here, so the refusal has to come from the store's record, looked up
    // anew for the request.
    EXPECT_FALSE(probe.handle(links.server, phone, "info", Json::object())) << "no longer a computer";
    store.removePhone(phone.id);
    EXPECT_FALSE(probe.handle(links.server, phone, "tree", {{"path", shared.string()}})) << "gone";
    // Nothing was sent: the client sees the end of the connection first.
    links.server.close();
    EXPECT_EQ(nextReply(), std::nullopt);
}

TEST_F(DispatchTest, AReplyThatCannotBeSerializedIsNotSent) {
    // The byte 0xff never occurs in UTF-8. The shared path gets the request as far as the
    // unknownOp reply, which repeats the op and so cannot be written as JSON text.
    EXPECT_FALSE(probe.handle(links.server, phone, "bad\xff", {{"path", shared.string()}}));
    links.server.close();
    EXPECT_EQ(nextReply(), std::nullopt);
}

TEST_F(DispatchTest, AVeryLongPathCostsNoMoreThanItsLength) {
    // 320,000 components, far past what the system takes.
    std::string path;
    // Two bytes a component make 640,000 bytes, where Linux takes 4,096 for a path.
    for (int i = 0; i < 320'000; ++i) path += "/a";
    const auto start = test::Clock::now();
    EXPECT_EQ(ask("info", {{"path", path}})["model"], "Mac");
    EXPECT_EQ(ask("tree", {{"path", path}}), Json({{"error", "badPath"}, {"message", notShared}}));
    EXPECT_EQ(ask("folders", {{"path", path}}), Json({{"error", "notFound"}, {"message", "notFound"}}));
    // Standardizing such a path, parent steps and all, is one pass over it.
    std::string stepping = shared.string(), stepped = shared.string();
    // Each round adds three components that come down to one: 1,120,000 bytes of steps shrink to
    // 320,000 behind the shared folder's path.
    for (int i = 0; i < 160'000; ++i) {
        stepping += "/b/../a";
        stepped += "/a";
    }
    EXPECT_EQ(SharedPaths::normal(stepping), stepped);
    // Well under a second even sanitized; a pass over the path per component or step would take minutes.
    EXPECT_LT(test::secondsSince(start), 20.0);
}

}  // namespace
}  // namespace tw
