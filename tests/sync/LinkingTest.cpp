// Runs in a network namespace of its own: a peer server listens on fixed ports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <future>
#include <memory>
#include <regex>

#include "platform/Base64.h"
#include "server/PeerServer.h"
#include "storage/Store.h"
#include "support/DeviceTestServer.h"
#include "support/LinkBytes.h"
#include "support/LinkUrl.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "sync/ComputerLinking.h"
#include "sync/PhoneLinking.h"

namespace tw::test {
namespace {

TEST(PhoneLinkUrl, MatchesTheVectors) {
    const crypto::Key32 serverKey = crypto::publicKey(keyOf(0x22));
    const Bytes secret = repeated(0x55, 32);
    EXPECT_EQ(phoneLinkTag(secret), "8473c90cb6ae9078");
    // The 32 bytes of 0x55 are 256 bits: 42 groups of 010101, each a V, and a last 0101 padded to
    // 010100, a U. That makes the 43 characters written here as 40 V and then VVU, without
    // padding.
    EXPECT_EQ(phoneLinkUrl(serverKey, secret, "Studio"),
              "twinshelf://pc?k=D6poTtKIZ7l_Smot7l34zpdOdrcBjj8iocTPJnhXDyA&s=" + std::string(40, 'V') +
                  "VVU&n=Studio");

    struct Case {
        std::string name;
        std::string encoded;
        const char* why;
    };
    // Letters and marks of any script stay as they are, while separators and symbols become one
    // %XX for each UTF-8 byte. Invalid UTF-8 makes the whole name fall back to "Mac".
    const Case cases[] = {
        {"K\xC3\xBC"
         "che",
         "K\xC3\xBC"
         "che",
         "a letter outside ASCII stays"},
        {"Jo's Mac", "Jo%27s%20Mac", "a space and an apostrophe are encoded"},
        {"a&b?c/d=e", "a%26b%3Fc%2Fd%3De", "the URL's own separators are encoded"},
        {"x-y.z_w~v", "x-y.z_w~v", "the four unreserved marks stay"},
        {"\xE2\x85\xAB", "\xE2\x85\xAB", "a letter-number (roman twelve) stays"},
        {"e\xCC\x81", "e\xCC\x81", "a combining mark stays"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80", "an emoji is encoded byte by byte"},
        {"bad\xFF", "Mac", "a name that is not UTF-8 cannot be encoded"},
    };
    for (const Case& c : cases) {
        const std::string url = phoneLinkUrl(serverKey, secret, c.name);
        // The name is the last field of the URL, so everything after the 3 characters of "&n=" is
        // the encoded name.
        EXPECT_EQ(url.substr(url.find("&n=") + 3), c.encoded) << c.why;
    }
}

TEST(PhoneLinkUrl, TestTargets) {
    struct Case {
        std::string text;
        std::optional<std::pair<std::string, int>> target;
        const char* why;
    };
    const Case cases[] = {
        {"phone.local:52611", std::pair<std::string, int>{"phone.local", 52611}, "host and port"},
        {":52611", std::pair<std::string, int>{"", 52611}, "an empty host is kept"},
        {"a:b:7", std::pair<std::string, int>{"a:b", 7}, "split at the last colon"},
        {"phone.local", std::nullopt, "no colon"},
        {"phone.local:", std::nullopt, "nothing after the colon"},
        {"phone.local:52x", std::nullopt, "not a number"},
    };
    for (const Case& c : cases) {
        const auto target = parseLinkTarget(c.text);
        // An assertion rather than an expectation, because the lines below dereference c.target
        // whenever a target was parsed.
        ASSERT_EQ(target.has_value(), c.target.has_value()) << c.why;
        if (target) {
            EXPECT_EQ(target->host, c.target->first) << c.why;
            EXPECT_EQ(target->port, c.target->second) << c.why;
        }
    }
}

// One store and one simulated phone that share nothing at first. Member order matters: the folder
// comes before the store and device that live in it, and link is made from the store.
struct PhoneLinking : ::testing::Test {
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    DeviceTestServer phone{dir / "phone"};
    PhoneLink link = makePhoneLink(store);

    std::string phoneId() const { return hex(crypto::sha256(phone.publicKey())); }

    // Points the search straight at the phone's loopback port, so no advertised service is needed;
    // the short browse window keeps each cycle brief.
    PhoneSearch atTheTestTarget() const {
        PhoneSearch search;
        search.testTarget = PhoneLinkTarget{"127.0.0.1", phone.port()};
        search.browseWindow = 50ms;
        return search;
    }
};

TEST_F(PhoneLinking, APhoneThatReadTheLinkIsStored) {
    EXPECT_EQ(link.secret.size(), 32u);
    EXPECT_EQ(link.tag, phoneLinkTag(link.secret));
    const auto ownKey = crypto::publicKey(store.computerKey());
    EXPECT_EQ(link.url, phoneLinkUrl(ownKey, link.secret, store.computerName()));
    EXPECT_NE(makePhoneLink(store).secret, link.secret) << "every link has a secret of its own";

    // The phone knows only what the URL told it.
    phone.setPairingSecret(secretOf(link.url));
    // An earlier record of the same phone with an outdated key. Linking again must replace the key
    // and keep the custom name, leaving one record and not two.
    Phone before;
    before.id = phoneId();
    before.custom = "Kitchen";
    before.key = Bytes(32, 1);
    store.putPhone(before);
    const auto linked = waitForPhone(store, link, atTheTestTarget());
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->id, phoneId());
    EXPECT_EQ(linked->name, "Test iPhone");
    EXPECT_EQ(linked->model, "iPhone15,2");
    EXPECT_EQ(linked->custom, "Kitchen") << "a name given before stays";
    const auto phoneKey = phone.publicKey();
    EXPECT_EQ(linked->key, Bytes(phoneKey.begin(), phoneKey.end()));
    EXPECT_EQ(linked->host, "127.0.0.1");
    EXPECT_EQ(linked->port, phone.port());
    EXPECT_FALSE(linked->computer);
    EXPECT_EQ(store.phones().size(), 1u);

    ASSERT_TRUE(phone.waitForSessions(1));
    const auto session = phone.sessions()[0];
    EXPECT_EQ(session.computerKey, Bytes(ownKey.begin(), ownKey.end()));
    EXPECT_EQ(session.computerName, store.computerName());
    // Linking itself needs no request: the session consists of the handshake and then a goodbye.
    EXPECT_EQ(session.requests, (std::vector<Json>{Json{{"op", "bye"}}}));
}

TEST_F(PhoneLinking, AWrongSecretOrARefusalStoresNothingAndTheSearchEnds) {
    struct Case {
        const char* why;
        Bytes secret;
        std::uint8_t refusal;
    };
    // The first phone cannot prove knowledge of this link's secret; the second has the right
    // secret but refuses, so each case fails for one reason only.
    const Case cases[] = {
        {"a phone with another link's secret", repeated(0x55, 32), 0},
        {"a busy phone", secretOf(link.url), static_cast<std::uint8_t>(rawValue(LinkStatus::busy))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        phone.setPairingSecret(c.secret);
        phone.setRefusal(c.refusal);
        // Neither failure ends the search at once, so the expiry bounds each case to about half a
        // second.
        link.expires = Clock::now() + 500ms;
        EXPECT_FALSE(waitForPhone(store, link, atTheTestTarget()));
        EXPECT_TRUE(store.phones().empty());
    }

    // With an hour left on the link, an early return can only come from the cancellation.
    link.expires = Clock::now() + 1h;
    PhoneSearch search = atTheTestTarget();
    search.cancelled = [] { return true; };
    const auto start = Clock::now();
    EXPECT_FALSE(waitForPhone(store, link, search));
    EXPECT_LT(secondsSince(start), 30.0) << "a cancelled search waits for nothing; the link lasts an hour";
}

// The listener accepts the connection but sends nothing, which leaves the search blocked in the
// middle of the handshake, where checking a flag between attempts would not help.
TEST_F(PhoneLinking, ACancelInterruptsAHandshakeThePhoneHoldsSilent) {
    LoopbackListener silentPhone;
    PhoneSearch search = atTheTestTarget();
    search.testTarget = PhoneLinkTarget{"127.0.0.1", silentPhone.port()};
    std::atomic<bool> cancelled{false};
    search.cancelled = [&cancelled] { return cancelled.load(); };
    // waitForPhone blocks its thread, so it runs apart while the test plays the phone and cancels.
    // Every local it uses by reference is declared earlier and outlives the future, whose
    // destructor waits for the thread.
    auto found = std::async(std::launch::async, [&] { return waitForPhone(store, link, search); });
    const int accepted = silentPhone.accept();
    // Bytes from the search prove that it has connected and begun the handshake, so the interrupt
    // below meets a started exchange.
    EXPECT_TRUE(bytesArrive(accepted)) << "the search sent its hello and waits for the answer";
    // The flag is set before the interrupt, so that a search woken by it already sees the
    // cancellation and does not begin another attempt.
    cancelled = true;
    search.link->interrupt();
    // Waiting for 0s only polls the future, which leaves the time limit to eventually and lets a
    // hang be reported before get blocks.
    EXPECT_TRUE(eventually([&] { return found.wait_for(0s) == std::future_status::ready; }))
        << "the handshake was interrupted, not waited out";
    EXPECT_FALSE(found.get());
    EXPECT_TRUE(store.phones().empty());
    ::close(accepted);
}

TEST_F(PhoneLinking, ASearchWithoutTheMdnsDaemonWaitsOutEachCycle) {
    // No daemon runs here, so every browse returns at once; a refusing phone answers at once too.
    phone.setPairingSecret(repeated(0x55, 32));
    // With a 200 ms window, a one-second link leaves room for about five cycles.
    link.expires = Clock::now() + 1s;
    PhoneSearch search = atTheTestTarget();
    search.browseWindow = 200ms;
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    EXPECT_FALSE(waitForPhone(store, link, search));
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    const double busy = static_cast<double>(after.tv_sec - before.tv_sec) +
                        static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e9;
    // The clock counts CPU time of this thread alone, and sleeping adds none. A loop that retried
    // without pause would use close to the full second, well above 0.25.
    EXPECT_LT(busy, 0.25) << "the search spun instead of waiting";
}

// Two computers: this one links through the functions, the other's server asks its user.
struct ComputerLinkingTest : ::testing::Test {
    // The stores come before the server because it is built over one of them, and the folder
    // outlives them all.
    TempDir dir;
    Store here{StorePlace::given(dir / "here")};
    Store there{StorePlace::given(dir / "there")};
    std::shared_ptr<PeerServer> server = std::make_shared<PeerServer>(there);
    // Carries the request from the server's callback to the test thread. A promise can be set only
    // once, so each test may cause one request before it needs a fresh promise.
    std::promise<LinkRequest> asked;
    // Stands in for the other computer's user and accepts by default. Tests replace it before they
    // start linking, since the server's callback reads it without a lock.
    std::function<bool(const std::function<bool()>&)> answer = [](const auto&) { return true; };

    void SetUp() override {
        PeerServer::Callbacks callbacks;
        callbacks.onLinkRequest = [this](const LinkRequest& request, const std::function<bool()>& cancelled) {
            // Published before answering, so that a test can see the request while the answer is
            // still pending.
            asked.set_value(request);
            return answer(cancelled);
        };
        server->start(std::move(callbacks));
        ASSERT_GT(server->port(), 0);
    }
    // Stopping here ends the server before the promise and the answer its callback uses are
    // destroyed.
    void TearDown() override { server->stop(); }
};

TEST_F(ComputerLinkingTest, BothScreensShowOneCodeAndEachSideStoresTheOther) {
    ComputerLinking linking(here);
    std::string code;
    ASSERT_EQ(linking.start("127.0.0.1", server->port(), code), LinkStatus::ok);
    // Two groups of three digits with one space between them, such as "123 456".
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}"))) << code;
    PhoneHello hello;
    ASSERT_EQ(linking.finish(hello), LinkStatus::ok);
    // The callback fulfils the promise before it answers, so after a successful finish this get
    // returns without a wait.
    const LinkRequest request = asked.get_future().get();
    EXPECT_EQ(request.code, code);
    EXPECT_EQ(request.name, here.computerName());
    EXPECT_TRUE(here.phones().empty()) << "nothing is stored before the user confirms";

    // The port passed here is 1 on purpose: the stored record must show the server's port, so the
    // one from the welcome wins over the argument.
    const Phone stored = storeLinkedComputer(here, hello, "127.0.0.1", 1);
    const auto thereKey = crypto::publicKey(there.computerKey());
    EXPECT_EQ(stored.id, hex(crypto::sha256(thereKey)));
    EXPECT_EQ(stored.name, there.computerName());
    EXPECT_EQ(stored.model, "Mac");
    EXPECT_EQ(stored.port, server->port()) << "the port its welcome gave";
    EXPECT_TRUE(stored.computer);
    EXPECT_EQ(here.phones().size(), 1u);

    // An id is the hash of a public key, so this side can work out the id under which the other
    // stored it.
    const auto hereId = hex(crypto::sha256(crypto::publicKey(here.computerKey())));
    const auto other = there.findPhone(hereId);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->computer);
}

TEST_F(ComputerLinkingTest, ADeclinedOrCancelledLinkFails) {
    answer = [](const auto&) { return false; };
    {
        ComputerLinking linking(here);
        std::string code;
        ASSERT_EQ(linking.start("127.0.0.1", server->port(), code), LinkStatus::ok);
        PhoneHello hello;
        EXPECT_EQ(linking.finish(hello), LinkStatus::failed);
    }
    // The declined attempt has already fulfilled the old promise, and setting it a second time
    // would throw.
    asked = {};
    // This user never answers; the prompt ends only once the server reports it cancelled, checked
    // every 50 ms.
    answer = [](const std::function<bool()>& cancelled) {
        while (!cancelled()) std::this_thread::sleep_for(50ms);
        return false;
    };
    ComputerLinking linking(here);
    std::string code;
    ASSERT_EQ(linking.start("127.0.0.1", server->port(), code), LinkStatus::ok);
    // finish blocks until the other side answers, so it needs its own thread while this one
    // cancels.
    auto finished = std::async(std::launch::async, [&] {
        PhoneHello hello;
        return linking.finish(hello);
    });
    // Once the request has arrived, the other side's prompt is open, so the cancel hits a pending
    // question and not an earlier stage.
    ASSERT_EQ(asked.get_future().wait_for(10s), std::future_status::ready);
    const auto start = Clock::now();
    linking.cancel();
    EXPECT_EQ(finished.get(), LinkStatus::failed);
    // The wide margin tolerates a slow machine and still tells a cancellation from the full wait.
    EXPECT_LT(secondsSince(start), 30.0) << "the answer is otherwise awaited for 150 s";
    server->stop();  // ends the prompt that waits there
    // Checked after both attempts: neither the refusal nor the abandoned prompt may leave a record
    // on the other computer.
    EXPECT_TRUE(there.phones().empty());

    ComputerLinking unreachable(here);
    // The server has stopped by now, so start itself fails and there is no code to compare.
    EXPECT_EQ(unreachable.start("127.0.0.1", server->port(), code), LinkStatus::notFound);
}

}  // namespace
}  // namespace tw::test
