/*
 * Checks what travels over a link once it has keys: sealed messages, the requests and responses
 * built on them, and how a link ends when something is wrong. Each direction has its own key and
 * its own message counter, and both ends must count alike or decryption fails. Most tests drive
 * two linked ends, or one end and a raw socket, while the last ones make a test device misbehave.
 * Damaged or unexpected input closes the link and leaves a text in lastError(), whereas a message
 * that could not be sent at all leaves it open.
 */
#include <sys/socket.h>
#include <unistd.h>

#include "LinkFixtures.h"

namespace tw::test {
namespace {

using Kind = PeerLink::Kind;
using Fault = DeviceTestServer::Fault;

// The two halves of the known-mode vector in HandshakeTest.cpp, so these frames continue that
// session. setKeys takes the sending key first, so the server passes them the other way round.
const crypto::Key32 c2s = key32(fromHex("3ff4713189d628e68a5fd6daeb61b11b9be745d80f432d733a8b341e5a5a27d8"));
const crypto::Key32 s2c = key32(fromHex("b1448d9b4947e2dc6ab03fe8d4814782722e83241f9b1a00ac9a55d687d0ab19"));
// The length 0x1d is 29: 1 byte of kind, 12 of JSON and a 16-byte tag. With the 4-byte length the
// frame is 33 bytes.
const char* byeFrame = "0000001d22f119a9e1ef3b0cb80a386bbfed7e7a786610c350e718b8ae64e493db";
// An empty message still has its kind and tag, 17 bytes or 0x11. It was sealed as the second
// message of its direction and opens only in that place.
const char* endFrame = "000000116c61b2d18430e4ef646894e0b1f3c08d8f";

TEST(Messages, SealedFramesMatchTheVectors) {
    {
        auto [a, b] = connectedSockets();
        PeerLink client(a);
        client.setKeys(c2s, s2c);
        ASSERT_TRUE(client.sendMessage(Kind::request, bytesOf(R"({"op":"bye"})")));
        EXPECT_EQ(hex(readRaw(b, 33)), byeFrame);
        ::close(b);
    }
    {
        auto [a, b] = connectedSockets();
        PeerLink server(b);
        server.setKeys(s2c, c2s);
        ASSERT_TRUE(server.sendMessage(Kind::response, bytesOf("{}")));  // message #0
        ASSERT_TRUE(server.sendMessage(Kind::end, {}));                  // message #1
        // Drops message #0, which is 4 bytes of length, 1 of kind, 2 of payload and 16 of tag, so
        // that the next read starts at message #1.
        readRaw(a, 4 + 1 + 2 + 16);
        EXPECT_EQ(hex(readRaw(a, 21)), endFrame);
        ::close(a);
    }
}

// The frame has no room for a message number, so the receiver relies on its own count. A frame
// that is genuine but out of turn looks the same as a damaged one.
TEST(Messages, VectorFramesOpenOnlyInTheirOrder) {
    auto [a, b] = connectedSockets();
    PeerLink server(b);
    server.setKeys(s2c, c2s);
    Bytes raw = fromHex(byeFrame);
    ASSERT_EQ(::send(a, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size()));
    auto message = server.receiveMessage();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->kind, 3);
    EXPECT_EQ(textOf(message->payload), R"({"op":"bye"})");

