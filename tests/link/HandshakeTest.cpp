/*
 * Checks the opening exchange of a link, from the bytes of a hello frame to the session that both
 * ends share. Fixed keys first pin the key derivation, the displayed codes and the frame layout to
 * known vectors. A scripted server then sends replies no real device would, to show where the
 * client gives up, and a test device finally runs whole handshakes in pairing and known mode. The
 * order is the same throughout: connect, exchange hellos, derive keys, then read the welcome. A
 * failure at any tested step leaves the link closed, so the tests connect again before the next
 * attempt.
 */
#include <unistd.h>

#include "LinkFixtures.h"
#include "platform/Base64.h"

namespace tw::test {
namespace {

// The four private keys are fixed because the expected hex strings in the vector tests were
// computed from them. Changing one fill byte invalidates those strings.
const crypto::PrivateKey clientKey = keyOf(0x11);
const crypto::PrivateKey serverKey = keyOf(0x22);
const crypto::PrivateKey clientEphemeral = keyOf(0x33);
const crypto::PrivateKey serverEphemeral = keyOf(0x44);
// The pairing secret, 32 bytes. It enters the key derivation as the salt, so two sides with
// different secrets get different session keys.
const Bytes secret = repeated(0x55, 32);

// An identity on the wire is the SHA-256 of the public key, 32 bytes, not the key itself. A peer
// can therefore check a key it has stored, or receives later, against the id in the hello.
Bytes idOf(const crypto::PrivateKey& key) {
    auto digest = crypto::sha256(crypto::publicKey(key));
    return Bytes(digest.begin(), digest.end());
}

// Turns the fixed-size key into the resizable byte type, so that it can be compared with, or
// passed as, fields that may also be empty.
Bytes raw(const crypto::Key32& key) {
    return Bytes(key.begin(), key.end());
}

// Derives session bytes as both ends would. The shared value comes from the two ephemeral keys,
// the salt depends on the mode, and the client's key and id go before the server's. The agreement
// is dereferenced unchecked because these fixed keys are known to agree.
Bytes okmFor(LinkMode mode, std::span<const std::uint8_t> salt, std::size_t length) {
    auto shared = crypto::agree(clientEphemeral, crypto::publicKey(serverEphemeral));
    return PeerLink::deriveSession(*shared, salt, static_cast<std::uint8_t>(mode),
                                   crypto::publicKey(clientEphemeral), crypto::publicKey(serverEphemeral),
                                   idOf(clientKey), idOf(serverKey), length);
}

// Covers the three modes, which differ in their salt: the pairing secret for mode 1, the agreement
// of the two long-term keys for mode 2, and a public constant for mode 3.
TEST(Handshake, SessionKeysAndCodesMatchTheVectors) {
    auto shared = crypto::agree(clientEphemeral, crypto::publicKey(serverEphemeral));
    EXPECT_EQ(hex(*shared), "3c528e9fd39731b15d10de8feb5f71d3f65b73c993581dedb03315a9ed177730");

    // 64 bytes make two 32-byte keys, one for each direction.
    Bytes mode1 = okmFor(LinkMode::pairing, secret, 64);
    EXPECT_EQ(hex(mode1),
              "d90960df8b809437f2a7bb582236e6c9e3c0e0e111d8f42f3d1d2d341e207b84"
              "0a8046e36e1cfc67597a800b03eab58d1d3e4e926956e8f714e2a6cb2eab8216");
    EXPECT_EQ(PeerLink::recoveryCode(mode1), "646 186");

    auto staticDh = crypto::agree(clientKey, crypto::publicKey(serverKey));
    EXPECT_EQ(hex(*staticDh), "9e004098efc091d4ec2663b4e9f5cfd4d7064571690b4bea97ab146ab9f35056");
    // Known mode needs no shared secret: only the holders of the two long-term private keys can
    // compute this salt.
    Bytes mode2 = okmFor(LinkMode::known, *staticDh, 64);
    // The two halves are checked apart because MessageTest.cpp uses them as its keys: the first
    // encrypts client to server, the second server to client.
    EXPECT_EQ(hex(std::span(mode2).first(32)),
              "3ff4713189d628e68a5fd6daeb61b11b9be745d80f432d733a8b341e5a5a27d8");
    EXPECT_EQ(hex(std::span(mode2).last(32)),
              "b1448d9b4947e2dc6ab03fe8d4814782722e83241f9b1a00ac9a55d687d0ab19");
    EXPECT_EQ(PeerLink::recoveryCode(mode2), "228 965");

    // Computer pairing asks for 68 bytes, four more than the keys take, and the pairing code is
    // made from those four.
    Bytes mode3 = okmFor(LinkMode::computerPairing, bytesOf(PeerLink::pairSalt), 68);
    EXPECT_EQ(hex(bytesOf(PeerLink::pairSalt)), "747773796e632d70616972696e672d7631");
    EXPECT_EQ(hex(mode3),
              "261ef9dd035ce578b0638f6805900bfde6348380cb0a015b929a2a7a5e00d598"
              "903a562daac4ffbdbfa82ac74bd0545ee4f5d21cf2c53eebde96c3bc9e41b2de34e810c6");
    // The last four bytes, 34e810c6, read as a big-endian number are 887623878. The remainder
    // modulo 1000000 is 623878, shown as "623 878".
    EXPECT_EQ(PeerLink::pairCode(mode3), "623 878");
}

// Input too short for a code, under 68 bytes for pairing or under 64 for recovery, gives an empty
// string instead of a read past the end.
TEST(Handshake, CodesAreSixDigitsWithLeadingZeros) {
    Bytes okm(68, 0);
    EXPECT_EQ(PeerLink::pairCode(Bytes(67, 0)), "");
    EXPECT_EQ(PeerLink::recoveryCode(Bytes(63, 0)), "");
    // Only the lowest of the four code bytes is set, so the number is 42 and must be padded to six
    // digits.
    okm[67] = 0x2a;
    EXPECT_EQ(PeerLink::pairCode(okm), "000 042");
    // The largest value, 4294967295, leaves 967295 modulo 1000000. Signed arithmetic or another
    // byte order would show up in this case or the one before.
    std::fill(okm.begin() + 64, okm.end(), 0xff);
    EXPECT_EQ(PeerLink::pairCode(okm), "967 295");
    // Seven characters are three digits, a space and three digits. Varying the fill would expose a
    // code that loses its leading zeros.
    for (std::uint8_t fill = 0; fill < 40; ++fill)
        EXPECT_EQ(PeerLink::recoveryCode(Bytes(64, fill)).size(), 7u);
}

// The body is 70 bytes: 4 of magic, 1 of version, 1 of mode or status, 32 of id and 32 of
// ephemeral key. sendFrame puts the length before it as four big-endian bytes, 00000046.
TEST(Handshake, HelloFramesMatchTheVectors) {
    // The last case passes no id and no key, as a refusal does. Both fields are then filled with
    // zeros, 64 bytes or 128 hex digits, so the frame keeps its length.
    struct Case {
        Bytes body;
        std::string wire;
    } cases[] = {
        {PeerLink::helloFrame(1, 2, idOf(clientKey), crypto::publicKey(clientEphemeral)),
         "00000046545750430102d19bf3f082782c87b783fe7134698aeff6e66d9f86afaf7cf9e9b8bf40bab3ff"
         "7b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b14"},
        {PeerLink::helloFrame(1, 0, idOf(serverKey), crypto::publicKey(serverEphemeral)),
         "0000004654575043010065cf5c9b1de5d41f758cb67f2d05f3e316a203fcb56351d9e3f158e02962c74d"
         "ff2ee45601ec1b67310c7790404585ae697331eee1c1f8cf2419731c1fff3e6b"},
        {PeerLink::helloFrame(1, 3, {}, {}), "00000046545750430103" + std::string(128, '0')},
    };
    for (const auto& c : cases) {
        auto [a, b] = connectedSockets();
        PeerLink link(a);
        ASSERT_TRUE(link.sendFrame(c.body));
        // 74 bytes are the 4-byte length and the 70-byte body.
        EXPECT_EQ(hex(readRaw(b, 74)), c.wire);
        ::close(b);
    }
}

// A client's hello and a server's reply share one layout, so one function reads both. It rejects a
// wrong length or magic, but passes on any version and any mode or status byte for the caller to
// judge.
TEST(Handshake, HelloFramesAreReadByOneParser) {
    const Bytes clientHello = fromHex(
        "545750430102d19bf3f082782c87b783fe7134698aeff6e66d9f86afaf7cf9e9b8bf40bab3ff"
        "7b0d47d93427f8311160781c7c733fd89f88970aef490d8aa0ee19a4cb8a1b14");
    const Bytes serverReply = fromHex(
        "54575043010065cf5c9b1de5d41f758cb67f2d05f3e316a203fcb56351d9e3f158e02962c74d"
        "ff2ee45601ec1b67310c7790404585ae697331eee1c1f8cf2419731c1fff3e6b");
    // Takes the body by value, so the vector itself stays unchanged for the other cases. Offset 4
    // is the version and offset 5 the mode or status.
    auto withByte = [](Bytes body, std::size_t at, std::uint8_t value) {
        body[at] = value;
        return body;
    };
    const Bytes id = idOf(clientKey);
    const Bytes ephemeral = raw(crypto::publicKey(clientEphemeral));
    struct Case {
        Bytes body;
        bool read;
        std::uint8_t version, modeOrStatus;
        // Only the bytes 1, 2 and 3 name a mode. For 0, 4 or 255 mode() is empty, while
        // modeOrStatus still holds the raw byte.
        std::optional<LinkMode> mode;
        Bytes id, ephemeral;
        const char* why;
    } cases[] = {
        {withByte(clientHello, 5, 1), true, 1, 1, LinkMode::pairing, id, ephemeral, "a phone's first link"},
        {clientHello, true, 1, 2, LinkMode::known, id, ephemeral, "a known device (the vector)"},
        {withByte(clientHello, 5, 3), true, 1, 3, LinkMode::computerPairing, id, ephemeral,
         "computer pairing"},
        {serverReply, true, 1, 0, std::nullopt, idOf(serverKey), raw(crypto::publicKey(serverEphemeral)),
         "a server's reply: status 0 is no mode"},
        {PeerLink::helloFrame(1, 3, {}, {}), true, 1, 3, LinkMode::computerPairing, Bytes(32, 0),
         Bytes(32, 0), "a refusal, its status read where a mode stands"},
        {withByte(clientHello, 5, 4), true, 1, 4, std::nullopt, id, ephemeral, "mode 4 names no mode"},
        {withByte(clientHello, 5, 0xff), true, 1, 0xff, std::nullopt, id, ephemeral, "bad mode byte"},
        {withByte(clientHello, 4, 2), true, 2, 2, LinkMode::known, id, ephemeral,
         "another version is read, for the caller to refuse"},
        {Bytes(clientHello.begin(), clientHello.end() - 1),
         false,
         0,
         0,
         std::nullopt,
         {},
         {},
         "one byte short"},
        {[&] {
             Bytes longer = clientHello;
             longer.push_back(0);
             return longer;
         }(),
         false,
         0,
         0,
         std::nullopt,
         {},
         {},
         "one byte too long"},
        {withByte(clientHello, 0, 'X'), false, 0, 0, std::nullopt, {}, {}, "not the magic"},
        {{}, false, 0, 0, std::nullopt, {}, {}, "empty"},
    };
    for (const auto& c : cases) {
        const auto frame = PeerLink::readHelloFrame(c.body);
        // An assertion, because the lines below dereference the frame. A case that is rightly
        // unreadable has nothing more to compare and is skipped.
        ASSERT_EQ(frame.has_value(), c.read) << c.why;
        if (!frame) continue;
        EXPECT_EQ(frame->version, c.version) << c.why;
        EXPECT_EQ(frame->modeOrStatus, c.modeOrStatus) << c.why;
        EXPECT_EQ(frame->mode(), c.mode) << c.why;
        EXPECT_EQ(Bytes(frame->id.begin(), frame->id.end()), c.id) << c.why;
        EXPECT_EQ(Bytes(frame->ephemeral.begin(), frame->ephemeral.end()), c.ephemeral) << c.why;
        // What is read writes back as the same bytes.
        EXPECT_EQ(PeerLink::helloFrame(frame->version, frame->modeOrStatus, frame->id, frame->ephemeral),
                  c.body)
            << c.why;
    }
}

// 32 bytes encode to 44 characters, the last of them one "=" of padding. The expected text also
// contains "/" and "+", which fixes the standard alphabet rather than the URL-safe one.
TEST(Handshake, KeysTravelAsPaddedBase64) {
    EXPECT_EQ(base64Encode(crypto::publicKey(clientKey)), "e06Qm75//kTEZaIgA31gjuNYl9Me+XLwf3SJLLD3PxM=");
}

// Accepts one connection, keeps the client's first frame and answers with
// fixed bytes, then holds the connection until the client goes away.
class ScriptedServer {
public:
    // The thread starts inside the initializer list, so a client may connect as soon as the
    // constructor returns. The answer is copied into the lambda because the parameter is gone by
    // then.
    explicit ScriptedServer(Bytes answer)
        : thread([this, answer] {
              int fd = listener.accept();
              if (fd < 0) return;
              // The whole hello is taken before anything is answered, so a test can inspect it
              // even when the reply is a refusal.
              first = readRaw(fd, 74);
              ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
              // Blocks until the client closes its end or sends another byte, so the client sees
              // the reply before it sees a closed connection.
              readRaw(fd, 1);
              ::close(fd);
          }) {}
    // A std::thread destroyed while still joinable ends the program, and this one also uses the
    // other members.
    ~ScriptedServer() { join(); }
    // May be called more than once: a test calls it to read the result, and the destructor calls
    // it again.
    void join() {
        if (thread.joinable()) thread.join();
    }
    int port() const { return listener.port(); }
    // Written by the server thread, so read it only after join().
    Bytes first;

private:
    // Members are built in the order they are declared. The thread must stay last, since it uses
    // both the listener and `first` as soon as it runs.
    LoopbackListener listener;
    std::thread thread;
};

// The server refuses with status 3, so each handshake ends at the reply with LinkStatus::unknown.
// That is enough here, as only the client's first frame matters.
TEST(Handshake, ClientHelloCarriesTheModeTheIdAndAFreshEphemeralKey) {
    Bytes previous;
    for (LinkMode mode : {LinkMode::known, LinkMode::pairing}) {
        ScriptedServer server(framed(PeerLink::helloFrame(1, 3, {}, {})));
        PeerLink link;
        ASSERT_TRUE(link.connect("127.0.0.1", server.port(), 3000));
        PhoneHello hello;
        EXPECT_EQ(
            link.handshake(clientKey, "Mac mini", mode, secret, raw(crypto::publicKey(serverKey)), hello),
            LinkStatus::unknown);
        server.join();
        ASSERT_EQ(server.first.size(), 74u);
        // The first 42 bytes are predictable: 4 of length, 4 of magic, 1 of version, 1 of mode and
        // 32 of id. The mode digit completes the hex pair, so known mode gives "02".
        EXPECT_EQ(hex(std::span(server.first).first(42)),
                  "0000004654575043010" + std::to_string(static_cast<int>(mode)) +
                      "d19bf3f082782c87b783fe7134698aeff6e66d9f86afaf7cf9e9b8bf40bab3ff");
        Bytes ephemeral(server.first.begin() + 42, server.first.end());
        // Reusing an ephemeral key would make this fail in the second round. In the first round
        // `previous` is still empty.
        EXPECT_NE(ephemeral, previous);
        previous = ephemeral;
    }
}

// Each reply is wrong in one way, and the expected status and text show which check caught it. The
// id is compared with the stored key before any key agreement is tried.
TEST(Handshake, MalformedOrRefusingRepliesFailBeforeAnyKey) {
    const Bytes serverId = idOf(serverKey);
    const Bytes ephemeral = raw(crypto::publicKey(serverEphemeral));
    Bytes badMagic = PeerLink::helloFrame(1, 0, serverId, ephemeral);
    badMagic[0] = 'X';
    Bytes shortReply = PeerLink::helloFrame(1, 0, serverId, ephemeral);
    shortReply.pop_back();
    Bytes longReply = PeerLink::helloFrame(1, 0, serverId, ephemeral);
    longReply.push_back(0);
    const Bytes zeroKey(32, 0);  // a low-order point: agreement with it fails
    // The id must match the stored all-zero key, or the handshake would stop earlier with
    // LinkStatus::other and never reach the failing agreement.
    auto zeroId = crypto::sha256(zeroKey);

    struct Case {
        Bytes reply;
        // The key the computer has stored for the phone. It stays empty where the handshake ends
        // before the key is needed.
        Bytes phoneKey;
        LinkStatus status;
        const char* error;
        const char* why;
    } cases[] = {
        {badMagic, {}, LinkStatus::failed, "not Twinshelf", "another magic"},
        {shortReply, {}, LinkStatus::failed, "not Twinshelf", "69 bytes"},
        {longReply, {}, LinkStatus::failed, "not Twinshelf", "71 bytes"},
        {PeerLink::helloFrame(1, 1, {}, {}), {}, LinkStatus::busy, "", "busy with another computer"},
        {PeerLink::helloFrame(1, 2, {}, {}), {}, LinkStatus::version, "", "another protocol version"},
        {PeerLink::helloFrame(1, 3, {}, {}), {}, LinkStatus::unknown, "", "this computer is not known"},
        {PeerLink::helloFrame(1, 4, {}, {}), {}, LinkStatus::notReady, "", "the phone is locked"},
        {PeerLink::helloFrame(1, 9, {}, {}), {}, LinkStatus::failed, "", "a status above 4"},
        {PeerLink::helloFrame(1, 0, serverId, ephemeral), raw(crypto::publicKey(keyOf(0x66))),
         LinkStatus::other, "another iPhone", "another device at the stored address"},
        {PeerLink::helloFrame(1, 0, Bytes(zeroId.begin(), zeroId.end()), ephemeral), zeroKey,
         LinkStatus::failed, "key agreement failed", "a stored key that cannot agree"},
        {PeerLink::helloFrame(1, 0, serverId, zeroKey), raw(crypto::publicKey(serverKey)), LinkStatus::failed,
         "key agreement failed", "an unusable ephemeral key"},
    };
    for (const auto& c : cases) {
        ScriptedServer server(framed(c.reply));
        PeerLink link;
        ASSERT_TRUE(link.connect("127.0.0.1", server.port(), 3000));
        PhoneHello hello;
        // A marker that must survive: a failed handshake does not write into the caller's hello.
        hello.name = "untouched";
        EXPECT_EQ(link.handshake(clientKey, "Mac mini", LinkMode::known, {}, c.phoneKey, hello), c.status)
            << c.why;
        // A refusal leaves the text empty, since its status says everything. The text is for
        // failures the client found itself.
        EXPECT_EQ(link.lastError(), c.error) << c.why;
        EXPECT_FALSE(link.isOpen()) << c.why;
        EXPECT_EQ(hello.name, "untouched") << c.why;
    }
}

struct HandshakeWithDevice : DeviceFixture {
    Bytes devicePublic() const { return raw(device.publicKey()); }
};

// Pairs with a shared secret and no stored key, then links again using only what the first session
// taught each side: the phone has the computer's key and the computer has the phone's.
TEST_F(HandshakeWithDevice, PairingThenKnownModeReachOkWithTheSameKeysOnBothSides) {
    DeviceTestServer phone(dir / "device", keyOf(0x22));  // knows no computer yet
    phone.setPairingSecret(secret);
    phone.setWelcomeExtras({{"port", 52700}});

    ASSERT_TRUE(link.connect("127.0.0.1", phone.port(), 3000));
    // The phone key is empty because none is known yet. It arrives in the welcome and ends up in
    // hello.key.
    ASSERT_EQ(link.handshake(computer, "Studio Mac", LinkMode::pairing, secret, {}, hello), LinkStatus::ok);
    EXPECT_EQ(hello.key, raw(phone.publicKey()));
    EXPECT_EQ(hello.name, "Test iPhone");
    EXPECT_EQ(hello.model, "iPhone15,2");
    EXPECT_EQ(hello.app, "1.0");
    EXPECT_EQ(hello.port, 52700);
    EXPECT_FALSE(hello.recovery);
    // Both directions carry messages, so both sides hold the same two keys.
    auto reply = link.request({{"op", "info"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonString(*reply, "model", ""), "iPhone15,2");
    link.bye();
    // The device records the session on its own side, so the test waits for it before it looks at
    // the list.
    ASSERT_TRUE(phone.waitForSessions(1));
    auto first = phone.sessions().at(0);
    // Each side computes the code from its own session bytes, so equal codes mean equal keys
    // without sending the keys.
    EXPECT_EQ(first.recoveryCode, hello.recoveryCode);
    EXPECT_EQ(first.computerName, "Studio Mac");
    EXPECT_EQ(first.computerKey, raw(crypto::publicKey(computer)));

    // The phone now knows this computer: a known-mode link with its stored key.
    PhoneHello again;
    ASSERT_TRUE(link.connect("127.0.0.1", phone.port(), 3000));
    ASSERT_EQ(link.handshake(computer, "Studio Mac", LinkMode::known, {}, raw(phone.publicKey()), again),
              LinkStatus::ok);
    ASSERT_TRUE(link.request({{"op", "info"}}));
    link.bye();
    ASSERT_TRUE(phone.waitForSessions(2));
    EXPECT_EQ(phone.sessions().at(1).recoveryCode, again.recoveryCode);
    EXPECT_EQ(again.recoveryCode.size(), 7u);
    // bye() travels as an ordinary request and is therefore the last one the device recorded.
    EXPECT_EQ(phone.sessions().at(1).requests.back(), Json({{"op", "bye"}}));
}

// The secret is the salt, so the two sides derive different keys without noticing at the hello
// stage. The mismatch shows only when no readable welcome arrives, and no separate status tells a
// wrong secret from other failures.
TEST_F(HandshakeWithDevice, PairingWithAnotherSecretGetsNoWelcome) {
    device.setPairingSecret(repeated(0x77, 32));
    ASSERT_TRUE(link.connect("127.0.0.1", device.port(), 3000));
    EXPECT_EQ(link.handshake(computer, "Studio Mac", LinkMode::pairing, secret, {}, hello),
              LinkStatus::failed);
    EXPECT_EQ(link.lastError(), "no welcome");
    EXPECT_FALSE(link.isOpen());
}

// The same mapping as with the scripted replies, but from a device that decides to refuse. Status
// 5 stands for the values without a meaning of their own.
TEST_F(HandshakeWithDevice, EachRefusalStatusGivesItsLinkStatus) {
    struct Case {
        std::uint8_t status;
        LinkStatus expected;
    } cases[] = {{1, LinkStatus::busy},
                 {2, LinkStatus::version},
                 {3, LinkStatus::unknown},
                 {4, LinkStatus::notReady},
                 {5, LinkStatus::failed}};
    for (const auto& c : cases) {
        device.setRefusal(c.status);
        ASSERT_TRUE(link.connect("127.0.0.1", device.port(), 3000));
        EXPECT_EQ(link.handshake(computer, "x", LinkMode::known, {}, devicePublic(), hello), c.expected)
            << int(c.status);
        EXPECT_EQ(link.lastError(), "") << int(c.status);
        EXPECT_FALSE(link.isOpen()) << int(c.status);
    }
}

// The stranger knows this computer, so it does not refuse. The client itself stops, because the id
// in the reply is not the hash of the key it has stored.
TEST_F(HandshakeWithDevice, ADeviceWithAnotherKeyIsAnotherIphone) {
    DeviceTestServer stranger(dir / "device", keyOf(0x66));
    stranger.knowComputer(crypto::publicKey(computer));
    ASSERT_TRUE(link.connect("127.0.0.1", stranger.port(), 3000));
    EXPECT_EQ(link.handshake(computer, "x", LinkMode::known, {}, devicePublic(), hello), LinkStatus::other);
    EXPECT_EQ(link.lastError(), "another iPhone");
    EXPECT_FALSE(link.isOpen());
}

// The welcome repeats the device's public key in base64. It must decode to 32 bytes and belong to
// the device that answered the hello, otherwise the client would store a key that fails on the
// next link.
TEST_F(HandshakeWithDevice, WelcomeKeyMustBeTheDevicesOwn) {
    const std::string otherKey = base64Encode(crypto::publicKey(keyOf(0x66)));
    struct Case {
        std::string key;
        LinkMode mode;
        const char* why;
    } cases[] = {
        {base64Encode(Bytes(31, 7)), LinkMode::known, "valid base64 of 31 bytes"},
        {"not base64!", LinkMode::known, "undecodable"},
        {otherKey, LinkMode::known, "another device's key"},
        {otherKey, LinkMode::pairing, "in pairing mode the key must still hash to the reply's id"},
    };
    // Needed by the pairing case alone; without it that handshake would end before the welcome.
    device.setPairingSecret(secret);
    for (const auto& c : cases) {
        device.setWelcomeKey(c.key);
        ASSERT_TRUE(link.connect("127.0.0.1", device.port(), 3000));
        EXPECT_EQ(link.handshake(computer, "x", c.mode, secret, devicePublic(), hello), LinkStatus::failed)
            << c.why;
        EXPECT_EQ(link.lastError(), "phone key mismatch") << c.why;
        EXPECT_FALSE(link.isOpen()) << c.why;
    }
}

// Odd values in the welcome fall back to a default instead of failing the link. A null name
// becomes "iPhone", the number 1 counts as true, and the string "true" counts as false.
TEST_F(HandshakeWithDevice, WelcomeIsReadLeniently) {
    struct Case {
        Json extras;
        std::string name;
        bool recovery;
        bool folder;
        const char* why;
    } cases[] = {
        {{{"name", nullptr}}, "iPhone", false, false, "no name: the default"},
        {{{"recovery", 1}, {"recoveryTarget", "folder"}},
         "Test iPhone",
         true,
         true,
         "a number counts as true"},
        {{{"recovery", "true"}, {"recoveryTarget", "app"}},
         "Test iPhone",
         false,
         false,
         "a string is not a bool"},
    };
    for (const auto& c : cases) {
        device.setWelcomeExtras(c.extras);
        ASSERT_TRUE(connect()) << c.why;
        EXPECT_EQ(hello.name, c.name) << c.why;
        // The same hello is reused for all cases, so each handshake must overwrite every field
        // tested here. The second case leaves recovery true and the third expects false.
        EXPECT_EQ(hello.recovery, c.recovery) << c.why;
        EXPECT_EQ(hello.recoveryFolder, c.folder) << c.why;
        link.bye();
    }
}

}  // namespace
}  // namespace tw::test
