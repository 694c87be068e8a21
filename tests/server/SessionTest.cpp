// Runs in a network namespace of its own: the server listens on fixed ports.
#include <atomic>
#include <regex>

#include "ServerFixture.h"
#include "platform/Base64.h"
#include "platform/MonotonicClock.h"

namespace tw::test {
namespace {

using Kind = PeerLink::Kind;

// The client identity that nearly all tests share. The SHA-256 of its public key is both the id in
// the hello frame and the id of the stored record (idOf), which is how a connection is matched
// with its record.
const crypto::PrivateKey laptop = keyOf(0x41);

// The private half of the ephemeral key is dropped at once, so no session can be keyed from this
// frame. It serves only to see how the server answers the first frame, and the id in it is a mere
// claim to be `client`.
Bytes helloFrameOf(const crypto::PrivateKey& client, std::uint8_t mode) {
    auto id = crypto::sha256(crypto::publicKey(client));
    return PeerLink::helloFrame(1, mode, id, crypto::publicKey(crypto::generatePrivateKey()));
}

// Starts the server with callbacks that write down what it reports, so that a test can act as a
// client through a PeerLink or a raw socket and then compare the records. The callbacks run on
// connection threads, so a test that reads a record while a connection may still run has to hold
// `seen`.
struct Sessions : ServerFixture {
    std::vector<LinkRequest> requests;
    // What the link prompt answers. It is read on a connection thread, so a test changes it only
    // while no connection runs.
    bool answer = true;
    int devicesChanged = 0;
    std::vector<SyncEvent> events;
    std::vector<std::pair<std::string, std::string>> peerStates;
    std::mutex seen;  // guards the records above, written on connection threads

    Sessions() {
        PeerServer::Callbacks callbacks;
        // The second argument tells whether the asking computer has gone. It is ignored here
        // because this prompt answers at once and has no wait to cut short.
        callbacks.onLinkRequest = [this](const LinkRequest& request, const std::function<bool()>&) {
            std::lock_guard hold(seen);
            requests.push_back(request);
            return answer;
        };
        callbacks.onDevicesChanged = [this] {
            std::lock_guard hold(seen);
            ++devicesChanged;
        };
        callbacks.onEvent = [this](const SyncEvent& event) {
            std::lock_guard hold(seen);
            events.push_back(event);
        };
        callbacks.onPeerState = [this](const std::string& id, const std::string& text) {
            std::lock_guard hold(seen);
            peerStates.emplace_back(id, text);
        };
        server->start(std::move(callbacks));
    }

    // This laptop, already linked, in a keyed session; ok or the failure.
    LinkStatus knownSession(PeerLink& link, PhoneHello& hello) {
        // A refused connection comes back as notFound, so callers that compare with ok need no
        // separate check for it.
        if (!link.connect("127.0.0.1", server->port(), 3000)) return LinkStatus::notFound;
        return link.handshake(laptop, "Laptop", LinkMode::known, {}, serverKey(), hello);
    }

