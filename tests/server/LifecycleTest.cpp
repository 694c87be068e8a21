// Runs in a network namespace of its own: the server listens on fixed ports.
#include <future>
#include <memory>

#include "ServerFixture.h"
#include "sync/MonotonicClock.h"

namespace tw::test {
namespace {

// A listener of another program on `port` (every interface), closed at the end.
class Occupied {
public:
    explicit Occupied(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(fd, 1) == 0;
    }
    ~Occupied() { ::close(fd); }
    bool bound = false;

private:
    int fd;
};

using Lifecycle = ServerFixture;

TEST_F(Lifecycle, ATakenPortMovesTheServerOnAndStopReleasesItsPort) {
    Occupied first(PeerServer::firstPort);
    ASSERT_TRUE(first.bound);
    server->start({});
    EXPECT_EQ(server->port(), PeerServer::firstPort + 1);
    EXPECT_EQ(PeerLink::ownPort.load(), PeerServer::firstPort + 1);
    server->start({});  // running: nothing changes
    EXPECT_EQ(server->port(), PeerServer::firstPort + 1);
    int fd = connectTo(PeerServer::firstPort + 1);
    EXPECT_GE(fd, 0);
    ::close(fd);

    server->stop();
    EXPECT_EQ(server->port(), 0);
    EXPECT_EQ(PeerLink::ownPort.load(), 0);
    EXPECT_EQ(connectTo(PeerServer::firstPort + 1), -1);
    EXPECT_TRUE(probe.watchKeys().empty());

    server->start({});  // a stopped server stays stopped
    EXPECT_EQ(server->port(), 0);
}

TEST_F(Lifecycle, WithEveryPortTakenTheServerStaysStopped) {
    std::vector<std::unique_ptr<Occupied>> taken;
    for (int port = PeerServer::firstPort; port <= PeerServer::lastPort; ++port) {
        taken.push_back(std::make_unique<Occupied>(port));
        ASSERT_TRUE(taken.back()->bound) << port;
    }
    server->start({});
    EXPECT_EQ(server->port(), 0);
    EXPECT_EQ(PeerLink::ownPort.load(), 0);
    EXPECT_TRUE(probe.dirtyPeers().empty());
    const auto before = Clock::now();
    server->stop();
    EXPECT_LT(Clock::now() - before, 1500ms) << "stop waits 2 s for each thread a start began";
}

TEST_F(Lifecycle, AServerNotHeldBySharedPointerDoesNotStart) {
    PeerServer loose(store);
    loose.start({});
    EXPECT_EQ(loose.port(), 0);
    EXPECT_EQ(connectTo(PeerServer::firstPort), -1);
    EXPECT_TRUE(loose.stopRequested()());
}

TEST_F(Lifecycle, ComputersThatKeepFoldersHereAreDueForANoticeAtStart) {
    std::filesystem::create_directories(dir / "a");
    std::filesystem::create_directories(dir / "b");
    Phone keeps =
        computerRecord(keyOf(0x31), {{(dir / "a").string(), "/x/a", 1}, {(dir / "b").string(), "/x/b", 2}});
    Phone keepsNothing = computerRecord(keyOf(0x32));
    Phone phone = computerRecord(keyOf(0x33), {{(dir / "a").string(), "/x/a", 1}});
    phone.computer = false;
    phone.model = "iPhone15,2";
    for (const Phone& p : {keeps, keepsNothing, phone}) store.putPhone(p);
    // An open session holds the notice back, so that the notify thread leaves the mark for the test to see.
    probe.setSession(keeps.id, 1, 0);

    const std::int64_t before = monotonicMs();
    server->start({});
    const std::int64_t after = monotonicMs();
    ASSERT_NE(server->port(), 0);
    auto marks = probe.dirtyPeers();
    ASSERT_EQ(marks.size(), 1u);
    ASSERT_TRUE(marks.contains(keeps.id));
    EXPECT_GE(marks[keeps.id], before - 2000);
    EXPECT_LE(marks[keeps.id], after - 2000);
}

// A linked laptop's connection in a keyed session with the server.
struct Connections : Lifecycle {
    const crypto::PrivateKey laptop = keyOf(0x42);
    Connections() { store.putPhone(computerRecord(laptop)); }

