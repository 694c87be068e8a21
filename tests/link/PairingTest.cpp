/*
 * Runs the client side of pairing over a socket pair against a peer that the tests play
 * themselves. pairStart exchanges the hello frames and gives the code to show, then pairFinish
 * sends the hello message and waits for the welcome, so the two are called in that order on one
 * link. The peer works on its own thread because the client's calls block until their reply
 * arrives.
 */
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <future>

#include "LinkFixtures.h"
#include "platform/Base64.h"

namespace tw::test {
namespace {

using Kind = PeerLink::Kind;

const crypto::PrivateKey computer = keyOf(0x11);
const crypto::PrivateKey otherComputer = keyOf(0x22);

// A hello frame names a computer only by this 32-byte SHA-256 digest of its public key. The key
// itself comes later, in the welcome, and can then be held against the digest.
Bytes idOf(const crypto::PrivateKey& key) {
    auto digest = crypto::sha256(crypto::publicKey(key));
    return Bytes(digest.begin(), digest.end());
}

// Whole seconds only. `tv` starts at zero, so a failed getsockopt reads as 0 and fails the
// comparisons with 60 and 150.
int receiveTimeoutSeconds(int fd) {
    timeval tv{};
    socklen_t length = sizeof tv;
    getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &length);
    return static_cast<int>(tv.tv_sec);
}

// The other computer's side of one pairing, written out step by step: it
// answers the hello frame, keys its end from its own derivation, reads the
// hello message and leaves the answer to the test.
struct OtherComputer {
    std::string code;
    Json hello;
    // Declared last because members are initialised in this order: the thread writes `code` and
    // `hello`, so both must exist before it starts.
    std::thread thread;

