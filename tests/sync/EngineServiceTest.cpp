// Runs against a private mDNS daemon (see support/with-services.sh). Other
// tests' services may linger, so each test advertises names of its own.
#include <algorithm>
#include <cctype>
#include <memory>

#include "EngineFixtures.h"
#include "link/Advertiser.h"
#include "link/Discovery.h"
#include "link/Requests.h"
#include "sync/ConnectPhone.h"
#include "sync/PhoneLinking.h"

namespace tw::test {
namespace {

// The process id keeps names apart when several test programs advertise at the same time.
std::string ownName(const std::string& what) {
    return "tw-engine-" + std::to_string(getpid()) + "-" + what;
}

// Advertises a service and waits until a search shows it.
std::unique_ptr<Advertiser> advertise(const std::string& name, int port,
                                      const std::map<std::string, std::string>& txt) {
    auto advertiser = Advertiser::create(name, port, txt);
    EXPECT_TRUE(advertiser);
    // A new service takes a moment to become visible. Waiting for its name here keeps the searches
    // made later by the tests from missing it. The caller must hold the returned pointer for as
    // long as the service is needed.
    EXPECT_TRUE(eventually([&] {
        auto found = Discovery::browse(500);
        return std::any_of(found.begin(), found.end(), [&](const auto& s) { return s.instance == name; });
    }));
    return advertiser;
}

using BonjourEngine = EngineFixture;

TEST_F(BonjourEngine, DeviceFoundOnlyByTheSearchIsReachedAndItsAddressStored) {
    // The stored port leads nowhere, so a successful sync can only come from the address found by
    // the search.
    const int stale = closedPort();
    phone.port = stale;
    linkDevice();
    // The advertised id is the first 16 characters of the device's full id.
    auto advertiser = advertise(ownName("moved"), device.port(), {{"id", phone.id.substr(0, 16)}});
    engine.start(reports.callbacks());
    // The engine works on its own thread, so the test polls the recorded status texts instead of
    // expecting one right after start.
    EXPECT_TRUE(eventually([&] { return reports.countStates(phone.id, "Synced at ") >= 1; }));
    EXPECT_EQ(stored().host, "127.0.0.1");
    EXPECT_EQ(stored().port, device.port());
}

TEST_F(BonjourEngine, AnAddressAlreadyTriedIsNotContactedAgain) {
    linkDevice();
    // Refusal 1 is the busy answer, which must survive as the final status although the search
    // yields the same address again.
    device.setRefusal(1);
    // The search finds the device where it was already tried.
    auto same = advertise(ownName("same"), device.port(), {{"id", phone.id.substr(0, 16)}});
    PeerLink link;
    PhoneHello hello;
    EXPECT_EQ(connectPhone(link, store, store.computerKey(), phone, hello, {}), LinkStatus::busy);
    EXPECT_EQ(device.connectionsSoFar(), 1u);
}

TEST_F(BonjourEngine, IdlePhoneAskingForAttentionGetsItsPasscodeRequestHeard) {
    // No pair with this phone: it is contacted only because it asks.
    linkDevice(/*computer=*/false, /*withPair=*/false);
    device.setWelcomeExtras({{"recovery", true}});
    // This second device is the control: it is stored and advertised in the same way but does not
    // ask, so it must stay without a session.
    DeviceTestServer quiet(dir / "quiet");
    quiet.knowComputer(crypto::publicKey(store.computerKey()));
    const auto quietKey = quiet.publicKey();
    Phone other{
        deviceId(quiet), "Quiet", "", "iPhone15,2", Bytes(quietKey.begin(), quietKey.end()), "127.0.0.1",
        quiet.port(),    false,   {}};
    store.putPhone(other);

    // The two services differ in r, "1" for the asking device and "0" for the silent one.
    auto asking = advertise(ownName("asking"), device.port(), {{"id", phone.id.substr(0, 16)}, {"r", "1"}});
    auto silent = advertise(ownName("silent"), quiet.port(), {{"id", other.id.substr(0, 16)}, {"r", "0"}});
    // The callback runs on the engine's thread while the test reads the count, hence the atomic.
    std::atomic<int> asked{0};
    auto callbacks = reports.callbacks();
    callbacks.onRecoveryRequest = [&](const Phone& who, const std::string&, bool,
                                      const std::function<bool()>&) {
        EXPECT_EQ(who.id, phone.id);
        ++asked;
        return true;
    };
    engine.start(std::move(callbacks));
    ASSERT_TRUE(device.waitForSessions(1, 20000));
    // With no pair stored, the session holds the recovery exchange and the goodbye, and no sync
    // requests in between.
    EXPECT_EQ(opsOf(device.sessions()[0]), (std::vector<std::string>{"recover", "bye"}));
    EXPECT_TRUE(jsonBool(device.sessions()[0].requests[0], "confirm"));
    EXPECT_EQ(asked.load(), 1);
    EXPECT_TRUE(eventually([&] { return reports.countStates(phone.id, "Passcode reset confirmed") >= 1; }));
    EXPECT_TRUE(quiet.sessions().empty());
    // The callback holds references to asked and the fixture, so the engine's thread has to end
    // before these locals go away.
    finish();
}

TEST_F(BonjourEngine, ALinkingPhoneIsFoundByItsExactTag) {
    const PhoneLink link = makePhoneLink(store);
    std::string upperTag = link.tag;
    // Only the case of the letters differs from the real tag, so a comparison that ignores case
    // would wrongly accept this device.
    std::transform(upperTag.begin(), upperTag.end(), upperTag.begin(), ::toupper);
    DeviceTestServer busy(dir / "busy");
    busy.setRefusal(static_cast<std::uint8_t>(rawValue(LinkStatus::busy)));
    DeviceTestServer shouting(dir / "shouting");  // would link, but its tag is in capitals
    shouting.setPairingSecret(link.secret);
    auto busyService = advertise(ownName("busy"), busy.port(), {{"p", link.tag}});
    auto shoutingService = advertise(ownName("shouting"), shouting.port(), {{"p", upperTag}});

    std::vector<LinkStatus> refused;
    PhoneSearch search;
    search.onRefused = [&](LinkStatus status) { refused.push_back(status); };
    // The copy runs out after 3 seconds, while link keeps its own expiry for the second search
    // below.
    PhoneLink soon = link;
    soon.expires = Clock::now() + 3s;
    EXPECT_FALSE(waitForPhone(store, soon, search));
    ASSERT_FALSE(refused.empty());
    // The shouting device sets no refusal and knows the secret, so any status other than busy
    // would point to contact with the wrong service.
    EXPECT_TRUE(
        std::all_of(refused.begin(), refused.end(), [](LinkStatus s) { return s == LinkStatus::busy; }));
    EXPECT_TRUE(shouting.sessions().empty());

    DeviceTestServer waiting(dir / "waiting");
    waiting.setPairingSecret(link.secret);
    auto waitingService = advertise(ownName("waiting"), waiting.port(), {{"p", link.tag}});
    // The busy and shouting services are still advertised, so this search must get past both to
    // reach the waiting device.
    const auto linked = waitForPhone(store, link, search);
    ASSERT_TRUE(linked);
    EXPECT_EQ(linked->id, deviceId(waiting));
    EXPECT_EQ(linked->port, waiting.port());
    EXPECT_TRUE(store.findPhone(linked->id));
    EXPECT_TRUE(shouting.sessions().empty());
}

}  // namespace
}  // namespace tw::test
