/*
 * Runs PeerLink over real sockets. In most tests one end becomes a link and the other stays a raw
 * descriptor, so that exact bytes can be written to the link and what it sends can be read back. A
 * frame on the wire is a four-byte length, high byte first, and then the payload. Failures show in
 * the return value of the call, in lastError() and in isOpen(). A test closes only the descriptors
 * it has not handed to a PeerLink.
 */
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <functional>
#include <vector>

#include "LinkFixtures.h"

namespace tw::test {
namespace {

// MSG_NOSIGNAL makes a write to a closed peer return an error, where SIGPIPE would end the whole
// test program. A failed assertion leaves only this helper; the calling test goes on.
void writeRaw(int fd, const Bytes& data) {
    ASSERT_EQ(::send(fd, data.data(), data.size(), MSG_NOSIGNAL), ssize_t(data.size()));
}

// Big-endian, each cast keeping the low eight bits: 200000 is 0x00030d40 and gives 00 03 0d 40.
Bytes lengthPrefix(std::uint32_t n) {
    return {Bytes::value_type(n >> 24), Bytes::value_type(n >> 16), Bytes::value_type(n >> 8),
            Bytes::value_type(n)};
}

TEST(Transport, FrameIsLengthPrefixedOnTheWireAndLargeFramesArriveWhole) {
    auto [a, b] = connectedSockets();
    PeerLink sender(a);
    ASSERT_TRUE(sender.sendFrame(bytesOf("abc")));
    EXPECT_EQ(hex(readRaw(b, 7)), "00000003616263");

    // Larger than one send or receive call moves.
    PeerLink receiver(b);
    // The odd 17 bytes keep the length from being a whole number of chunks, so the last piece is a
    // partial one. The fill below runs through all 256 byte values before it repeats, so a small
    // shift in the data shows.
    Bytes big(3 * PeerLink::chunkSize + 17);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    // The send needs its own thread: a frame larger than the socket buffers blocks until somebody
    // reads, and the reader is this thread.
    std::thread writer([&] { EXPECT_TRUE(sender.sendFrame(big)); });
    auto got = receiver.receiveFrame(PeerLink::messageFrameLimit);
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // joinable thread ends the program.
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_TRUE(*got == big);
}

TEST(Transport, FramesThatArriveTogetherAreTakenOneByOne) {
    // Small frames around one larger than anything read ahead, sent in one burst
    // and read as they come: each frame whole, none taken for another.
    auto [a, b] = connectedSockets();
    PeerLink link(a);
    Bytes large(200'000);
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13);
    // The payloads add up to 270008 bytes and the six prefixes to 24, so the burst is 270032
    // bytes.
    const std::vector<Bytes> frames = {bytesOf("abc"), bytesOf("de"),       large,
                                       bytesOf("f"),   Bytes(70'000, 0x33), bytesOf("gh")};
    Bytes burst;
    for (const Bytes& frame : frames) {
        const Bytes prefix = lengthPrefix(static_cast<std::uint32_t>(frame.size()));
        burst.insert(burst.end(), prefix.begin(), prefix.end());
        burst.insert(burst.end(), frame.begin(), frame.end());
    }
    // Some compilers do not let a lambda capture a structured binding directly, so the descriptor
    // is copied into a capture of its own.
    std::thread writer([&, b = b] { writeRaw(b, burst); });
    for (const Bytes& frame : frames) {
        auto got = link.receiveFrame(PeerLink::messageFrameLimit);
        ASSERT_TRUE(got);
        EXPECT_TRUE(*got == frame) << got->size() << " bytes";
    }
    writer.join();

    // What came already is not handed out once the link was interrupted.
    writeRaw(b, Bytes{0, 0, 0, 1, 'x', 0, 0, 0, 1, 'y'});
    auto first = link.receiveFrame(128);
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first == bytesOf("x"));
    link.interrupt();
    EXPECT_FALSE(link.receiveFrame(128));
    EXPECT_EQ(link.lastError(), "connection lost");
    ::close(b);
}

TEST(Transport, FramesSentWhileGatheringLeaveTogetherAtItsEndOrBeforeAReceive) {
    auto [a, b] = connectedSockets();
    PeerLink link(a);
    // MSG_DONTWAIT makes recv return -1 at once when no data is there. A closed connection would
    // give 0 and a waiting byte 1, so both count as something having come. Such a byte is
    // consumed.
    auto nothingCame = [b = b] {
        char byte = 0;
        return ::recv(b, &byte, 1, MSG_DONTWAIT) == -1;
    };
    {
        PeerLink::Gathering together(link);
        ASSERT_TRUE(link.sendFrame(bytesOf("abc")));
        {
            // Gatherings nest: the end of this inner one must not send, even though both frames
            // are complete by then.
            PeerLink::Gathering inner(link);
            ASSERT_TRUE(link.sendFrame(bytesOf("de")));
        }
        EXPECT_TRUE(nothingCame()) << "nothing left before the outermost gathering ended";
    }
    // Two frames in the order they were sent: 4 + 3 bytes and 4 + 2 bytes make 13.
    EXPECT_EQ(hex(readRaw(b, 13)), "00000003616263000000026465");

    // Requests that came together are answered together: an answer to one
    // already in the inbox does not send what gathered.
    writeRaw(b, Bytes{0, 0, 0, 1, 'a', 0, 0, 0, 1, 'b'});
    {
        PeerLink::Gathering together(link);
        for (const char* expected : {"a", "b"}) {
            // In the second round the answer to "a" is already gathered. Request "b" has come by
            // then, so this receive has nothing to wait for and must leave the answer unsent.
            auto request = link.receiveFrame(128);
            ASSERT_TRUE(request);
            EXPECT_TRUE(*request == bytesOf(expected));
            ASSERT_TRUE(link.sendFrame(bytesOf(std::string("re: ") + expected)));
        }
        EXPECT_TRUE(nothingCame());
    }
    // "re: a" is five bytes, 72 65 3a 20 61, so each answer takes 4 + 5 and both take 18.
    EXPECT_EQ(hex(readRaw(b, 18)),
              "000000057265"
              "3a2061"
              "000000057265"
              "3a2062");

    // The answer waited for may depend on what gathered: it goes out first.
    PeerLink::Gathering together(link);
    // This gathering lasts to the end of the test, so only the receive below can push "q" out. The
    // peer answers after it has read "q"; if the frame stayed behind, both sides would wait for
    // each other.
    ASSERT_TRUE(link.sendFrame(bytesOf("q")));
    std::thread peer([&, b = b] {
        EXPECT_EQ(hex(readRaw(b, 5)), "0000000171");
        writeRaw(b, Bytes{0, 0, 0, 1, 'r'});
    });
    auto answer = link.receiveFrame(128);
    peer.join();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(*answer == bytesOf("r"));
    ::close(b);
}

// The limit is inclusive: with 128, the lengths 1 and 128 pass, while 0 and 129 give "bad frame"
// and leave the link closed.
TEST(Transport, FrameLengthOutsideTheLimitClosesTheLink) {
    struct Case {
        std::uint32_t length;
        bool accepted;
        const char* why;
    } cases[] = {
        {0, false, "an empty frame is never valid"},
        {129, false, "one byte over the limit"},
        {128, true, "exactly the limit"},
        {1, true, "the smallest frame"},
    };
    for (const auto& c : cases) {
        auto [a, b] = connectedSockets();
        PeerLink link(a);
        Bytes raw = lengthPrefix(c.length);
        // The whole payload follows even when the length is out of range, so a refusal comes from
        // the length and not from missing bytes.
        raw.resize(raw.size() + c.length, 0x5a);
        writeRaw(b, raw);
        auto frame = link.receiveFrame(128);
        EXPECT_EQ(frame.has_value(), c.accepted) << c.why;
        EXPECT_EQ(link.isOpen(), c.accepted) << c.why;
        EXPECT_EQ(link.lastError(), c.accepted ? "" : "bad frame") << c.why;
        if (frame) {
            EXPECT_EQ(frame->size(), c.length) << c.why;
        }
        ::close(b);
    }
}

TEST(Transport, PeerClosingMidFrameIsALostConnection) {
    auto [a, b] = connectedSockets();
    PeerLink link(a);
    // Ten bytes are announced and three follow. The length is within the limit, so the error is
    // the lost connection and not a bad frame.
    Bytes raw = lengthPrefix(10);
    raw.insert(raw.end(), {1, 2, 3});
    writeRaw(b, raw);
    ::close(b);
    EXPECT_FALSE(link.receiveFrame(128));
    EXPECT_EQ(link.lastError(), "connection lost");
    EXPECT_FALSE(link.isOpen());
}

// A call on a link that is not open fails without setting a text of its own, so lastError() still
// tells why the link is down. Closing twice is allowed.
TEST(Transport, ClosedLinkFailsSilentlyAndKeepsTheEarlierText) {
    PeerLink link;
    EXPECT_FALSE(link.sendFrame(bytesOf("x")));
    EXPECT_FALSE(link.receiveFrame(128));
    EXPECT_EQ(link.lastError(), "");

    int refusedPort = 0;
    {
        // The listener ends with this block, which leaves a port number where most likely nobody
        // listens any more.
        LoopbackListener gone;
        refusedPort = gone.port();
    }
    EXPECT_FALSE(link.connect("127.0.0.1", refusedPort, 1500));
    EXPECT_EQ(link.lastError(), "no connection");
    EXPECT_FALSE(link.sendFrame(bytesOf("x")));
    EXPECT_EQ(link.lastError(), "no connection");
    link.close();
    link.close();
    EXPECT_FALSE(link.isOpen());

    // The same object connects again after the failure.
    LoopbackListener listener;
    EXPECT_TRUE(link.connect("127.0.0.1", listener.port(), 1500));
    EXPECT_TRUE(link.isOpen());
}

TEST(Transport, HostWithoutIpv4AddressIsNotFound) {
    PeerLink link;
    // A valid IPv6 literal, yet it fails at the address step, with another text than a refused
    // connection gets.
    EXPECT_FALSE(link.connect("::1", 52611, 500));
    EXPECT_EQ(link.lastError(), "address not found");
}

TEST(Transport, InterruptFromAnotherThreadEndsABlockedCallAtOnce) {
    struct Case {
        std::function<bool(PeerLink&)> call;
        // The system call in which the case waits: on 64-bit Linux recv() enters the kernel as
        // recvfrom and send() as sendto.
        long blocksIn;
        const char* why;
    } cases[] = {
        {[](PeerLink& link) { return link.receiveFrame(128).has_value(); }, SYS_recvfrom,
         "a receive from a silent peer"},
        {[](PeerLink& link) { return link.sendFrame(Bytes(PeerLink::messageFrameLimit)); }, SYS_sendto,
         "a send far larger than the socket buffers, to a peer that never reads"},
    };
    for (const auto& c : cases) {
        auto [a, b] = connectedSockets();
        PeerLink link(a);
        const auto start = std::chrono::steady_clock::now();
        {
            // Set up before the call, since the call blocks this thread. The block ends its life
            // before the time and the state are checked.
            InterruptWhenBlocked stop(link, c.blocksIn);
            EXPECT_FALSE(c.call(link)) << c.why;
        }
        EXPECT_LT(secondsSince(start), 10.0) << c.why;  // the socket time-out is 60 s
        EXPECT_EQ(link.lastError(), "connection lost") << c.why;
        EXPECT_FALSE(link.isOpen()) << c.why;
        ::close(b);
    }
}

TEST(Transport, SetTimeoutBoundsASilentPeer) {
    auto [a, b] = connectedSockets();
    PeerLink link(a);
    link.setTimeout(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(link.receiveFrame(128));
    // The lower bound shows that the call really waited; it lies under the one second set above to
    // allow for coarse timers. The upper bound leaves a slow machine plenty of room.
    EXPECT_GE(secondsSince(start), 0.5);
    EXPECT_LT(secondsSince(start), 30.0) << "the usual time-out is 60 s";
    EXPECT_EQ(link.lastError(), "connection lost");
    ::close(b);
}

// Any IPv4 address of this machine other than loopback, or "" when it has none.
std::string otherInterfaceAddress() {
    ifaddrs* list = nullptr;
    // On failure there is no list to free. After success the list has to go through freeifaddrs,
    // so the loop ends by its condition and not by a return.
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (auto* e = list; e && found.empty(); e = e->ifa_next) {
        // An interface may have no address at all, and the cast below is valid only for AF_INET
        // entries.
        if (!e->ifa_addr || e->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(e->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text) != "127.0.0.1") found = text;
    }
    freeifaddrs(list);
    return found;
}

TEST(Transport, IsSelfRecognisesOnlyTheOwnServerPort) {
    // ownPort is static and outlives the test, so it is zero at the start and reset at the end.
    // While it is zero nothing counts as self, not even port 0, which equals it.
    PeerLink::ownPort = 0;
    EXPECT_FALSE(PeerLink::isSelf("127.0.0.1", 0));
    EXPECT_FALSE(PeerLink::isSelf("127.0.0.1", 52611));

    PeerLink::ownPort = 52611;
    struct Case {
        std::string host;
        int port;
        bool self;
        const char* why;
    } cases[] = {
        {"127.0.0.1", 52611, true, "loopback at the own port"},
        {"LocalHost", 52611, true, "the loopback name in any case"},
        {"127.0.0.1", 52612, false, "another port"},
        {"127.0.0.2", 52611, false, "not an address of an interface"},
        {"192.0.2.1", 52611, false, "a foreign address"},
    };
    for (const auto& c : cases) EXPECT_EQ(PeerLink::isSelf(c.host, c.port), c.self) << c.why;
    // A machine with loopback alone has no such address, and this part is then skipped.
    if (std::string own = otherInterfaceAddress(); !own.empty()) {
        EXPECT_TRUE(PeerLink::isSelf(own, 52611)) << own;
        EXPECT_FALSE(PeerLink::isSelf(own, 52612)) << own;
    }
    PeerLink::ownPort = 0;
}

}  // namespace
}  // namespace tw::test