    // Waits until every connection of the server has ended.
    bool allEnded() {
        // Once this holds, no connection thread is left to add to the records or to call a
        // callback. It holds at once when nothing has connected yet.
        return eventually([&] { return probe.links() == 0; });
    }
};

// Two kinds of failure are told apart. A well-formed frame that the server turns down gets a
// refusal frame and then the close; a malformed one gets the close alone. Each case uses a
// connection of its own, because the server closes it either way.
TEST_F(Sessions, BadHelloFramesAreRefusedOrClosedWithoutAReply) {
    Phone phone = computerRecord(keyOf(0x51));
    // computerRecord marks every record as a computer. Without this line the stored phone's key
    // would count as a linked computer's and its case would not be refused for the reason it
    // names.
    phone.computer = false;
    store.putPhone(phone);
    store.putPhone(computerRecord(laptop));
    const Bytes zeroKey(32, 0);  // a low-order point: agreement with it fails
    Phone unusable = computerRecord(laptop);
    unusable.key = zeroKey;
    // The id has to be the hash of the replaced key, as the hello frame below carries that same
    // hash. With the laptop's id left in place the frame would find no record, and the case would
    // only repeat the stranger's.
    unusable.id = hex(crypto::sha256(zeroKey));
    store.putPhone(unusable);

    // The frame is 70 bytes: 4 of magic, 1 of version at index 4, 1 of mode, 32 of id and 32 of
    // key. The variants change one thing each, and the short and long ones miss the length by a
    // single byte.
    Bytes badMagic = helloFrameOf(laptop, 2);
    badMagic[0] = 'X';
    Bytes shortFrame = helloFrameOf(laptop, 2);
    shortFrame.pop_back();
    Bytes longFrame = helloFrameOf(laptop, 2);
    longFrame.push_back(0);
    Bytes zeroKeyFrame = PeerLink::helloFrame(1, 2, crypto::sha256(zeroKey), zeroKey);
    Bytes version2 = helloFrameOf(laptop, 2);
    version2[4] = 2;
    // A refusal has the shape of a hello frame, with the reason in the place of the mode: 2 for
    // the version, 3 for a client that is not known. It always states version 1, even to a client
    // that sent version 2.
    const Bytes refusedVersion = framed(PeerLink::helloFrame(1, 2, {}, {}));
    const Bytes refusedUnknown = framed(PeerLink::helloFrame(1, 3, {}, {}));

    struct Case {
        Bytes sent;
        Bytes expected;
        const char* why;
    } cases[] = {
        {framed(version2), refusedVersion, "another protocol version"},
        {framed(helloFrameOf(laptop, 1)), refusedUnknown, "a phone's first link, from a stored computer"},
        {framed(helloFrameOf(keyOf(0x52), 2)), refusedUnknown, "known mode from a stranger"},
        {framed(helloFrameOf(keyOf(0x51), 2)), refusedUnknown, "known mode from a stored phone"},
        {framed(zeroKeyFrame), refusedUnknown, "a stored computer whose key cannot agree"},
        {framed(helloFrameOf(laptop, 9)), refusedUnknown, "an unknown mode"},
        {framed(badMagic), {}, "another magic"},
        {framed(shortFrame), {}, "69 bytes"},
        {framed(longFrame), {}, "71 bytes"},
        {framed(Bytes(129, 1)), {}, "over the frame limit"},
    };
    for (const auto& c : cases) {
        int fd = connectTo(server->port());
        sendRaw(fd, c.sent);
        bool closed = false;
        // Compared as hex so that a mismatch prints readably. For the malformed frames the
        // expected text is empty, which a server that merely kept waiting would also give; the
        // check of `closed` below rules that out.
        EXPECT_EQ(hex(readToEnd(fd, &closed)), hex(c.expected)) << c.why;
        EXPECT_TRUE(closed) << c.why;
        ::close(fd);
    }
    // None of the frames may reach the user as a link prompt, not even the one in first-link mode.
    EXPECT_TRUE(requests.empty());
}

TEST_F(Sessions, EachReplyCarriesThisComputersIdAndAFreshEphemeralKey) {
    store.putPhone(computerRecord(laptop));
    Bytes ephemerals[2];
    for (Bytes& ephemeral : ephemerals) {
        int fd = connectTo(server->port());
        sendRaw(fd, framed(helloFrameOf(laptop, 2)));
        // 4 bytes of length prefix and the 70 bytes of the frame.
        Bytes reply(74);
        // TCP may deliver the reply in pieces; MSG_WAITALL keeps reading until all 74 bytes are
        // there, or the socket's 5 s timeout ends the wait.
        ASSERT_EQ(::recv(fd, reply.data(), reply.size(), MSG_WAITALL), 74);
        // The prefix 00000046 is 70, the frame's length. Then come the four magic bytes, version
        // 01 and 00 where a refusal would carry its reason.
        EXPECT_EQ(hex(std::span(reply).first(10)), "00000046545750430100");
        const auto serverId = crypto::sha256(serverKey());
        EXPECT_EQ(hex(std::span(reply).subspan(10, 32)), hex(serverId));
        // The id takes bytes 10 to 41, so the ephemeral key is the last 32 bytes, from 42 on.
        ephemeral.assign(reply.begin() + 42, reply.end());
        ::close(fd);
    }
    // The same client asked twice with the server running throughout, so equal keys would mean
    // that one is reused between connections.
    EXPECT_NE(ephemerals[0], ephemerals[1]);
}

TEST_F(Sessions, AKnownComputerIsWelcomedAndItsNewAddressKept) {
    store.putPhone(computerRecord(laptop));
    PeerLink link;
    PhoneHello hello;
    ASSERT_EQ(knownSession(link, hello), LinkStatus::ok);
    EXPECT_EQ(hello.key, serverKey());
    EXPECT_EQ(hello.name, store.computerName());
    EXPECT_EQ(hello.model, "Mac");
    EXPECT_EQ(hello.app, PeerServer::appVersion());
    EXPECT_FALSE(hello.app.empty());
    EXPECT_EQ(hello.port, server->port());
    // The client's hello carried this process's own port.
    auto stored = store.findPhone(idOf(laptop));
    EXPECT_EQ(stored->host, "127.0.0.1");
    EXPECT_EQ(stored->port, server->port());
    // Polled, because the server counts the session on its own thread and may do so after the
    // client's handshake has returned.
    EXPECT_TRUE(eventually([&] { return probe.activeSessions()[idOf(laptop)] == 1; }));
    link.bye();
    // The first session has to be over before the address is set by hand, so that nothing it does
    // can overwrite the new values.
    ASSERT_TRUE(allEnded());

    // A hello without a port leaves the stored address alone.
    store.setPhoneAddress(idOf(laptop), "10.0.0.7", 52619);
    // ownPort belongs to the class and not to one link, so this changes what every later handshake
    // in the process sends until it is put back below.
    PeerLink::ownPort = 0;
    PhoneHello again;
    // A failed EXPECT does not leave the test, so the port is restored in either case.
    EXPECT_EQ(knownSession(link, again), LinkStatus::ok);
    PeerLink::ownPort = server->port();
    link.bye();
    stored = store.findPhone(idOf(laptop));
    EXPECT_EQ(stored->host, "10.0.0.7");
    EXPECT_EQ(stored->port, 52619);
    // A computer that is already linked is let in without a prompt, and a new address does not
    // count as a change of the device list.
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(devicesChanged, 0);
}

TEST_F(Sessions, ALinkRequestAnsweredYesStoresTheComputerAndWelcomesIt) {
    PeerLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", server->port(), 3000));
    // Linking takes two steps. pairStart exchanges the first frames and yields the code;
    // pairFinish sends the hello and returns once the server has answered it.
    auto [status, code] = link.pairStart(laptop);
    ASSERT_EQ(status, LinkStatus::ok);
    PhoneHello hello;
    ASSERT_EQ(link.pairFinish(laptop, "Laptop", hello), LinkStatus::ok);
    EXPECT_EQ(hello.key, serverKey());
    EXPECT_EQ(hello.name, store.computerName());
    EXPECT_EQ(hello.app, PeerServer::appVersion());
    EXPECT_EQ(hello.port, server->port());

    {
        // The braces release the lock before the waits further down, during which a connection
        // thread may need it for a callback.
        std::lock_guard hold(seen);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].name, "Laptop");
        // Each side works out the code for itself. They have to agree, since the user compares the
        // two.
        EXPECT_EQ(requests[0].code, code);
        EXPECT_EQ(devicesChanged, 1);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].text, "Linked with Laptop. Folder pairs can be added on either computer.");
        EXPECT_EQ(events[0].phoneId, idOf(laptop));
        EXPECT_EQ(events[0].pairId, "");
        EXPECT_EQ(events[0].kind, EventKind::info);
        EXPECT_EQ(events[0].icon, EventIcon::info);
    }
    auto stored = store.findPhone(idOf(laptop));
    ASSERT_TRUE(stored);
    Phone expected = computerRecord(laptop);
    expected.host = "127.0.0.1";
    expected.port = server->port();  // the client's hello carried this process's own port
    // The whole record is compared, so this also checks that the new computer starts with no
    // custom name and no shared folders.
    EXPECT_EQ(*stored, expected);

    // The session goes on as a linked computer's.
    EXPECT_TRUE(eventually([&] { return probe.activeSessions()[idOf(laptop)] == 1; }));
    link.bye();
    ASSERT_TRUE(allEnded());
}

