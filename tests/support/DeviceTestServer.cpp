/*
 * Listens on loopback and plays the device's side of the link for tests, one connection at a time
 * on a single thread. Each connection goes from a plain hello exchange to sealed messages, then a
 * welcome, then a loop that answers requests from a folder on disk until the computer says "bye"
 * or the link ends. Test threads change the settings under a lock, and a session works from the
 * copy it takes at its start, so a setter takes effect from the next session. Faults, cuts and
 * changes are cleared as they are copied and serve one session.
 */
#include "support/DeviceTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "files/LocalFiles.h"
#include "link/Requests.h"
#include "link/WireNames.h"
#include "platform/Base64.h"
#include "support/LinkBytes.h"

namespace tw::test {
namespace fs = std::filesystem;
using Kind = PeerLink::Kind;
using requests::errorReply;
namespace code = requests::code;

namespace {

// The four-iterator form of std::equal compares lengths too, so spans of different sizes are
// unequal and neither is read past its end.
bool sameBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

// The device's own message layer, written apart from PeerLink's so that the
// two check each other, and able to send the faults the tests ask for.
class DeviceTestServer::Channel {
public:
    // Sending and closing go through the link, while receive() reads the same socket directly.
    // Both are borrowed and must outlive the channel.
    Channel(PeerLink& link, int socket) : link(link), socket(socket) {}

    // The keys are named from the device's side. Each direction has its own key and its own
    // counter, and the counters start at 0 with the channel.
    void setKeys(const crypto::Key32& send, const crypto::Key32& receive) {
        sendKey = send;
        receiveKey = receive;
    }

    // Counts messages from here on and applies the fault at its index.
    void arm(Fault f, int at) {
        // An index of -1 matches no message, because the count starts at 0 and goes up.
        fault = f;
        faultAt = at;
        index = 0;
    }

    // False when the session must end (the fault ended it, or the link failed).
    bool send(Kind kind, Bytes payload) {
        // The index moves on with each call, faulty or not: with tamper armed at 2, messages 0 and
        // 1 go out unchanged and the third is altered.
        Fault now = index++ == faultAt ? fault : Fault::none;
        if (now == Fault::stall) {
            // Frames are read and dropped until the link yields none, so the client sees an open
            // connection that does not reply.
            while (link.receiveFrame(PeerLink::messageFrameLimit)) {
            }
            return false;
        }
        if (now == Fault::hangUp) {
            link.close();
            return false;
        }
        if (now == Fault::oversize) {
            // The prefix is big-endian, as receive() expects it. It is written straight to the
            // socket so that no body follows, and MSG_NOSIGNAL turns a closed peer into an error
            // instead of a SIGPIPE.
            const std::uint32_t n = PeerLink::messageFrameLimit + 1;
            const std::uint8_t prefix[4] = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                            std::uint8_t(n >> 8), std::uint8_t(n)};
            ::send(socket, prefix, sizeof prefix, MSG_NOSIGNAL);
            return false;
        }
        // Returns before sealing, so the counter stays put and the old bytes arrive where a new
        // message is due. At index 0 the repeated frame is the welcome. With no earlier frame, the
        // message is sent normally.
        if (now == Fault::replay && !lastFrame.empty()) return link.sendFrame(lastFrame);
        // Data and end messages pass unchanged, although the armed index is then used up.
        if (now == Fault::notObject && kind == Kind::response) payload = bytesOf("[]");
        // If the next counter is 3, this message is sealed under 4 and the one after it under 5,
        // while the receiver still expects 3.
        if (now == Fault::skip) ++sent;
        // The kind travels as the first byte of the sealed text, so it is covered by the seal
        // along with the payload.
        Bytes plain{static_cast<std::uint8_t>(kind)};
        plain.insert(plain.end(), payload.begin(), payload.end());
        auto sealed = crypto::seal(sendKey, nonce(sent++), plain);
        if (!sealed) return false;
        // The bit is flipped after sealing, so the bytes no longer match what was sealed.
        if (now == Fault::tamper) (*sealed)[0] ^= 0x01;
        lastFrame = *sealed;
        return link.sendFrame(*sealed);
    }

