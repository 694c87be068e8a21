#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "platform/MonotonicClock.h"
#include "server/PeerServerProbe.h"
#include "support/DeviceTestServer.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ThreadState.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

// A running server whose store holds one linked computer, played by a test
// device on loopback, that keeps the folder "shared" here in sync.
struct Notices : ::testing::Test {
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    DeviceTestServer computer{dir / "peer"};
    // A change rests a second, not two, before its notice.
    std::shared_ptr<PeerServer> server =
        std::make_shared<PeerServer>(store, PeerServer::Timings{.noticeQuiet = 1s});
    PeerServerProbe probe{*server};
    Phone phone;
    std::string shared = (dir / "shared").string();

    Notices() {
        fs::create_directories(shared);
        computer.knowComputer(crypto::publicKey(store.computerKey()));
        const auto key = computer.publicKey();
        phone = Phone{hex(crypto::sha256(key)),
                      "Studio",
                      "",
                      "Mac",
                      Bytes(key.begin(), key.end()),
                      "127.0.0.1",
                      computer.port(),
                      true,
                      {{shared, "/Users/me/Shared", 3}, {"/gone", "/x", 4}}};
        store.putPhone(phone);
    }
    ~Notices() override { server->stop(); }

    // The "changed" requests the computer received, in order.
    std::vector<Json> notices() const {
        std::vector<Json> found;
        for (const auto& session : computer.sessions())
            for (const Json& request : session.requests)
                if (jsonString(request, "op", "") == "changed") found.push_back(request);
        return found;
    }

    // Waits until the notify thread has looked at the marks at `at` (monotonic ms) or later.
    bool lookedPast(std::int64_t at) {
        return eventually([&] { return probe.noticesLookedAt() >= at; });
    }

    // Starts the server and waits for the notice every computer with shared folders gets then.
    void startAndSettle() {
        server->start({});
        ASSERT_TRUE(computer.waitForSessions(1));
        ASSERT_EQ(notices().size(), 1u);
    }
};

TEST_F(Notices, ALocalChangeIsAnnouncedOnceItHasRested) {
    startAndSettle();
    EXPECT_EQ(notices()[0], (Json{{"op", "changed"}, {"folders", Json::array({shared, "/gone"})}}));
    EXPECT_EQ(server->changedSent(), 1);

    auto start = Clock::now();
    writeFile(fs::path(shared) / "one.txt", "edited here");
    ASSERT_TRUE(computer.waitForSessions(2));
    EXPECT_GE(secondsSince(start), 0.95);

    // A burst of changes, each well within the rest of the one before, gives one notice, after the last.
    for (int i = 0; i < 8; ++i) {
        writeFile(fs::path(shared) / "burst.txt", std::string(i + 1, 'x'));
        std::this_thread::sleep_for(150ms);
    }
    start = Clock::now();
    ASSERT_TRUE(computer.waitForSessions(3));
    EXPECT_GE(secondsSince(start), 0.8);
    // Nothing more: the notify thread looked again a whole rest later, and no mark is left.
    ASSERT_TRUE(lookedPast(monotonicMs() + 1000));
    EXPECT_TRUE(probe.dirtyPeers().empty());
    EXPECT_EQ(notices().size(), 3u);
    EXPECT_EQ(server->changedSent(), 3);
}

TEST_F(Notices, NoNoticeWhileASessionWithTheComputerIsOpen) {
    startAndSettle();
    probe.setSession(phone.id, 1, 0);
    writeFile(fs::path(shared) / "local.txt", "edited during the session");
    // The latest mark has rested, and the notify thread looked at it since; it is kept for after the session.
    ASSERT_TRUE(eventually([&] {
        auto marks = probe.dirtyPeers();
        return marks.contains(phone.id) && probe.noticesLookedAt() >= marks[phone.id] + 1000;
    }));
    EXPECT_EQ(notices().size(), 1u);

    probe.setSession(phone.id, 0, monotonicMs());
    ASSERT_TRUE(computer.waitForSessions(2));
    EXPECT_EQ(notices().size(), 2u);
}

TEST_F(Notices, NothingIsSentWithoutFoldersToKeepInSync) {
    Phone handheld = phone;
    handheld.id = std::string(64, 'e');
    handheld.computer = false;  // a phone shares no folders of this computer
    store.putPhone(handheld);
    store.setShared(phone.id, {});
    server->start({});
    for (const std::string& id : {phone.id, handheld.id, std::string(64, 'f')}) probe.notify(id);
    // Nor did the start owe anything: the notify thread has looked at the marks since.
    ASSERT_TRUE(lookedPast(monotonicMs()));
    EXPECT_EQ(computer.connectionsSoFar(), 0u);

    store.setShared(phone.id, {{shared, "/Users/me/Shared", 3}});
    probe.notify(phone.id);
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(server->changedSent(), 1);
    EXPECT_EQ(probe.links(), 0u);
}

TEST_F(Notices, AnErrorReplyCountsAsDeliveredAndAnUnreachableComputerDoesNot) {
    computer.setOpError("changed", "unknownOp");
    startAndSettle();
    EXPECT_EQ(server->changedSent(), 1);

    phone.port = closedPort();
    store.putPhone(phone);
    probe.notify(phone.id);
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_EQ(server->changedSent(), 1);
}

TEST_F(Notices, StoppingCutsShortANoticeThatWaitsForItsComputer) {
    LoopbackListener silent;  // takes the connection, never answers the hello
    phone.port = silent.port();
    store.putPhone(phone);
    server->start({});
    ASSERT_TRUE(eventually([&] { return probe.links() == 1; }, 5s));
    // Blocked in its receive of the hello's answer.
    ASSERT_TRUE(eventually([] { return threadsInsideSystemCall(SYS_recvfrom) == 1; }));
    server->stop();
    // A notify thread that stop gave up on would still hold its link, for up to a minute.
    EXPECT_EQ(probe.links(), 0u);
}

}  // namespace
}  // namespace tw::test