TEST_F(Sessions, AHelloWithoutNameOrModelLinksAComputerNamedComputer) {
    PeerLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", server->port(), 3000));
    ASSERT_EQ(link.pairStart(laptop).first, LinkStatus::ok);
    // pairFinish would send a name, so the hello is written by hand with the key alone, the one
    // field the server insists on.
    const Json hello = {{"key", base64Encode(crypto::publicKey(laptop))}};
    ASSERT_TRUE(link.sendMessage(Kind::hello, bytesOf(*dumpJson(hello))));
    auto welcome = link.receiveMessage();
    ASSERT_TRUE(welcome);
    EXPECT_EQ(welcome->kind, static_cast<std::uint8_t>(Kind::welcome));
    auto object = parseJsonObject(std::string(welcome->payload.begin(), welcome->payload.end()));
    ASSERT_TRUE(object);
    EXPECT_EQ(object->size(), 5u);
    EXPECT_EQ(jsonString(*object, "model", ""), "Mac");
    EXPECT_EQ(jsonString(*object, "key", ""), base64Encode(serverKey()));

    EXPECT_EQ(requests.at(0).name, "Computer");
    auto stored = store.findPhone(idOf(laptop));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->name, "Computer");
    EXPECT_EQ(stored->model, "Mac");
    // A hello without a port leaves 0 in a new record, as there is no earlier port to keep.
    EXPECT_EQ(stored->port, 0);
    link.bye();
}

