/*
 * Checks how connectPhone picks an address, what status it returns and what it leaves behind in
 * the link and the store. Each test adjusts the fixture's phone record or the test device, calls
 * reach, and then compares the status with what the device saw. The device's session and
 * connection counts show whether an address was really contacted.
 */
#include "EngineFixtures.h"
#include "link/Requests.h"
#include "sync/ConnectPhone.h"

namespace tw::test {
namespace {

struct ConnectPhone : EngineFixture {
    PeerLink link;
    PhoneHello hello;

    // Passes the fixture's own phone record, not the stored one, so a test can change phone after
    // linkDevice and steer the next call.
    LinkStatus reach(const std::function<bool()>& cancelled = {}) {
        return connectPhone(link, store, store.computerKey(), phone, hello, cancelled);
    }
};

TEST_F(ConnectPhone, StoredAddressGivesAKeyedLinkAndTheWelcome) {
    linkDevice();
    ASSERT_EQ(reach(), LinkStatus::ok);
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(hello.name, "Test iPhone");
    EXPECT_EQ(hello.model, "iPhone15,2");
    auto reply = link.request(requests::infoRequest());
    ASSERT_TRUE(reply);
    EXPECT_EQ(jsonString(*reply, "name", ""), "Test iPhone");
    link.bye();
    EXPECT_EQ(stored().port, device.port());
    ASSERT_TRUE(device.waitForSessions(1));
    EXPECT_EQ(device.sessions()[0].computerName, store.computerName());
}

TEST_F(ConnectPhone, FailuresAtTheStoredAddress) {
    struct Case {
        const char* why;
        std::uint8_t refusal;
        bool otherIdentity;
        LinkStatus expected;
    };
    // Refusals 1 to 4 each have a status of their own; 0 leaves the failure to the identity check
    // alone.
    const Case cases[] = {
        {"a busy device says so; no other address answers", 1, false, LinkStatus::busy},
        {"an old protocol", 2, false, LinkStatus::version},
        {"the device forgot this computer", 3, false, LinkStatus::unknown},
        {"locked", 4, false, LinkStatus::notReady},
        {"another device at the address counts as not found", 0, true, LinkStatus::notFound},
    };
    linkDevice();
    // The device keeps its sessions from case to case, so the expected total grows by one each
    // time round.
    std::size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        device.setRefusal(c.refusal);
        const auto other = crypto::publicKey(crypto::generatePrivateKey());
        // A freshly generated public key cannot match the device, while the stored key restores
        // the right identity for the other cases.
        phone.key = c.otherIdentity ? Bytes(other.begin(), other.end()) : stored().key;
        EXPECT_EQ(reach(), c.expected);
        EXPECT_FALSE(link.isOpen());
        // One connection only: the default port here is this computer's own.
        ASSERT_TRUE(device.waitForSessions(++sessions));
        EXPECT_EQ(device.sessions().size(), sessions);
    }
}

TEST_F(ConnectPhone, NoConnectionIsMadeWhereNoneMayBe) {
    struct Case {
        const char* why;
        std::string host;
        int port;
        bool cancelled;
    };
    const Case cases[] = {
        {"the stored address is this computer's own listener", "127.0.0.1", 0, false},
        {"the call is cancelled from the start", "127.0.0.1", device.port(), true},
        {"no stored host and nothing found by the search", "", device.port(), false},
    };
    linkDevice();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Port 0 in the table marks the own-listener case: ownPort and the stored port both become
        // the device's port. The other cases keep 52611 as the own port.
        PeerLink::ownPort = c.port == 0 ? device.port() : 52611;
        phone.host = c.host;
        phone.port = c.port == 0 ? device.port() : c.port;
        const LinkStatus status = reach([&] { return c.cancelled; });
        if (c.port == 0) {
            // The default port on the same host is tried next, and something else of this
            // machine may listen there; it is never this device.
            EXPECT_NE(status, LinkStatus::ok);
        } else {
            EXPECT_EQ(status, LinkStatus::notFound);
        }
    }
    // The device listens throughout, so zero connections proves that it was skipped and not merely
    // that an attempt failed.
    EXPECT_EQ(device.connectionsSoFar(), 0u);
}

TEST_F(ConnectPhone, ClosedStoredPortIsNotFound) {
    // Set before linkDevice, so that the stored record carries the closed port too and the last
    // check can show that a failure leaves it unchanged.
    phone.port = closedPort();
    linkDevice();
    EXPECT_EQ(reach(), LinkStatus::notFound);
    EXPECT_EQ(stored().port, phone.port);
}

}  // namespace
}  // namespace tw::test
