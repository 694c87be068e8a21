#include <algorithm>
#include <array>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>

#include "platform/Base64.h"
#include "server/PeerServer.h"
#include "sync/MonotonicClock.h"

namespace tw {
namespace {

using Kind = PeerLink::Kind;

// A hello is a small object; a peer nobody vouched for yet gets no more room than this.
constexpr std::size_t helloMessageLimit = 65'536;
constexpr std::array<std::string_view, 4> fileOps = {"write", "read", "delete", "move"};

constexpr std::uint8_t modeByte(LinkMode mode) {
    return static_cast<std::uint8_t>(mode);
}

// What the plain hello exchange established on one connection.
struct Greeting {
    std::uint8_t mode = 0;
    Bytes clientId;
    std::optional<Phone> stored;  // the stored computer, in known-device mode
    std::string code;             // the pairing code, in pairing mode
};

void refuse(PeerLink& link, LinkStatus status) {
    link.sendFrame(
        PeerLink::helloFrame(PeerLink::protocolVersion, static_cast<std::uint8_t>(rawValue(status)), {}, {}));
}

// Reads the client's hello frame, refuses it or answers it, and keys the link.
std::optional<Greeting> greet(PeerLink& link, Store& store) {
    auto frame = link.receiveFrame(PeerLink::helloFrameLimit);
    if (!frame || frame->size() != PeerLink::helloFrameSize ||
        !std::equal(PeerLink::magic.begin(), PeerLink::magic.end(), frame->begin()))
        return std::nullopt;
    if ((*frame)[4] != PeerLink::protocolVersion) {
        refuse(link, LinkStatus::version);
        return std::nullopt;
    }
    Greeting greeting;
    greeting.mode = (*frame)[5];
    greeting.clientId.assign(frame->begin() + 6, frame->begin() + 38);
    const std::span<const std::uint8_t> clientEphemeral(frame->data() + 38, 32);
    const crypto::PrivateKey computer = store.computerKey();
    const auto serverId = crypto::sha256(crypto::publicKey(computer));

    Bytes salt;
    if (greeting.mode == modeByte(LinkMode::computerPairing)) {
        salt = bytesOf(PeerLink::pairSalt);
    } else if (greeting.mode == modeByte(LinkMode::known)) {
        auto stored = store.findPhone(hex(greeting.clientId));
        auto agreed = stored && stored->computer ? crypto::agree(computer, stored->key) : std::nullopt;
        if (!agreed) {
            refuse(link, LinkStatus::unknown);
            return std::nullopt;
        }
        salt.assign(agreed->begin(), agreed->end());
        greeting.stored = std::move(stored);
    } else {
        refuse(link, LinkStatus::unknown);
        return std::nullopt;
    }

    const crypto::PrivateKey ephemeral = crypto::generatePrivateKey();
    const crypto::Key32 ephemeralPublic = crypto::publicKey(ephemeral);
    if (!link.sendFrame(PeerLink::helloFrame(PeerLink::protocolVersion, 0, serverId, ephemeralPublic)))
        return std::nullopt;
    const bool pairing = greeting.mode == modeByte(LinkMode::computerPairing);
    auto okm = link.keySession(ephemeral,
                               {salt, greeting.mode, clientEphemeral, ephemeralPublic, greeting.clientId,
                                serverId, pairing ? 68u : 64u},
                               false);
    if (!okm) return std::nullopt;
    if (pairing) greeting.code = PeerLink::pairCode(*okm);
    return greeting;
}

// The client's hello message, when it presents the key its hello frame named
// (and, for a stored computer, the stored key).
std::optional<PeerLink::Presented> receiveHello(PeerLink& link, const Greeting& greeting) {
    auto message = link.receiveMessage(helloMessageLimit);
    if (!message || message->kind != static_cast<std::uint8_t>(Kind::hello)) return std::nullopt;
    auto hello = PeerLink::presented(message->payload, greeting.clientId);
    if (!hello || (greeting.stored && hello->key != greeting.stored->key)) return std::nullopt;
    return hello;
}

// True once the other end has closed its side: an orderly end of stream,
// a reset, or a hang-up. Data waiting to be read is not a hang-up.
bool peerHungUp(int socket) {
    pollfd watched{.fd = socket, .events = POLLIN | POLLRDHUP, .revents = 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

void PeerServer::serve(int socket, const std::string& peerHost) {
    auto link = std::make_shared<PeerLink>(socket);
    addLink(link);
    if (!stopping())
        if (auto phone = admit(*link, socket, peerHost)) runSession(*link, *phone);
    removeLink(*link);
    helloDone(socket);  // before the close: the number may be reused at once
    link->close();
}

std::optional<Phone> PeerServer::admit(PeerLink& link, int socket, const std::string& peerHost) {
    auto greeting = greet(link, store);
    if (!greeting) return std::nullopt;
    const bool pairing = greeting->mode == modeByte(LinkMode::computerPairing);
    if (pairing) link.setTimeout(PeerLink::pairAnswerTimeoutSeconds);
    auto hello = receiveHello(link, *greeting);
    if (!hello) return std::nullopt;
    helloDone(socket);

    std::optional<Phone> phone = greeting->stored;
    if (pairing) {
        phone = linkComputer(*hello, greeting->code, peerHost, socket);
        if (!phone) return std::nullopt;
    } else if (int port = PeerLink::portOf(hello->object);
               port >= 1 && (phone->host != peerHost || phone->port != port)) {
        store.setPhoneAddress(phone->id, peerHost, port);
        phone->host = peerHost;
        phone->port = port;
    }
    link.setTimeout(PeerLink::socketTimeoutSeconds);
    if (!sendWelcome(link)) return std::nullopt;
    return phone;
}

std::optional<Phone> PeerServer::linkComputer(const PeerLink::Presented& hello, const std::string& code,
                                              const std::string& peerHost, int socket) {
    const std::string name = jsonString(hello.object, "name", "Computer");
    bool allowed = false;
    if (callbacks.onLinkRequest)
        gate.pass([&] {
            // A computer whose user cancelled hangs up: its prompt here must close with no, or a yes
            // would store a link that only this side knows.
            auto stop = stopRequested();
            allowed = callbacks.onLinkRequest(LinkRequest{name, code},
                                              [stop, socket] { return stop() || peerHungUp(socket); });
        });
    if (!allowed || stopping() || peerHungUp(socket)) return std::nullopt;

    const std::string id = hex(crypto::sha256(hello.key));
    store.putPhone(Phone{.id = id,
                         .name = name,
                         .custom = "",
                         .model = jsonString(hello.object, "model", "Mac"),
                         .key = hello.key,
                         .host = peerHost,
                         .port = PeerLink::portOf(hello.object),
                         .computer = true,
                         .shared = {}});
    auto phone = store.findPhone(id);
    callBack(callbacks.onDevicesChanged);
    if (phone) {
        SyncEvent event;
        event.phoneId = phone->id;
        event.text = "Linked with " + name + ". Folder pairs can be added on either computer.";
        callBack(callbacks.onEvent, event);
    }
    return phone;
}

bool PeerServer::sendWelcome(PeerLink& link) {
    const Json welcome = {{"name", store.computerName()},
                          {"model", "Mac"},
                          {"app", appVersion()},
                          {"key", base64Encode(crypto::publicKey(store.computerKey()))},
                          {"port", port()}};
    auto text = dumpJson(welcome);
    return text && link.sendMessage(Kind::welcome, bytesOf(*text));
}

void PeerServer::runSession(PeerLink& link, Phone& phone) {
    {
        std::lock_guard hold(lock);
        ++activeSessions[phone.id];
    }
    bool fileOp = false;
    while (!stopping()) {
        auto message = link.receiveMessage();
        if (!message || message->kind != static_cast<std::uint8_t>(Kind::request)) break;
        const Bytes& payload = message->payload;
        auto request =
            parseJsonObject(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!request) break;
        const std::string op = jsonString(*request, "op", "");
        if (op == "bye") break;
        if (std::find(fileOps.begin(), fileOps.end(), op) != fileOps.end()) fileOp = true;
        if (!handle(link, phone, op, *request)) break;
    }
    bool last = false;  // a computer may sync over more than one session at once
    {
        std::lock_guard hold(lock);
        last = --activeSessions.try_emplace(phone.id, 1).first->second <= 0;
        lastSession[phone.id] = monotonicMs();
    }
    if (last && (fileOp || !phone.shared.empty()))
        callBack(callbacks.onPeerState, phone.id, "Synced at " + timeText(std::chrono::system_clock::now()));
}

}  // namespace tw
