// Two whole computers, each a process of its own with its store, sync engine
// and peer server, linked through the six-digit code and kept in sync over
// loopback; and this test process as a third computer that tries what a
// hostile or stale peer would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "link/PeerLink.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "platform/MonotonicClock.h"
#include "server/PeerProcess.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string peerProgram = TWINSHELF_TEST_PEER;

// The number after the command word of a "stats" line: sent, then received.
std::pair<int, int> stats(PeerProcess& peer) {
    const std::size_t from = peer.lineCount();
    peer.send("stats");
    auto line = peer.waitFor("stats ", 5s, from);
    if (!line) return {-1, -1};
    std::istringstream words(*line);
    std::string word;
    int sent = -1;
    int received = -1;
    words >> word >> sent >> received;
    return {sent, received};
}

// True once the peer's notify thread has looked at its marks at `at`
// (monotonic ms) or later and owes no computer a notice.
bool noticesSettled(PeerProcess& peer, std::int64_t at) {
    const std::size_t from = peer.lineCount();
    peer.send("notices");
    auto line = peer.waitFor("notices ", 5s, from);
    if (!line) return false;
    std::istringstream words(*line);
    std::string word;
    std::int64_t looked = 0;
    int owed = -1;
    words >> word >> looked >> owed;
    return looked >= at && owed == 0;
}

// How many connections the peer's server holds a thread for.
int connections(PeerProcess& peer) {
    const std::size_t from = peer.lineCount();
    peer.send("connections");
    auto line = peer.waitFor("connections ", 5s, from);
    return line ? std::stoi(line->substr(std::string("connections ").size())) : -1;
}

std::string wordAfter(const std::string& line, const std::string& prefix) {
    return line.substr(prefix.size());
}

TEST(ComputerLink, PairedComputersKeepAFolderInSyncBothWaysThroughChangeNotices) {
    TempDir dir;
    const fs::path here = dir.path() / "here";
    const fs::path there = dir.path() / "there";
    writeFile(here / "from-here.txt", "made here");
    writeFile(there / "from-there.txt", "made there");
    PeerProcess a(peerProgram, (dir.path() / "data-a").string());
    PeerProcess b(peerProgram, (dir.path() / "data-b").string());
    ASSERT_GT(a.port(), 0);
    ASSERT_GT(b.port(), 0);
    ASSERT_NE(a.port(), b.port());

    // Both screens show one code; the other side's user says yes; each stores the other.
    a.send("link 127.0.0.1 " + std::to_string(b.port()));
    auto code = a.waitFor("code ", 10s);
    auto request = b.waitFor("request ", 10s);
    ASSERT_TRUE(code && request);
    const std::string shown = wordAfter(*code, "code ");
    EXPECT_EQ(shown.size(), 7u);
    EXPECT_TRUE(request->ends_with(" " + shown)) << *request;
    auto linked = a.waitFor("linked ", 10s);
    ASSERT_TRUE(linked);
    EXPECT_EQ(wordAfter(*linked, "linked "), b.id());
    EXPECT_TRUE(b.waitFor("event Linked with ", 5s));

    a.send("pair " + b.id() + " " + there.string() + " " + here.string());
    ASSERT_TRUE(eventually(
        [&] { return fs::exists(here / "from-there.txt") && fs::exists(there / "from-here.txt"); }, 30s));
    EXPECT_EQ(readFile(here / "from-there.txt"), "made there");
    EXPECT_EQ(readFile(there / "from-here.txt"), "made here");

    // A change here reaches there through this side's own watch; the other
    // computer hears no echo of what this side wrote into its folder.
    const auto settled = [&](std::int64_t at) {
        return eventually([&] { return noticesSettled(b, at); }, 30s);
    };
    ASSERT_TRUE(settled(monotonicMs()));
    const int sentBefore = stats(b).first;
    writeFile(here / "later-here.txt", "later");
    ASSERT_TRUE(eventually([&] { return fs::exists(there / "later-here.txt"); }, 20s));
    // An echo would be marked once the other side's watch passed it on (within its 0.3 s
    // gathering; nothing shows that moment here) and sent once it rested 2 s.
    ASSERT_TRUE(settled(monotonicMs() + 2500));
    EXPECT_EQ(stats(b).first, sentBefore) << "the other computer echoed this side's own upload";

    // A change there reaches here through a change notice.
    const std::size_t from = a.lineCount();
    writeFile(there / "later-there.txt", "noticed");
    ASSERT_TRUE(eventually([&] { return fs::exists(here / "later-there.txt"); }, 20s));
    EXPECT_EQ(readFile(here / "later-there.txt"), "noticed");
    EXPECT_TRUE(a.waitFor("remote " + b.id(), 1s, from));
    EXPECT_GE(stats(b).first, sentBefore + 1);
    EXPECT_GE(stats(a).second, 1);
}