    // A server-to-client message #1 arriving first: the client expects #0.
    auto [c, d] = connectedSockets();
    PeerLink client(c);
    client.setKeys(c2s, s2c);
    raw = fromHex(endFrame);
    ASSERT_EQ(::send(d, raw.data(), raw.size(), MSG_NOSIGNAL), ssize_t(raw.size()));
    EXPECT_FALSE(client.receiveMessage());
    EXPECT_EQ(client.lastError(), "cannot decrypt");
    EXPECT_FALSE(client.isOpen());
    ::close(a);
    ::close(d);
}

// The client sends two messages before the server sends its first, which must still open as #0 of
// its own direction. One shared counter would fail here.
TEST(Messages, CountersRunPerDirectionAndEmptyPayloadsSurvive) {
    KeyedPair pair;
    ASSERT_TRUE(pair.client.sendMessage(Kind::request, bytesOf("{}")));
    ASSERT_TRUE(pair.client.sendMessage(Kind::data, bytesOf("xyz")));
    ASSERT_TRUE(pair.server.sendMessage(Kind::end, {}));
    auto first = pair.server.receiveMessage();
    auto second = pair.server.receiveMessage();
    auto back = pair.client.receiveMessage();
    ASSERT_TRUE(first && second && back);
    EXPECT_EQ(first->kind, 3);
    EXPECT_EQ(textOf(second->payload), "xyz");
    EXPECT_EQ(back->kind, 6);
    EXPECT_TRUE(back->payload.empty());
    // A kind outside the table reaches the caller unchanged.
    ASSERT_TRUE(pair.server.sendMessage(static_cast<Kind>(9), bytesOf("?")));
    EXPECT_EQ(pair.client.receiveMessage()->kind, 9);
}

// sendFrame writes the body as it is, without sealing it. Sixteen bytes leave no room for the
// kind, which must be caught before the payload's length is worked out.
TEST(Messages, FrameBodyOfOnlyATagCannotBeDecrypted) {
    KeyedPair pair;
    ASSERT_TRUE(pair.server.sendFrame(Bytes(crypto::tagSize, 0)));
    EXPECT_FALSE(pair.client.receiveMessage());
    EXPECT_EQ(pair.client.lastError(), "cannot decrypt");
    EXPECT_FALSE(pair.client.isOpen());
}

// Calling too early is not a fault of the connection, so there is no error text and the link can
// still be given keys.
TEST(Messages, WithoutKeysNothingIsSentAndTheLinkStaysOpen) {
    auto [a, b] = connectedSockets();
    PeerLink link(a);
    EXPECT_FALSE(link.sendMessage(Kind::request, bytesOf("{}")));
    EXPECT_FALSE(link.receiveMessage());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(link.lastError(), "");
    ::close(b);
}

// The byte 0xff is never valid in UTF-8. The request has to fail before anything is sealed,
// because a counter that moved without a frame would make every later message unreadable to the
// peer.
TEST(Messages, RequestThatCannotBeWrittenAsJsonSendsNothing) {
    KeyedPair pair;
    EXPECT_FALSE(pair.client.request({{"op", "tree"}, {"path", std::string("bad \xff name")}}));
    EXPECT_TRUE(pair.client.isOpen());
    EXPECT_EQ(pair.client.lastError(), "");
    // The next request is the first message the peer sees.
    ASSERT_TRUE(pair.server.sendMessage(Kind::response, bytesOf(R"({"ok":true})")));
    // The response already waits in the socket, so the request returns at once and a single thread
    // can play both sides.
    auto reply = pair.client.request({{"op", "info"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonError(reply), "");
    EXPECT_EQ(textOf(pair.server.receiveMessage()->payload), R"({"op":"info"})");
}

// After such a reply the two ends no longer agree on what comes next, so the link closes instead
// of trying the following message.
TEST(Messages, ResponseMustBeAResponseHoldingAnObject) {
    struct Case {
        Kind kind;
        const char* payload;
        const char* error;
    } cases[] = {
        {Kind::response, "[]", "bad response"},        // JSON, but not an object
        {Kind::response, "not json", "bad response"},  // not JSON at all
        {Kind::data, "{}", "unexpected message"},      // file bytes where a reply belongs
    };
    for (const auto& c : cases) {
        KeyedPair pair;
        ASSERT_TRUE(pair.server.sendMessage(c.kind, bytesOf(c.payload)));
        EXPECT_FALSE(pair.client.request({{"op", "info"}})) << c.payload;
        EXPECT_EQ(pair.client.lastError(), c.error) << c.payload;
        EXPECT_FALSE(pair.client.isOpen()) << c.payload;
    }
}

TEST(Messages, AGrownBlockKeepsItsBytesAndGivesBackOnlyWholePagesBehindAReader) {
    MessageBlock block;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Starts at 7 for index 0, so a page that was given back, which reads as zeros, cannot be
    // mistaken for kept data.
    auto pattern = [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); };
    std::uint8_t* first = block.grow(3 * page);
    for (std::size_t i = 0; i < 3 * page; ++i) first[i] = pattern(i);
    // Grown far past its room: the pages move, the bytes stay.
    std::uint8_t* grown = block.grow(5000 * page);
    ASSERT_EQ(block.size(), 5000 * page);
    for (std::size_t i = 0; i < 3 * page; ++i) ASSERT_EQ(grown[i], pattern(i)) << i;

    block.shrink(3 * page);
    // Rounds down to whole pages. With 4096-byte pages the limit is 8191, so only bytes 0 to 4095
    // go, and the rest of the second page, though already passed, stays.
    block.discardBefore(2 * page - 1);  // one whole page lies behind
    EXPECT_EQ(block.size(), 3 * page);
    EXPECT_EQ(grown[0], 0);
    for (std::size_t i = page; i < 3 * page; ++i) ASSERT_EQ(grown[i], pattern(i)) << i;

    // A move hands over the same memory, so pointers into it stay valid and the source is left
    // with none.
    MessageBlock moved = std::move(block);
    EXPECT_EQ(moved.data(), grown);
    EXPECT_EQ(block.data(), nullptr);
    EXPECT_EQ(moved.size(), 3 * page);
}

// The reader reports how far it has got, and memory behind that point may be given back while it
// still reads. Bytes ahead of it must not change.
TEST(Messages, ALongResponseIsReadWholeWhileItsReaderGivesBackWhatItPassed) {
    KeyedPair pair;
    std::string text = R"({"t":")";
    for (std::size_t i = 0; text.size() < (5u << 20); ++i) text += static_cast<char>('a' + i % 23);
    text += R"("})";
    // A second thread is needed because about 5 MiB may not fit in the socket buffers, and a send
    // would then wait for a reader.
    std::thread server([&] {
        pair.server.receiveMessage();
        pair.server.sendMessage(Kind::response, bytesOf(text));
    });
    // With 4096-byte pages the first step covers 73 whole pages and 992 bytes of the next, so a
    // limit rounded up would destroy bytes not yet read.
    const std::size_t step = 300'000;  // not a whole number of pages
    bool same = true;
    ASSERT_TRUE(
        pair.client.request({{"op", "info"}}, [&](std::string_view got, const PeerLink::PassedBytes& passed) {
            if (got.size() != text.size()) return false;
            for (std::size_t at = 0; at < got.size(); at += step) {
                // Each piece is compared before it is reported as passed, since its bytes may be
                // gone afterwards.
                same = same && got.substr(at, step) == std::string_view(text).substr(at, step);
                // The last step would run past the end, so the position is capped at the size of
                // the text.
                passed(std::min(at + step, got.size()));
            }
            return true;
        }));
    server.join();
    EXPECT_TRUE(same) << "bytes ahead of the reader were lost";
    // The link goes on as before.
    std::thread again([&] {
        pair.server.receiveMessage();
        pair.server.sendMessage(Kind::response, bytesOf(R"({"ok":true})"));
    });
    auto reply = pair.client.request({{"op", "info"}});
    again.join();
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonBool(*reply, "ok"), true);
}