    bool linkedSession(PeerLink& link) {
        PhoneHello hello;
        return link.connect("127.0.0.1", server->port(), 3000) &&
               link.handshake(laptop, "Laptop", LinkMode::known, {}, serverKey(), hello) == LinkStatus::ok;
    }
    // A stranger that has sent part of a hello frame and stops there.
    int stranger() {
        const int fd = connectTo(server->port());
        sendRaw(fd, Bytes{0, 0, 0});
        return fd;
    }
};

TEST_F(Connections, ASeventhConnectionIsClosedWithoutAByteWhileSixSessionsRun) {
    server->start({});
    std::vector<std::unique_ptr<PeerLink>> sessions;
    for (int i = 0; i < PeerServer::maxConnections; ++i) {
        sessions.push_back(std::make_unique<PeerLink>());
        ASSERT_TRUE(linkedSession(*sessions.back()));
    }
    ASSERT_EQ(probe.links(), 6u);

    int seventh = connectTo(server->port());
    bool closed = false;
    EXPECT_TRUE(readToEnd(seventh, &closed).empty());
    EXPECT_TRUE(closed);
    ::close(seventh);

    // Once one of the six has gone, a new connection is served again: a wrong version is refused.
    sessions.back()->close();
    sessions.pop_back();
    Bytes refusal;
    ASSERT_TRUE(eventually([&] {
        int fd = connectTo(server->port());
        sendRaw(fd, framed(PeerLink::helloFrame(2, 2, Bytes(32, 1), Bytes(32, 2))));
        refusal = readToEnd(fd);
        ::close(fd);
        return !refusal.empty();
    }));
    EXPECT_EQ(refusal, framed(PeerLink::helloFrame(1, 2, {}, {})));
}

TEST_F(Connections, StrangersShortOfTheirHelloDoNotKeepALinkedComputerOut) {
    server->start({});
    std::vector<int> strangers;
    for (int i = 0; i < PeerServer::maxConnections; ++i) {
        strangers.push_back(stranger());
        // One at a time, so that the first is the oldest.
        ASSERT_TRUE(eventually([&] { return probe.links() == strangers.size(); }));
    }

    PeerLink link;
    ASSERT_TRUE(linkedSession(link));
    auto info = link.request({{"op", "info"}});
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["model"], "Mac");
    EXPECT_EQ(probe.connections(), PeerServer::maxConnections) << "still six at most";

    // The oldest stranger made room.
    bool closed = false;
    EXPECT_TRUE(readToEnd(strangers.front(), &closed).empty());
    EXPECT_TRUE(closed);
    for (int fd : strangers) ::close(fd);
}

TEST_F(Connections, AHelloNotCompletedInTimeEndsTheConnectionButNotASession) {
    probe.setHelloLimit(400);
    server->start({});
    PeerLink session;
    ASSERT_TRUE(linkedSession(session));

    const int fd = stranger();
    bool closed = false;
    EXPECT_TRUE(readToEnd(fd, &closed).empty());
    EXPECT_TRUE(closed) << "within the test's 5 s wait for a byte, long before the usual 60 s limit";
    ::close(fd);

    // The session that completed its hello before goes on.
    auto info = session.request({{"op", "info"}});
    EXPECT_TRUE(info);
}

TEST_F(Lifecycle, StopEndsASessionWaitingForTheUsersAnswer) {
    std::promise<void> asked;
    std::atomic<bool> sawCancel = false;
    PeerServer::Callbacks callbacks;
    callbacks.onLinkRequest = [&](const LinkRequest&, const std::function<bool()>& cancelled) {
        asked.set_value();
        // As the application's prompt does: give up once the check turns true.
        const auto deadline = Clock::now() + 30s;
        while (Clock::now() < deadline && !cancelled()) std::this_thread::sleep_for(250ms);
        sawCancel = cancelled();
        return true;  // a late yes must not link a computer
    };
    int devicesChanged = 0;
    callbacks.onDevicesChanged = [&] { ++devicesChanged; };
    server->start(std::move(callbacks));
    const auto cancelled = server->stopRequested();
    EXPECT_FALSE(cancelled());

    const crypto::PrivateKey laptop = keyOf(0x41);
    PeerLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", server->port(), 3000));
    ASSERT_EQ(link.pairStart(laptop).first, LinkStatus::ok);
    auto finished = std::async(std::launch::async, [&] {
        PhoneHello hello;
        return link.pairFinish(laptop, "Laptop", hello);
    });
    ASSERT_EQ(asked.get_future().wait_for(10s), std::future_status::ready);

    server->stop();
    EXPECT_EQ(probe.connections(), 0) << "the session ended before stop gave up on it";
    EXPECT_TRUE(cancelled());
    EXPECT_TRUE(sawCancel);
    EXPECT_EQ(finished.get(), LinkStatus::failed);
    EXPECT_EQ(link.lastError(), "declined");
    EXPECT_FALSE(store.findPhone(idOf(laptop)));
    EXPECT_EQ(devicesChanged, 0);
    EXPECT_EQ(probe.links(), 0u);
}

}  // namespace
}  // namespace tw::test