TEST(ComputerLink, ADeclinedLinkStoresNothingOnEitherSide) {
    TempDir dir;
    PeerProcess a(peerProgram, (dir.path() / "data-a").string());
    PeerProcess b(peerProgram, (dir.path() / "data-b").string(), true);
    a.send("link 127.0.0.1 " + std::to_string(b.port()));
    auto failed = a.waitFor("failed ", 10s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(*failed, "failed declined");
    // The link command said its one line, and the other side's connection thread has ended.
    ASSERT_TRUE(eventually([&] { return connections(b) == 0; }));
    EXPECT_FALSE(a.waitFor("linked ", 0ms));
    EXPECT_FALSE(b.waitFor("event Linked with ", 0ms));
}

// This process as a third computer, linked with one peer through the code.
class ThirdComputer : public ::testing::Test {
protected:
    void SetUp() override {
        shared = dir.path() / "shared";
        fs::create_directories(shared);
        peer = std::make_unique<PeerProcess>(peerProgram, (dir.path() / "data").string());
        ASSERT_GT(peer->port(), 0);
        PeerLink link;
        ASSERT_TRUE(link.connect("127.0.0.1", peer->port(), 3000));
        auto [status, code] = link.pairStart(key);
        ASSERT_EQ(status, LinkStatus::ok);
        PhoneHello hello;
        ASSERT_EQ(link.pairFinish(key, "Third", hello), LinkStatus::ok) << link.lastError();
        link.bye();
        peerKey = hello.key;
    }

    // A session in known-device mode; the shared folders are announced first.
    std::unique_ptr<PeerLink> session() {
        auto link = std::make_unique<PeerLink>();
        PhoneHello hello;
        if (!link->connect("127.0.0.1", peer->port(), 3000) ||
            link->handshake(key, "Third", LinkMode::known, {}, peerKey, hello) != LinkStatus::ok)
            return nullptr;
        auto reply =
            link->request({{"op", "pairs"}, {"folders", Json::array({{{"path", shared.string()}}})}});
        if (jsonError(reply) != "") return nullptr;
        return link;
    }

    TempDir dir;
    fs::path shared;
    std::unique_ptr<PeerProcess> peer;
    crypto::PrivateKey key = crypto::generatePrivateKey();
    Bytes peerKey;
};

TEST_F(ThirdComputer, RequestsThatLeaveTheSharedFolderAreRefused) {
    writeFile(dir.path() / "outside/secret.txt", "secret");
    writeFile(dir.path() / "Shared/other.txt", "another folder");
    writeFile(shared / "inside.txt", "fine");
    fs::create_directory_symlink(dir.path() / "outside", shared / "way-out");
    auto link = session();
    ASSERT_TRUE(link);

    const std::string escapes[] = {
        (shared / "../outside/secret.txt").string(),
        "/etc/passwd",
        (shared / "way-out/secret.txt").string(),
        (dir.path() / "Shared/other.txt").string(),  // a case variant of the shared folder
        "relative/inside.txt",
    };
    for (const std::string& path : escapes) {
        auto reply = link->request({{"op", "read"}, {"path", path}});
        EXPECT_EQ(jsonError(reply), "badPath") << path;
    }
    auto move = link->request({{"op", "move"},
                               {"path", (shared / "inside.txt").string()},
                               {"to", (shared / "way-out/inside.txt").string()}});
    EXPECT_EQ(jsonError(move), "badPath");
    EXPECT_TRUE(fs::exists(shared / "inside.txt"));
    EXPECT_FALSE(fs::exists(dir.path() / "outside/inside.txt"));

    auto tree = link->request({{"op", "tree"}, {"path", shared.string()}});
    EXPECT_EQ(jsonError(tree), "");
}

TEST_F(ThirdComputer, UnlinkingCutsOffTheNextRequestOfAnOpenSession) {
    auto link = session();
    ASSERT_TRUE(link);
    EXPECT_EQ(jsonError(link->request({{"op", "info"}})), "");
    const std::string id = hex(crypto::sha256(crypto::publicKey(key)));
    const std::size_t from = peer->lineCount();
    peer->send("unlink " + id);
    ASSERT_TRUE(peer->waitFor("unlinked", 5s, from));
    EXPECT_FALSE(link->request({{"op", "info"}}));
    EXPECT_FALSE(session()) << "an unlinked computer is refused at the hello";
}

// A connection from the loopback address `source`: strangers each come from one of their own.
int connectRaw(int port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

TEST_F(ThirdComputer, ASeventhConnectionTakesTheOldestStrangersPlaceAndStopEndsEveryThread) {
    // The pairing connection of the set-up may still be ending.
    ASSERT_TRUE(eventually([&] { return connections(*peer) == 0; }, 10s));
    std::vector<int> held;
    for (int i = 0; i < 6; ++i) {
        held.push_back(connectRaw(peer->port(), "127.0.0." + std::to_string(2 + i)));
        ASSERT_TRUE(eventually([&] { return connections(*peer) == i + 1; }, 10s)) << "in order of age";
    }

    // None of the six has sent its hello: the oldest makes room, closed without a byte.
    const int seventh = connectRaw(peer->port(), "127.0.0.8");
    ASSERT_GE(seventh, 0);
    char byte = 0;
    // Within the 5 s wait for a byte, long before the 60 s hello limit would end it.
    EXPECT_EQ(::recv(held.front(), &byte, 1, 0), 0) << "closed without a byte";
    ::close(held.front());
    held.front() = seventh;

    // A linked computer gets in all the same, in place of the next oldest.
    auto link = session();
    EXPECT_TRUE(link);

    // Stop with six connections in progress, one of them an open session.
    const std::size_t from = peer->lineCount();
    peer->send("stop");
    auto stopped = peer->waitFor("stopped ", 15s, from);
    ASSERT_TRUE(stopped);
    EXPECT_LE(std::stoi(wordAfter(*stopped, "stopped ")), 6500);
    for (int fd : held) ::close(fd);
}

}  // namespace
}  // namespace tw::test
