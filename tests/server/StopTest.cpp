// Runs in a network namespace of its own: the server listens on fixed ports.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "link/LinkFixtures.h"
#include "server/PeerServer.h"
#include "server/PeerServerProbe.h"
#include "storage/Store.h"
#include "support/TempDir.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// A running server whose store the test can destroy once the server has
// stopped, as the application does at quit, and a keyed link pair whose
// server end the test hands to the server's dispatch: a session thread that
// stop() does not know of stands for one that outlived its waits.
struct AfterStop : ::testing::Test {
    TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    const fs::path shared = root / "Shared";
    std::optional<Store> store{std::in_place, StorePlace::given(root / "data")};
    std::shared_ptr<PeerServer> server = std::make_shared<PeerServer>(*store);
    PeerServerProbe probe{*server};
    KeyedPair links;
    Phone phone{.id = std::string(64, 'c'),
                .name = "Studio",
                .custom = "",
                .model = "Mac",
                .key = Bytes(32, 7),
                .host = "127.0.0.1",
                .port = 1,
                .computer = true,
                .shared = {{shared.string(), "/Users/me/Peer", 41}}};

    AfterStop() {
        fs::create_directories(shared);
        store->putPhone(phone);
        server->start({});
    }
    ~AfterStop() override { server->stop(); }

    std::future<bool> handleLater(const std::string& op, const Json& request) {
        return std::async(std::launch::async,
                          [this, op, request] { return probe.handle(links.server, phone, op, request); });
    }
    std::optional<Json> nextReply() {
        auto message = links.client.receiveMessage();
        if (!message || message->kind != static_cast<std::uint8_t>(PeerLink::Kind::response))
            return std::nullopt;
        return parseJsonObject(textOf(message->payload));
    }
};

TEST_F(AfterStop, AnUploadWhoseBytesComeAfterTheStoreIsGoneEndsWithoutLanding) {
    ASSERT_NE(server->port(), 0);
    const std::string target = (shared / "late.txt").string();
    auto done = handleLater("write", {{"path", target}, {"size", 4}, {"m", 1'700'000'000'000}});
    const auto ready = nextReply();
    ASSERT_TRUE(ready && ready->value("ready", false)) << (ready ? ready->dump() : "no reply");

    server->stop();
    store.reset();
    ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::data, bytesOf("late")));
    ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));

    EXPECT_FALSE(done.get());
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(AfterStop, ARequestAfterTheStopEndsTheSessionAndChangesNothingStored) {
    ASSERT_NE(server->port(), 0);
    server->stop();
    const Json pairs = {{"op", "pairs"}, {"folders", Json::array({{{"path", root.string()}}})}};
    EXPECT_FALSE(probe.handle(links.server, phone, "pairs", pairs));
    EXPECT_EQ(store->findPhone(phone.id)->shared, phone.shared);
}

TEST_F(AfterStop, ANoticeLateForTheStopLeavesTheGoneStoreAlone) {
    ASSERT_NE(server->port(), 0);
    server->stop();
    store.reset();
    probe.notify(phone.id);
    EXPECT_EQ(server->changedSent(), 0);
}

}  // namespace
}  // namespace tw::test