TEST_F(Sessions, ADeclinedOrUnansweredLinkRequestStoresNothing) {
    for (bool withHandler : {true, false}) {
        ASSERT_TRUE(allEnded());  // the last connection's thread reads the callbacks until it ends
        answer = false;
        // An empty callback stands for an application with nobody to ask; the server has to treat
        // that as a no.
        if (!withHandler) probe.callbacks().onLinkRequest = nullptr;
        PeerLink link;
        ASSERT_TRUE(link.connect("127.0.0.1", server->port(), 3000));
        ASSERT_EQ(link.pairStart(laptop).first, LinkStatus::ok);
        PhoneHello hello;
        EXPECT_EQ(link.pairFinish(laptop, "Laptop", hello), LinkStatus::failed);
        EXPECT_EQ(link.lastError(), "declined");
        EXPECT_FALSE(store.findPhone(idOf(laptop)));
        EXPECT_EQ(devicesChanged, 0);
        EXPECT_TRUE(events.empty());
    }
    // The records are not cleared between the two passes. Only the first had a handler to record
    // its request, hence 1 and not 2.
    EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Sessions, ALinkPromptGivesUpWhenTheAskingComputerHangsUp) {
    // Both flags are set on the connection thread and polled by the test's thread, so they are
    // atomic.
    std::atomic<bool> stayedWhileConnected{false};
    std::atomic<bool> gaveUp{false};
    probe.callbacks().onLinkRequest = [&](const LinkRequest&, const std::function<bool()>& cancelled) {
        // Still connected: the check must not give up on its own.
        for (int i = 0; i < 4; ++i) {
            // If the check reports a hang-up too early, the handler returns before it sets
            // stayedWhileConnected, and the wait for that flag fails. The four rounds cover about
            // 80 ms.
            if (cancelled()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        stayedWhileConnected = true;
        while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gaveUp = true;
        return true;  // a late yes must not store anything
    };
    PeerLink link;
    ASSERT_TRUE(link.connect("127.0.0.1", server->port(), 3000));
    ASSERT_EQ(link.pairStart(laptop).first, LinkStatus::ok);
    // pairFinish blocks until the prompt is answered, and this prompt waits for the hang-up, so it
    // needs a thread of its own.
    std::thread finisher([&] {
        PhoneHello hello;
        link.pairFinish(laptop, "Laptop", hello);
    });
    ASSERT_TRUE(eventually([&] { return stayedWhileConnected.load(); }));
    // Interrupting first makes the blocked pairFinish return; the link is closed only after the
    // join, when no other thread uses it.
    link.interrupt();
    finisher.join();
    link.close();
    ASSERT_TRUE(eventually([&] { return gaveUp.load(); }));
    // The handler's yes is dealt with after it returns, so the store can be judged only when the
    // connection has ended. The handler also refers to local variables, which must outlive it.
    ASSERT_TRUE(allEnded());
    EXPECT_FALSE(store.findPhone(idOf(laptop)));
}

// The first frame names a client by the hash of its key, and the hello that follows has to present
// that very key. pairStart succeeds in each case, so what ends the session is the hello alone.
TEST_F(Sessions, AHelloThatDoesNotPresentTheFramesKeyGetsNoPrompt) {
    struct Case {
        Kind kind;
        std::string payload;
        const char* why;
    } cases[] = {
        {Kind::hello, "not json", "not JSON"},
        {Kind::hello, "[1]", "not an object"},
        {Kind::hello, "{\"key\":\"" + base64Encode(crypto::publicKey(keyOf(0x66))) + "\"}", "another key"},
        {Kind::hello, "{\"key\":\"" + base64Encode(Bytes(31, 1)) + "\"}", "31 bytes"},
        {Kind::hello, "{\"name\":\"Laptop\"}", "no key"},
        {Kind::request, "{\"key\":\"" + base64Encode(crypto::publicKey(laptop)) + "\"}", "not a hello"},
    };
    for (const auto& c : cases) {
        PeerLink link;
        ASSERT_TRUE(link.connect("127.0.0.1", server->port(), 3000));
        ASSERT_EQ(link.pairStart(laptop).first, LinkStatus::ok) << c.why;
        ASSERT_TRUE(link.sendMessage(c.kind, bytesOf(c.payload))) << c.why;
        // Nothing at all may come back; even a message that declines would fail this check.
        EXPECT_FALSE(link.receiveMessage()) << c.why;
    }
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(store.findPhone(idOf(laptop)));
}

TEST_F(Sessions, AnOversizedHelloFromAStrangerIsRefusedWithoutWaitingForIt) {
    int fd = connectTo(server->port());
    PeerLink link(fd);
    ASSERT_EQ(link.pairStart(laptop).first, LinkStatus::ok);
    timeval tv{5, 0};
    // Set once more after pairStart, so that the wait below lasts 5 s whatever timeout the link
    // has left on the socket.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sendRaw(fd, {0x00, 0x0f, 0x42, 0x40});  // a million bytes announced, none sent
    bool closed = false;
    EXPECT_TRUE(readToEnd(fd, &closed).empty());
    EXPECT_TRUE(closed) << "within the 5 s wait for a byte, long before the 60 s hello limit";
    EXPECT_TRUE(requests.empty());
}

TEST_F(Sessions, SessionsAreCountedAndAFileOperationOrASharedFolderReportsSyncedAt) {
    std::filesystem::create_directories(dir / "kept");
    const std::vector<SharedFolder> kept = {{(dir / "kept").string(), "/Users/a/kept", 7}};
    // `line` says whether the end of the session should report "Synced at". One file operation is
    // enough for that, and so is a shared folder without any operation.
    struct Case {
        std::vector<SharedFolder> shared;
        std::vector<std::string> ops;
        bool line;
        const char* why;
    } cases[] = {
        {{}, {"tree", "plan"}, false, "listings only, nothing shared"},
        {{}, {}, false, "bye only, nothing shared"},
        {{}, {"read"}, true, "a file operation"},
        {{}, {"move"}, true, "another file operation"},
        {kept, {}, true, "a computer that keeps a folder here"},
    };
    for (const auto& c : cases) {
        store.putPhone(computerRecord(laptop, c.shared));
        // The list is also set by itself, so that each case starts with exactly its own folders,
        // whatever the case before it left stored.
        store.setShared(idOf(laptop), c.shared);
        peerStates.clear();
        PeerLink link;
        PhoneHello hello;
        ASSERT_EQ(knownSession(link, hello), LinkStatus::ok) << c.why;
        // Taken after the handshake and matched by `after` once the session is over: the recorded
        // time has to fall between the two.
        const std::int64_t before = monotonicMs();
        EXPECT_TRUE(eventually([&] { return probe.activeSessions()[idOf(laptop)] == 1; })) << c.why;
        // The replies are left unread, as only the kind of operation asked for matters here.
        for (const std::string& op : c.ops)
            link.sendMessage(Kind::request, bytesOf(*dumpJson({{"op", op}, {"path", "x"}})));
        link.bye();
        ASSERT_TRUE(allEnded()) << c.why;
        const std::int64_t after = monotonicMs();

        EXPECT_EQ(probe.activeSessions()[idOf(laptop)], 0) << c.why;
        auto last = probe.lastSession();
        ASSERT_TRUE(last.contains(idOf(laptop))) << c.why;
        EXPECT_GE(last[idOf(laptop)], before) << c.why;
        EXPECT_LE(last[idOf(laptop)], after) << c.why;
        std::lock_guard hold(seen);
        // "plan" reports a state of its own while the sync runs; only the session's end is counted here.
        std::erase_if(peerStates, [](const auto& state) { return !state.second.starts_with("Synced at "); });
        ASSERT_EQ(peerStates.size(), c.line ? 1u : 0u) << c.why;
        if (c.line) {
            EXPECT_EQ(peerStates[0].first, idOf(laptop));
            EXPECT_TRUE(std::regex_match(peerStates[0].second, std::regex("Synced at [0-2][0-9]:[0-5][0-9]")))
                << peerStates[0].second;
        }
    }
}

TEST_F(Sessions, AComputerSyncingOverTwoSessionsIsSyncedOnlyWhenBothEnded) {
    store.putPhone(computerRecord(laptop));
    PeerLink first, second;
    PhoneHello hello;
    ASSERT_EQ(knownSession(first, hello), LinkStatus::ok);
    ASSERT_EQ(knownSession(second, hello), LinkStatus::ok);
    // Both sessions have to be counted before either ends; otherwise the first to end could look
    // like the only one.
    ASSERT_TRUE(eventually([&] { return probe.activeSessions()[idOf(laptop)] == 2; }));
    auto syncedLines = [&] {
        std::lock_guard hold(seen);
        return std::count_if(peerStates.begin(), peerStates.end(),
                             [](const auto& state) { return state.second.starts_with("Synced at "); });
    };
    // Each session does a file operation, so each would report "Synced at" if it were the only
    // one.
    for (PeerLink* link : {&first, &second})
        link->sendMessage(Kind::request, bytesOf(*dumpJson({{"op", "read"}, {"path", "x"}})));
    second.bye();
    ASSERT_TRUE(eventually([&] { return probe.links() == 1; }));  // its session has ended whole
    EXPECT_EQ(syncedLines(), 0) << "the other session still runs";
    first.bye();
    ASSERT_TRUE(allEnded());
    // One line for the two sessions together, sent when the count of running sessions falls to
    // zero.
    EXPECT_EQ(syncedLines(), 1);
}

}  // namespace
}  // namespace tw::test