struct LinkFaults : DeviceFixture {};

// The replayed welcome and the skipped message fail for the same reason as an altered bit: the
// receiver's counter no longer matches the one used for sealing.
TEST_F(LinkFaults, AFaultyReplyClosesTheLinkWithItsText) {
    struct Case {
        Fault fault;
        const char* error;
        const char* why;
    } cases[] = {
        {Fault::tamper, "cannot decrypt", "one bit of the reply altered"},
        {Fault::replay, "cannot decrypt", "the welcome's frame sent again"},
        {Fault::skip, "cannot decrypt", "a message skipped: the counter runs ahead"},
        {Fault::oversize, "bad frame", "a length over 64 MiB"},
        {Fault::notObject, "bad response", "a reply that is not an object"},
        {Fault::hangUp, "connection lost", "the device went away"},
    };
    for (const auto& c : cases) {
        device.setFault(c.fault, 0);
        // Connects anew for each case, because the fault before it closed the link.
        ASSERT_TRUE(connect()) << c.why;
        EXPECT_FALSE(link.request({{"op", "info"}})) << c.why;
        EXPECT_EQ(link.lastError(), c.error) << c.why;
        EXPECT_FALSE(link.isOpen()) << c.why;
        // A closed link fails quietly and keeps the text.
        EXPECT_FALSE(link.request({{"op", "info"}})) << c.why;
        EXPECT_EQ(link.lastError(), c.error) << c.why;
    }
    // Without a fault the same request is answered.
    ASSERT_TRUE(connect());
    auto reply = link.request({{"op", "info"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonString(*reply, "name", ""), "Test iPhone");
}

// A blocked receive cannot notice a flag, so interrupt() has to wake it from another thread. To
// the caller this looks the same as a device that went away.
TEST_F(LinkFaults, InterruptEndsAReceiveBlockedOnASilentDevice) {
    device.setFault(Fault::stall, 0);
    ASSERT_TRUE(connect());
    const auto start = std::chrono::steady_clock::now();
    {
        // Interrupts only once this thread is seen waiting in the receive call; earlier, the test
        // could pass without ever blocking. The inner scope joins the helper thread before the
        // results are checked.
        InterruptWhenBlocked stop(link, SYS_recvfrom);
        EXPECT_FALSE(link.request({{"op", "info"}}));
    }
    EXPECT_LT(secondsSince(start), 10.0);  // the socket time-out is 60 s
    EXPECT_EQ(link.lastError(), "connection lost");
    EXPECT_FALSE(link.isOpen());
}

}  // namespace
}  // namespace tw::test