    OtherComputer(int socket, std::function<void(PeerLink&)> answer)
        : thread([this, socket, answer] {
              PeerLink link(socket);
              auto frame = link.receiveFrame(PeerLink::helloFrameLimit);
              // Six leading bytes, a 32-byte id and a 32-byte ephemeral key: 6 + 32 + 32 = 70.
              // Byte 5 must hold the same 3 that goes into the derivation below. A return here
              // leaves `code` empty, so it cannot match the client's.
              if (!frame || frame->size() != 70 || (*frame)[5] != 3) return;
              const Bytes clientId(frame->begin() + 6, frame->begin() + 38);
              const Bytes clientEphemeral(frame->begin() + 38, frame->end());
              const crypto::PrivateKey ephemeral = crypto::generatePrivateKey();
              const auto ephemeralPublic = crypto::publicKey(ephemeral);
              if (!link.sendFrame(PeerLink::helloFrame(1, 0, idOf(otherComputer), ephemeralPublic))) return;
              auto shared = crypto::agree(ephemeral, clientEphemeral);
              Bytes okm = PeerLink::deriveSession(*shared, bytesOf(PeerLink::pairSalt), 3, clientEphemeral,
                                                  ephemeralPublic, clientId, idOf(otherComputer), 68);
              link.setKeys(key32(Bytes(okm.begin() + 32, okm.begin() + 64)), key32(okm));
              code = PeerLink::pairCode(okm);
              auto message = link.receiveMessage();
              if (!message || message->kind != static_cast<std::uint8_t>(Kind::hello)) return;
              hello = parseJsonObject(textOf(message->payload)).value_or(Json());
              answer(link);
          }) {}
    ~OtherComputer() { join(); }
    // Needed before a test reads `code` or `hello`, which the thread writes without a lock. The
    // destructor calls it again for tests that return early, since destroying a joinable
    // std::thread ends the process.
    void join() {
        if (thread.joinable()) thread.join();
    }
};

void welcome(PeerLink& link, const Json& object) {
    link.sendMessage(Kind::welcome, bytesOf(*dumpJson(object)));
}

TEST(Pairing, BothSidesShowTheSameCodeAndTheWelcomeFillsTheHello) {
    std::string codes[2];
    for (std::string& code : codes) {
        auto [a, b] = connectedSockets();
        PeerLink link(a);
        // Only the key and the port are sent, so the checks below show what pairFinish does about
        // the rest: the name becomes "Computer", the model is empty and the recovery code keeps
        // what the caller had put there.
        OtherComputer other(b, [](PeerLink& server) {
            welcome(server, {{"key", base64Encode(crypto::publicKey(otherComputer))}, {"port", 52613}});
        });
        auto [status, shown] = link.pairStart(computer);
        ASSERT_EQ(status, LinkStatus::ok);
        PhoneHello hello;
        hello.recoveryCode = "kept";
        ASSERT_EQ(link.pairFinish(computer, "Studio", hello), LinkStatus::ok);
        other.join();
        EXPECT_EQ(shown, other.code);
        EXPECT_EQ(shown.size(), 7u);
        code = shown;
        EXPECT_EQ(jsonString(other.hello, "name", ""), "Studio");
        EXPECT_EQ(jsonString(other.hello, "model", ""), "Mac");
        EXPECT_EQ(jsonString(other.hello, "key", ""), base64Encode(crypto::publicKey(computer)));
        const auto otherKey = crypto::publicKey(otherComputer);
        EXPECT_EQ(hello.key, Bytes(otherKey.begin(), otherKey.end()));
        EXPECT_EQ(hello.name, "Computer");
        EXPECT_EQ(hello.model, "");
        EXPECT_EQ(hello.port, 52613);
        EXPECT_EQ(hello.recoveryCode, "kept");
        EXPECT_TRUE(link.isOpen());
    }
    EXPECT_NE(codes[0], codes[1]);  // one in a million to collide
}

// The first two cases bring no welcome, the last two a welcome whose key does not hash to the id
// in the reply frame. Either way pairFinish closes the link and leaves `hello.key` empty, so no
// unmatched key reaches the caller.
TEST(Pairing, NoWelcomeIsDeclinedAndAForeignKeyIsAMismatch) {
    struct Case {
        std::function<void(PeerLink&)> answer;
        const char* error;
        const char* why;
    } cases[] = {
        {[](PeerLink& server) { server.close(); }, "declined", "the other user declined"},
        {[](PeerLink& server) { server.sendMessage(Kind::response, bytesOf("{}")); }, "declined",
         "another kind than welcome"},
        {[](PeerLink& server) {
             welcome(server, {{"key", base64Encode(crypto::publicKey(keyOf(0x66)))}});
         },
         "key mismatch", "the key of another computer than the reply frame's"},
        {[](PeerLink& server) {
             welcome(server, {{"key", base64Encode(Bytes(31, 1))}});
         },
         "key mismatch", "31 bytes"},
    };
    for (const auto& c : cases) {
        auto [a, b] = connectedSockets();
        PeerLink link(a);
        OtherComputer other(b, c.answer);
        ASSERT_EQ(link.pairStart(computer).first, LinkStatus::ok) << c.why;
        PhoneHello hello;
        EXPECT_EQ(link.pairFinish(computer, "Studio", hello), LinkStatus::failed) << c.why;
        EXPECT_EQ(link.lastError(), c.error) << c.why;
        EXPECT_FALSE(link.isOpen()) << c.why;
        EXPECT_TRUE(hello.key.empty()) << c.why;
    }
}

TEST(Pairing, TheAnswerIsAwaitedWith150SecondsThen60Again) {
    auto [a, b] = connectedSockets();
    PeerLink link(a);
    std::promise<int> waiting;
    // currentThreadId runs here on the test's thread, so `client` names the thread that later
    // blocks in pairFinish. The hello message has been read by the time this function runs, so a
    // receive seen there is the wait for the welcome.
    OtherComputer other(b, [&, client = currentThreadId()](PeerLink& server) {
        // The time-out in place while the client is blocked in its receive of the answer.
        EXPECT_TRUE(eventually([&] { return insideSystemCall(client, SYS_recvfrom); }));
        waiting.set_value(receiveTimeoutSeconds(a));
        welcome(server, {{"key", base64Encode(crypto::publicKey(otherComputer))}});
    });
    ASSERT_EQ(link.pairStart(computer).first, LinkStatus::ok);
    EXPECT_EQ(receiveTimeoutSeconds(a), 60);
    PhoneHello hello;
    ASSERT_EQ(link.pairFinish(computer, "Studio", hello), LinkStatus::ok);
    EXPECT_EQ(waiting.get_future().get(), 150);
    EXPECT_EQ(receiveTimeoutSeconds(a), 60);
}

TEST(Pairing, RefusalsAndBadRepliesGiveNoCode) {
    const Bytes ephemeral = Bytes(32, 0);  // a low-order point: agreement with it fails
    struct Case {
        Bytes reply;
        LinkStatus status;
        const char* error;
    } cases[] = {
        {PeerLink::helloFrame(1, 2, {}, {}), LinkStatus::version, ""},
        {PeerLink::helloFrame(1, 9, {}, {}), LinkStatus::failed, ""},
        {PeerLink::helloFrame(1, 0, idOf(otherComputer), ephemeral), LinkStatus::failed,
         "key agreement failed"},
    };
    for (const auto& c : cases) {
        auto [a, b] = connectedSockets();
        PeerLink link(a);
        PeerLink server(b);
        // pairStart blocks until a reply comes, so the peer answers from a thread.
        std::thread answer([&] {
            server.receiveFrame(PeerLink::helloFrameLimit);
            server.sendFrame(c.reply);
        });
        auto [status, code] = link.pairStart(computer);
        answer.join();
        EXPECT_EQ(status, c.status) << c.error;
        EXPECT_EQ(code, "");
        EXPECT_EQ(link.lastError(), c.error);
        EXPECT_FALSE(link.isOpen());
        PhoneHello hello;
        EXPECT_EQ(link.pairFinish(computer, "Studio", hello), LinkStatus::failed);
    }
}

}  // namespace
}  // namespace tw::test
