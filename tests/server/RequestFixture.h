#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/LinkFixtures.h"
#include "platform/Mounts.h"
#include "server/PeerServer.h"
#include "server/PeerServerProbe.h"
#include "storage/Store.h"
#include "support/TempDir.h"

namespace tw::test {

// Mount-table lines for a test that makes a folder look like another kind of volume.
inline std::string mountLine(int id, const std::string& point, const std::string& type) {
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + point +
           " rw,relatime shared:" + std::to_string(id) + " - " + type + " src" + std::to_string(id) + " rw\n";
}
inline const std::string rootMountLine = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

// A peer server over a store holding one linked computer ("Studio") that
// shares the folder `shared`, and a keyed loopback link pair: requests are
// handed to the server's dispatch on the test's side, replies read on the client.
struct RequestFixture : ::testing::Test {
    TempDir dir;
    const std::filesystem::path root = std::filesystem::canonical(dir.path());
    const std::filesystem::path shared = root / "Shared";
    Store store{StorePlace::given(root / "data")};
    std::shared_ptr<PeerServer> server = std::make_shared<PeerServer>(store);
    PeerServerProbe probe{*server};
    KeyedPair links;
    Phone phone;
    std::vector<SyncEvent> events;

    RequestFixture() {
        std::filesystem::create_directories(shared);
        phone.id = std::string(64, 'c');
        phone.name = "Studio";
        phone.model = "Mac";
        phone.key = Bytes(32, 7);
        phone.computer = true;
        phone.shared = {{shared.string(), "/Users/me/Peer", 41}};
        store.putPhone(phone);
        probe.callbacks().onEvent = [this](const SyncEvent& line) { events.push_back(line); };
    }
    ~RequestFixture() override { mounts::setTableFile("/proc/self/mountinfo"); }

    // Makes the mount table say what the test needs.
    void useMounts(const std::string& text) {
        writeFile(root / "mountinfo", text);
        mounts::setTableFile(root / "mountinfo");
    }

    std::string at(const std::string& relative) const { return (shared / relative).string(); }

    // The next response on the client end, parsed.
    std::optional<Json> nextReply() {
        auto message = links.client.receiveMessage();
        if (!message || message->kind != static_cast<std::uint8_t>(PeerLink::Kind::response))
            return std::nullopt;
        return parseJsonObject(textOf(message->payload));
    }

    // Hands one request to the dispatch and returns its single reply.
    Json ask(const std::string& op, const Json& request = Json::object()) {
        lastResult = probe.handle(links.server, phone, op, request);
        if (!lastResult) return Json();
        auto reply = nextReply();
        return reply ? *reply : Json();
    }

    // Runs one request on a thread of its own, for exchanges of several messages.
    std::future<bool> handleLater(const std::string& op, const Json& request) {
        return std::async(std::launch::async,
                          [this, op, request] { return probe.handle(links.server, phone, op, request); });
    }

    // Serves the next request that arrives on a server end, on a thread of its
    // own, as the session does: for the client's own transfers.
    std::future<bool> serveNext(PeerLink& end) {
        return std::async(std::launch::async, [this, &end] {
            auto message = end.receiveMessage();
            auto request = message ? parseJsonObject(textOf(message->payload)) : std::nullopt;
            return request && probe.handle(end, phone, jsonString(*request, "op", ""), *request);
        });
    }

    bool lastResult = false;
};

}  // namespace tw::test