    // An object that cannot be dumped as text returns false with nothing sent, which ends the
    // session just as a failed send does.
    bool sendJson(Kind kind, const Json& object) {
        auto text = dumpJson(object);
        return text && send(kind, bytesOf(*text));
    }

    void hangUp() { link.close(); }

    std::optional<PeerLink::Message> receive() {
        // Frames are read here straight from the socket into one reused buffer,
        // so that the device is not what limits a transfer.
        std::uint8_t prefix[4];
        if (!readExactly(prefix, 4)) return std::nullopt;
        // Big-endian length: the bytes 0, 0, 1, 2 give 258.
        const std::uint32_t n = std::uint32_t(prefix[0]) << 24 | std::uint32_t(prefix[1]) << 16 |
                                std::uint32_t(prefix[2]) << 8 | prefix[3];
        // Checked before the buffer is resized, so a bad prefix cannot ask for a huge allocation.
        if (n == 0 || n > PeerLink::messageFrameLimit) return std::nullopt;
        frame.resize(n);
        if (!readExactly(frame.data(), n)) return std::nullopt;
        // The counter must equal the number of messages opened so far. A frame that is repeated,
        // lost or altered fails to open and ends the session.
        auto plain = crypto::open(receiveKey, nonce(received), frame);
        if (!plain || plain->empty()) return std::nullopt;
        ++received;
        // Braced initialisers are evaluated left to right, so the kind byte is read before the
        // vector is moved away. The erase then leaves just the payload.
        PeerLink::Message message{(*plain)[0], std::move(*plain)};
        message.payload.erase(message.payload.begin());
        return message;
    }

private:
    bool readExactly(std::uint8_t* into, std::size_t count) {
        // recv may return fewer bytes than asked for, so the loop collects them. An interrupted
        // call is retried; a closed connection or another error returns false.
        for (std::size_t done = 0; done < count;) {
            ssize_t n = ::recv(socket, into + done, count - done, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Writes the counter big-endian into bytes 4 to 11 and leaves the rest zero. Counter 258 gives
    // byte 10 = 1 and byte 11 = 2. A counter must not be used twice under one key.
    static crypto::Nonce nonce(std::uint64_t counter) {
        crypto::Nonce n{};
        for (int i = 0; i < 8; ++i) n[11 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
        return n;
    }

    PeerLink& link;
    int socket;
    crypto::Key32 sendKey{};
    crypto::Key32 receiveKey{};
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    Fault fault = Fault::none;
    int faultAt = -1;
    int index = 0;
    // The sealed bytes last sent, after any tampering, kept for the replay fault.
    Bytes lastFrame;
    Bytes frame;
};

DeviceTestServer::DeviceTestServer(fs::path storageRoot, crypto::PrivateKey deviceKey)
    : deviceKey(deviceKey), storage(std::move(storageRoot)) {
    // Started in the body, when the listener, lock and storage that run() uses are already built.
    thread = std::thread([this] { run(); });
}

DeviceTestServer::~DeviceTestServer() {
    // Joins the thread first; destroying a std::thread that is still joinable would terminate the
    // program.
    stop();
}

// Sets the flag and interrupts the session in progress under the lock, then joins without it,
// because the server thread needs the lock to finish. A second call finds nothing to join.
void DeviceTestServer::stop() {
    {
        std::lock_guard guard(lock);
        stopping = true;
        if (active) active->interrupt();
    }
    if (thread.joinable()) thread.join();
}

// An empty secret makes the handshake refuse pairing.
void DeviceTestServer::setPairingSecret(Bytes secret) {
    std::lock_guard guard(lock);
    settings.pairingSecret = std::move(secret);
}

// One computer is known at a time: this replaces the earlier one, and so does a successful
// pairing.
void DeviceTestServer::knowComputer(const crypto::Key32& computerPublic) {
    std::lock_guard guard(lock);
    settings.computer = computerPublic;
}

void DeviceTestServer::setRefusal(std::uint8_t status) {
    std::lock_guard guard(lock);
    settings.refusal = status;
}

void DeviceTestServer::setWelcomeKey(std::optional<std::string> keyText) {
    std::lock_guard guard(lock);
    settings.welcomeKey = std::move(keyText);
}

void DeviceTestServer::setWelcomeExtras(Json extras) {
    std::lock_guard guard(lock);
    settings.welcomeExtras = std::move(extras);
}

// An error set here takes precedence over a reply set for the same op.
void DeviceTestServer::setOpError(const std::string& op, const std::string& errorCode) {
    std::lock_guard guard(lock);
    if (errorCode.empty())
        settings.opErrors.erase(op);
    else
        settings.opErrors[op] = errorCode;
}

void DeviceTestServer::setOpReply(const std::string& op, Json reply) {
    std::lock_guard guard(lock);
    settings.opReplies[op] = std::move(reply);
}

void DeviceTestServer::setExtraTreeItems(Json items) {
    std::lock_guard guard(lock);
    settings.extraTreeItems = std::move(items);
}

void DeviceTestServer::setCutAfter(std::int64_t bytes) {
    std::lock_guard guard(lock);
    settings.cutAfter = bytes;
}

// Counts down and stops at zero. With 100 bytes left, a move of 60 leaves 40 and returns false;
// another 60 takes the remaining 40 and returns true. Whole messages are counted, so more bytes
// than the limit may have moved by then.
bool DeviceTestServer::cutNow(std::int64_t bytes) {
    if (cutLeft < 0) return false;
    cutLeft -= std::min(bytes, cutLeft);
    return cutLeft == 0;
}

void DeviceTestServer::setFault(Fault fault, int atMessage) {
    std::lock_guard guard(lock);
    settings.fault = fault;
    settings.faultAt = atMessage;
}

// One change is held per op, so a second call for the same op replaces the first.
void DeviceTestServer::changeAfter(const std::string& op, std::function<void()> change) {
    std::lock_guard guard(lock);
    settings.changesAfter[op] = std::move(change);
}

void DeviceTestServer::changeDuringRead(std::function<void()> change) {
    std::lock_guard guard(lock);
    settings.changeDuringRead = std::move(change);
}

// The session in progress answers from its own copy of the storage and keeps the earlier figure.
void DeviceTestServer::setFreeSpace(std::optional<std::int64_t> bytes) {
    std::lock_guard guard(lock);
    storage.freeSpace = bytes;
}

void DeviceTestServer::setRecoverReady(std::int64_t seconds) {
    std::lock_guard guard(lock);
    storage.recoverReady = seconds;
}

// Returns copies. A connection still in its handshake is not listed; it appears once welcomed, or
// when it ends.
std::vector<DeviceTestServer::Session> DeviceTestServer::sessions() const {
    std::lock_guard guard(lock);
    auto all = done;
    if (current) all.push_back(*current);
    return all;
}

// Returns at once if enough sessions have already ended. Connections whose handshake failed count
// as well.
bool DeviceTestServer::waitForSessions(std::size_t count, int timeoutMs) const {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return done.size() >= count; });
}

namespace {

// The port at one end of a connected socket: its own, or its peer's.
int portOf(int socket, bool peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    auto* named = reinterpret_cast<sockaddr*>(&address);
    const int got = peer ? ::getpeername(socket, named, &length) : ::getsockname(socket, named, &length);
    // The port is stored in network byte order, so it is converted before use; -1 means that the
    // socket gave no address.
    return got == 0 ? ntohs(address.sin_port) : -1;
}

}  // namespace

// The marker is recognised by its own port number in the list of accepted ports. If it is third in
// that list, the result is 2. A failed connection or a wait that runs out gives the largest
// size_t.
std::size_t DeviceTestServer::connectionsSoFar() const {
    const int marker = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port()));
    const bool connected =
        marker >= 0 && ::connect(marker, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Read before the marker is closed, while the socket still has its address.
    const int markerPort = connected ? portOf(marker, false) : -1;
    if (marker >= 0) ::close(marker);
    std::unique_lock guard(lock);
    // Searched afresh on each use, because the list may grow during the wait and invalidate old
    // iterators.
    const auto found = [&] { return std::find(acceptedPorts.begin(), acceptedPorts.end(), markerPort); };
    if (markerPort < 0 ||
        !changed.wait_for(guard, std::chrono::seconds(10), [&] { return found() != acceptedPorts.end(); }))
        return static_cast<std::size_t>(-1);
    return static_cast<std::size_t>(found() - acceptedPorts.begin());
}

// A welcomed session comes here twice, first to be shown as current and then to be moved to the
// finished ones. A failed handshake comes only at its end. Both wake the waiting tests.
void DeviceTestServer::record(const Session& session, bool ended) {
    std::lock_guard guard(lock);
    if (ended) {
        // The caller's session holds no requests, since addRequest() put them into the current
        // one; they are moved over before that is reset.
        done.push_back(session);
        // The requests were gathered in place, one by one.
        if (current) done.back().requests = std::move(current->requests);
        current.reset();
    } else {
        current = session;
    }
    changed.notify_all();
}

void DeviceTestServer::addRequest(const Json& request) {
    std::lock_guard guard(lock);
    if (current) current->requests.push_back(request);
    changed.notify_all();
}

void DeviceTestServer::run() {
    while (true) {
        {
            std::lock_guard guard(lock);
            if (stopping) return;
        }
        // A negative result leads back to the stop check, so an idle server notices stop() between
        // accepts.
        int socket = listener.accept(50);
        if (socket < 0) continue;
        {
            std::lock_guard guard(lock);
            // Recorded before serving, so a connection counts as taken up while its session is
            // still running. A later connection waits until serve() returns.
            acceptedPorts.push_back(portOf(socket, true));
            changed.notify_all();
        }
        serve(socket);
    }
}

void DeviceTestServer::serve(int socket) {
    PeerLink link(socket);
    Settings now;
    DeviceStorage files("");
    {
        std::lock_guard guard(lock);
        // Checked under the same lock that publishes the link. A stop() before this point is seen
        // here, and one after it finds the link to interrupt.
        if (stopping) return;
        active = &link;
        // Copied before the one-time settings are cleared, so this session keeps them.
        now = settings;
        files = storage;
        settings.fault = Fault::none;   // a fault is used once
        settings.cutAfter = -1;         // and so is a cut
        settings.changesAfter.clear();  // and so are changes
        settings.changeDuringRead = nullptr;
    }
    Channel channel(link, socket);
    Session session;
    cutLeft = now.cutAfter;
    if (handshake(link, channel, now, files, session)) {
        record(session, false);
        channel.arm(now.fault, now.faultAt);
        // Ends on a failed receive, a message that is not a request, a payload that is not an
        // object, "bye", or a reply that could not be sent in full.
        while (auto message = channel.receive()) {
            if (message->kind != static_cast<std::uint8_t>(Kind::request)) break;
            auto request = parseJsonObject(textOf(message->payload));
            if (!request) break;
            // Recorded before it is answered, so tests also see "bye" and requests answered with
            // an error.
            addRequest(*request);
            const std::string op = jsonString(*request, "op", "");
            if (op == "bye") break;
            bool alive;
            // First match wins: a set error, a set reply, extra tree items, then real service. A
            // "read" or "write" with a set error or reply gets that single response and no
            // transfer.
            if (auto it = now.opErrors.find(op); it != now.opErrors.end())
                alive = channel.sendJson(Kind::response, errorReply(it->second));
            else if (auto reply = now.opReplies.find(op); reply != now.opReplies.end())
                alive = channel.sendJson(Kind::response, reply->second);
            else if (op == "tree" && !now.extraTreeItems.empty()) {
                Json tree = files.answer(op, *request);
                // A tree reply without items, such as an error, goes out as it is.
                if (tree.contains(wire::key::items))
                    for (const Json& item : now.extraTreeItems) tree[wire::key::items].push_back(item);
                alive = channel.sendJson(Kind::response, tree);
            } else if (op == "read")
                alive = serveRead(channel, files, *request, now.changeDuringRead);
            else if (op == "write")
                alive = serveWrite(channel, files, *request);
            else
                alive = channel.sendJson(Kind::response, files.answer(op, *request));
            if (!alive) break;
            // Extracting removes the change, so it runs for the first request of its op. No lock
            // is held here, so the change may call the server's setters.
            if (auto change = now.changesAfter.extract(op)) change.mapped()();
        }
    }
    {
        std::lock_guard guard(lock);
        // Cleared before the link is destroyed on return, so stop() cannot reach a dead link.
        // record() takes the lock itself and therefore comes after this block.
        active = nullptr;
    }
    record(session, true);
}

bool DeviceTestServer::handshake(PeerLink& link, Channel& channel, const Settings& now,
                                 const DeviceStorage& files, Session& session) {
    auto frame = link.receiveFrame(PeerLink::helloFrameLimit);
    // A wrong size or magic ends the connection without an answer; the fixed offsets below rely on
    // this size.
    if (!frame || frame->size() != PeerLink::helloFrameSize ||
        !std::equal(PeerLink::magic.begin(), PeerLink::magic.end(), frame->begin()))
        return false;
    // Answers with a hello that carries the status, and returns false so that callers can pass the
    // result on.
    const auto refuse = [&](std::uint8_t status) {
        link.sendFrame(PeerLink::helloFrame(PeerLink::protocolVersion, status, {}, {}));
        return false;
    };
    // Comes before the set refusal, so a wrong version gets status 2 whatever the test asked for.
    if ((*frame)[4] != PeerLink::protocolVersion) return refuse(2);
    if (now.refusal != 0) return refuse(now.refusal);
    const std::uint8_t mode = (*frame)[5];
    // Hello layout: magic from byte 0, version at 4, mode at 5, client id at 6 to 37, ephemeral
    // key from 38.
    const Bytes clientId(frame->begin() + 6, frame->begin() + 38);
    const Bytes clientEphemeral(frame->begin() + 38, frame->end());

    Bytes salt;
    // The salt ties the session to an earlier trust: the shared secret when pairing, or the
    // agreement of both long-term keys for a known computer, whose id must be the hash of its key.
    // Anything else is refused with status 3.
    if (mode == static_cast<std::uint8_t>(LinkMode::pairing) && !now.pairingSecret.empty()) {
        salt = now.pairingSecret;
    } else if (mode == static_cast<std::uint8_t>(LinkMode::known) && now.computer &&
               sameBytes(crypto::sha256(*now.computer), clientId)) {
        auto agreed = crypto::agree(deviceKey, *now.computer);
        if (!agreed) return refuse(3);
        salt.assign(agreed->begin(), agreed->end());
    } else {
        return refuse(3);
    }

    const crypto::Key32 own = publicKey();
    const auto deviceId = crypto::sha256(own);
    // A new key for each session, so the session keys differ even between the same two parties.
    const crypto::PrivateKey ephemeral = crypto::generatePrivateKey();
    const crypto::Key32 ephemeralPublic = crypto::publicKey(ephemeral);
    if (!link.sendFrame(PeerLink::helloFrame(PeerLink::protocolVersion, 0, deviceId, ephemeralPublic)))
        return false;
    auto shared = crypto::agree(ephemeral, clientEphemeral);
    if (!shared) return false;
    Bytes okm = PeerLink::deriveSession(*shared, salt, mode, clientEphemeral, ephemeralPublic, clientId,
                                        deviceId, 64);
    if (okm.size() != 64) return false;
    // The device sends with the second half of the 64 bytes and receives with the first; the
    // computer must use them the other way round.
    channel.setKeys(key32(okm, 32), key32(okm, 0));
    session.keyMaterial = okm;
    session.recoveryCode = PeerLink::recoveryCode(okm);

    // The first sealed message must be the computer's hello. That it opens shows that both sides
    // derived the same keys.
    auto hello = channel.receive();
    if (!hello || hello->kind != static_cast<std::uint8_t>(Kind::hello)) return false;
    auto object = parseJsonObject(textOf(hello->payload));
    if (!object) return false;
    Bytes key = base64Decode(jsonString(*object, "key", "")).value_or(Bytes{});
    // The key must hash to the id sent in the plain hello, and for a known computer be the stored
    // key. Text that is not base64 became an empty key and fails the size test. Known mode gets
    // this far only with a stored computer, so the dereference is valid.
    if (key.size() != 32 || !sameBytes(crypto::sha256(key), clientId) ||
        (mode == static_cast<std::uint8_t>(LinkMode::known) && !sameBytes(key, *now.computer)))
        return false;
    session.computerName = jsonString(*object, "name", "");
    session.computerKey = key;
    if (mode == static_cast<std::uint8_t>(LinkMode::pairing)) {
        // Like the phone, remember the computer that linked with the secret.
        std::lock_guard guard(lock);
        // Written to the shared settings, not to this session's copy, so the computer is known
        // from the next session on. The size test above guarantees that the 32 bytes fit.
        settings.computer.emplace();
        std::copy(key.begin(), key.end(), settings.computer->begin());
    }

    Json welcome = {{"key", now.welcomeKey.value_or(base64Encode(own))},
                    {"name", files.name},
                    {"model", files.model},
                    {"app", "1.0"},
                    {"port", 0}};
    // Extras overwrite standard keys of the same name.
    welcome.update(now.welcomeExtras);
    channel.arm(Fault::none, -1);
    if (!channel.sendJson(Kind::welcome, welcome)) return false;
    session.welcomed = true;
    return true;
}

// Replies with size and time, then sends the content as data messages and closes with an end
// message. An error is a single response.
bool DeviceTestServer::serveRead(Channel& channel, const DeviceStorage& files, const Json& request,
                                 std::function<void()>& change) {
    auto path = files.resolve(jsonString(request, "path", ""));
    if (!path) return channel.sendJson(Kind::response, errorReply(code::badPath));
    struct stat st {};
    // lstat does not follow links, so a symbolic link counts as not found; O_NOFOLLOW below also
    // refuses one put there in between.
    if (::lstat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return channel.sendJson(Kind::response, errorReply(code::notFound));
    int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return channel.sendJson(Kind::response, errorReply(code::failed, "open"));
    const std::int64_t size = st.st_size;
    // Keeps the offset within the file: for 100 bytes, 150 becomes 100, which sends no data and
    // just the end, and -5 becomes 0.
    std::int64_t start = std::min(size, jsonInt(request, "offset", 0));
    if (start < 1) start = 0;
    bool alive = channel.sendJson(Kind::response, {{"size", size}, {"m", DeviceStorage::mtimeMs(*path)}}) &&
                 lseek(fd, start, SEEK_SET) == start;
    Bytes block(PeerLink::chunkSize);
    while (alive) {
        ssize_t n = ::read(fd, block.data(), block.size());
        if (n <= 0) break;
        alive = channel.send(Kind::data, Bytes(block.begin(), block.begin() + n));
        if (alive && cutNow(n)) {
            channel.hangUp();
            alive = false;
        }
        // Emptied before it is called, so it runs once, after the first data message.
        if (alive && change) std::exchange(change, nullptr)();
    }
    ::close(fd);
    return alive && channel.send(Kind::end, {});
}

bool DeviceTestServer::serveWrite(Channel& channel, const DeviceStorage& files, const Json& request) {
    const std::int64_t size = jsonInt(request, "size", -1);
    const std::int64_t mtime = jsonInt(request, "m", 0);
    const std::string raw = jsonString(request, "path", "");
    auto path = files.resolve(raw);
    // A missing size reads as -1 and is refused here with the bad paths; "/" is the storage folder
    // itself.
    if (size < 0 || !path || raw == "/") return channel.sendJson(Kind::response, errorReply(code::badPath));
    std::error_code ec;
    const fs::path parent = path->parent_path();
    if (!fs::is_directory(parent, ec)) return channel.sendJson(Kind::response, errorReply(code::notFound));
    if (fs::is_directory(*path, ec)) return channel.sendJson(Kind::response, errorReply(code::exists));

    // The partial's name depends on path, size and time, so leftovers for the same path with
    // another size or time are removed, while a matching one stays for a resume.
    const std::string stem = LocalFiles::partialStem(raw);
    const fs::path part = parent / LocalFiles::partialName(raw, size, mtime);
    for (const auto& entry : fs::directory_iterator(parent, ec))
        if (entry.path().filename().string().starts_with(stem) && entry.path() != part)
            fs::remove(entry.path(), ec);
    struct stat st {};
    std::int64_t have = 0;
    // Resumes on request if the partial is a regular file no larger than the target; otherwise it
    // is removed and the transfer starts at 0.
    if (jsonBool(request, "resume") && ::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_size <= size)
        have = st.st_size;
    else
        fs::remove(part, ec);
    const std::int64_t free = files.free();
    // Keeps 100 MiB free. With 6,000,000 bytes still to come, fewer than 110,857,600 free bytes
    // are refused. A negative figure means unknown and skips the test.
    if (free >= 0 && free - 104'857'600 < size - have)
        return channel.sendJson(Kind::response, errorReply(code::noSpace));
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return channel.sendJson(Kind::response, errorReply(code::failed, "partial file"));
    // The offset in the reply tells the computer where to continue, so the file must be positioned
    // there before it goes out.
    if (ftruncate(fd, have) != 0 || lseek(fd, have, SEEK_SET) != have ||
        !channel.sendJson(Kind::response, {{"ready", true}, {"offset", have}})) {
        ::close(fd);
        return false;
    }
    std::int64_t total = have;
    bool good = true;
    while (true) {
        auto message = channel.receive();
        if (message && message->kind == static_cast<std::uint8_t>(Kind::data)) {
            const auto n = static_cast<std::int64_t>(message->payload.size());
            total += n;
            // Surplus data is counted but not written. The loop reads on to the end message, so
            // the error reply comes when the computer expects an answer.
            if (total > size) good = false;
            if (good) good = ::write(fd, message->payload.data(), message->payload.size()) == n;
            if (!cutNow(n)) continue;
            ::close(fd);
            channel.hangUp();
            return false;  // the partial file stays for a resume
        }
        ::close(fd);
        if (message && message->kind == static_cast<std::uint8_t>(Kind::end)) break;
        if (total > size) fs::remove(part, ec);
        return false;  // the partial file stays for a resume
    }
    if (!good || total != size) {
        fs::remove(part, ec);
        return channel.sendJson(Kind::response, errorReply(code::failed, "size"));
    }
    // The time is set before the rename, so the file appears under its final name complete and
    // dated. The rename stays within one folder and replaces an existing file in one step.
    LocalFiles::setTime(part.string(), mtime);
    if (::rename(part.c_str(), path->c_str()) != 0) {
        fs::remove(part, ec);
        return channel.sendJson(Kind::response, errorReply(code::failed, "rename"));
    }
    return channel.sendJson(
        Kind::response,
        {{"ok", true}, {"i", DeviceStorage::node(*path)}, {"m", DeviceStorage::mtimeMs(*path)}});
}

}  // namespace tw::test
