// Runs in a network namespace of its own: the server listens on fixed ports.
#include <fcntl.h>
#include <poll.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "ServerFixture.h"
#include "platform/MonotonicClock.h"

namespace tw::test {
namespace {

// A listener of another program on `port` (every interface), closed at the end.
class Occupied {
public:
    explicit Occupied(int port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // As servers do: connections an earlier test left closing do not keep it off the port.
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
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

TEST_F(Lifecycle, AServerStartedAgainTakesBackThePortItsClosedConnectionsLeft) {
    server->start({});
    ASSERT_EQ(server->port(), PeerServer::firstPort);
    const int fd = connectTo(PeerServer::firstPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(eventually([&] { return probe.links() == 1; }));
    // The server closes its end first, so that end waits out the closing time.
    server->stop();
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);

    auto again = std::make_shared<PeerServer>(store);
    again->start({});
    EXPECT_EQ(again->port(), PeerServer::firstPort);
    again->stop();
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
    int stranger(const char* source = "127.0.0.1") {
        const int fd = connectTo(server->port(), source);
        sendRaw(fd, Bytes{0, 0, 0});
        return fd;
    }
};

// One address that keeps `count` connections open, each short of its hello,
// and opens a new one for each that the server closes.
class Flood {
public:
    Flood(const char* source, int port, int count) : source(source), port(port) {
        if (::pipe2(wake, O_CLOEXEC) != 0) wake[0] = wake[1] = -1;
        for (int i = 0; i < count; ++i) held.push_back(open());
        thread = std::thread([this] { run(); });
    }
    ~Flood() {
        const char stop = 0;
        (void)::write(wake[1], &stop, 1);
        thread.join();
        for (int fd : held) ::close(fd);
        ::close(wake[0]);
        ::close(wake[1]);
    }
    std::atomic<int> reopened = 0;

private:
    int open() {
        const int fd = connectTo(port, source);
        sendRaw(fd, Bytes{0, 0, 0});
        return fd;
    }
    void run() {
        for (;;) {
            std::vector<pollfd> watched{{wake[0], POLLIN, 0}};
            for (int fd : held) watched.push_back({fd, POLLIN | POLLRDHUP, 0});
            if (::poll(watched.data(), watched.size(), -1) < 0) continue;
            if (watched[0].revents) return;
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (!watched[i].revents) continue;
                ::close(held[i - 1]);
                held[i - 1] = open();
                ++reopened;
            }
        }
    }

    const char* source;
    int port;
    int wake[2];
    std::vector<int> held;
    std::thread thread;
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
    const std::vector<std::string> addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4",
                                                "127.0.0.5", "127.0.0.6", "127.0.0.7"};
    for (const std::string& address : addresses) {
        strangers.push_back(stranger(address.c_str()));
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

TEST_F(Connections, ANewConnectionShortOfItsHelloIsNotPushedOut) {
    probe.setNewLimit(60'000);
    server->start({});
    std::vector<int> strangers;
    for (const char* address :
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
        strangers.push_back(stranger(address));
        ASSERT_TRUE(eventually([&] { return probe.links() == strangers.size(); }));
    }
    // All six are new: the seventh finds no room and none of them is closed.
    const int seventh = stranger("127.0.0.8");
    bool closed = false;
    EXPECT_TRUE(readToEnd(seventh, &closed).empty());
    EXPECT_TRUE(closed);
    ::close(seventh);
    for (int fd : strangers) {
        pollfd watched{fd, POLLRDHUP, 0};
        EXPECT_EQ(::poll(&watched, 1, 0), 0) << "still open";
        ::close(fd);
    }
}

TEST_F(Connections, OneAddressGetsOnlyItsShareOfTheConnectionsShortOfTheirHello) {
    server->start({});
    std::vector<int> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(stranger("127.0.0.2"));
        ASSERT_TRUE(eventually([&] { return probe.links() == held.size(); }));
    }
    const int extra = stranger("127.0.0.2");
    bool closed = false;
    EXPECT_TRUE(readToEnd(extra, &closed).empty());
    EXPECT_TRUE(closed);
    ::close(extra);

    // Other addresses still get in, and the first four of that one wait on.
    held.push_back(stranger("127.0.0.3"));
    ASSERT_TRUE(eventually([&] { return probe.links() == held.size(); }));
    PeerLink link;
    ASSERT_TRUE(linkedSession(link));
    EXPECT_TRUE(link.request({{"op", "info"}}));
    EXPECT_EQ(probe.links(), 6u);
    for (int fd : held) ::close(fd);
}

TEST_F(Connections, ALinkedComputerGetsInWhileOneAddressFloodsThePort) {
    server->start({});
    Flood flood("127.0.0.2", server->port(), 8);
    // The flood holds what the server lets it have, and more wait their turn.
    ASSERT_TRUE(eventually([&] { return probe.connections() >= 4 && flood.reopened > 0; }));

    int welcomed = 0;
    for (int i = 0; i < 30; ++i) {
        PeerLink link;
        if (linkedSession(link)) ++welcomed;
        link.close();
    }
    EXPECT_EQ(welcomed, 30);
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
