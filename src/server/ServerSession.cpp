/*
 * Runs one connection from greeting to close. A computer gets in either by a key the store already
 * knows or by a pairing that is agreed to here, and is then sent the welcome. After that its
 * requests are read one by one and passed to handle, until the peer says bye, a message fails to
 * arrive or parse, handle returns false or the server stops.
 */
#include <algorithm>
#include <array>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>

#include "link/ServerHandshake.h"
#include "platform/Base64.h"
#include "server/PeerServer.h"
#include "server/ServerFileOps.h"

namespace tw {
namespace {

using Kind = PeerLink::Kind;

// Operations that make a session count as a sync for the closing state text; tree and mkdir do
// not.
constexpr std::array<std::string_view, 4> fileOps = {wire::op::write, wire::op::read, wire::op::remove,
                                                     wire::op::move};

// True once the other end has closed its side: an orderly end of stream,
// a reset, or a hang-up. Data waiting to be read is not a hang-up.
bool peerHungUp(int socket) {
    // The zero timeout makes this a glance that never waits, so a prompt can call it again and
    // again.
    pollfd watched{.fd = socket, .events = POLLIN | POLLRDHUP, .revents = 0};
    if (::poll(&watched, 1, 0) <= 0) return false;
    if (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) return true;
    char byte = 0;
    // Peeking leaves the byte for the link to read. Zero means end of stream, 1 means data is
    // waiting, and -1, as when nothing has come yet, is not taken for a hang-up.
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

}  // namespace

void PeerServer::serve(int socket, const std::string& peerHost) {
    auto link = std::make_shared<PeerLink>(socket);
    // Listed before the check for stopping: the other way round, a stop falling between the two
    // would not find this link.
    sessions.addLink(link);
    if (!sessions.stopping())
        if (auto phone = admit(*link, socket, peerHost)) runSession(*link, *phone);
    // Refused connections come through here too. For them the next call is the first helloDone,
    // unless the greeting itself had succeeded.
    sessions.removeLink(*link);
    sessions.helloDone(socket);  // before the close: the number may be reused at once
    link->close();
}

std::optional<Phone> PeerServer::admit(PeerLink& link, int socket, const std::string& peerHost) {
    const auto key = store.computerKey();
    if (!key) return std::nullopt;
    std::optional<Phone> stored;  // the linked computer, in known mode
    // The lookup must use the same form of id that linkComputer stores. An entry that is not a
    // computer counts as unknown and yields no key.
    auto greeting = answerHello(link, *key, [&](std::span<const std::uint8_t> clientId) {
        stored = store.findPhone(hex(clientId));
        if (!stored || !stored->computer) stored.reset();
        return stored ? std::optional<Bytes>(stored->key) : std::nullopt;
    });
    if (!greeting) return std::nullopt;
    // Called before the pairing below, whose prompt may stay open for long.
    sessions.helloDone(socket);

    std::optional<Phone> phone = stored;
    if (greeting->mode == LinkMode::computerPairing) {
        phone = linkComputer(greeting->hello, greeting->code, peerHost, socket);
        if (!phone) return std::nullopt;
    } else if (int port = PeerLink::portOf(greeting->hello.object);
               port >= 1 && (phone->host != peerHost || phone->port != port)) {
        // The store and the session's copy change together. With port 5000 stored, a hello naming
        // 5001 rewrites the address, while a port below 1 leaves it as it was.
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
    const std::string name = jsonString(hello.object, wire::key::name, "Computer");
    // Stays false when no callback is set, so nothing is linked without an answer.
    bool allowed = false;
    if (callbacks.onLinkRequest)
        gate.pass([&] {
            // A computer whose user cancelled hangs up: its prompt here must close with no, or a yes
            // would store a link that only this side knows.
            auto stop = stopRequested();
            allowed = callbacks.onLinkRequest(LinkRequest{name, code},
                                              [stop, socket] { return stop() || peerHungUp(socket); });
        });
    // Asked once more after a yes, since the peer may have hung up or a stop begun after the
    // prompt last looked.
    if (!allowed || sessions.stopping() || peerHungUp(socket)) return std::nullopt;

    // Derived from the key alone, so a computer keeps its id under a new name or address.
    const std::string id = hex(crypto::sha256(hello.key));
    store.putPhone(Phone{.id = id,
                         .name = name,
                         .custom = "",
                         .model = jsonString(hello.object, wire::key::model, wire::computerModel),
                         .key = hello.key,
                         .host = peerHost,
                         .port = PeerLink::portOf(hello.object),
                         .computer = true,
                         .shared = {}});
    // Read back so that the session works with the record as the store holds it. If it is gone
    // already, no event is sent and admit turns the connection away.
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
    const auto key = store.computerKey();
    if (!key) return false;
    const Json welcome = {{wire::key::name, store.computerName()},
                          {wire::key::model, wire::computerModel},
                          {wire::key::app, appVersion()},
                          {wire::key::publicKey, base64Encode(crypto::publicKey(*key))},
                          {wire::key::port, port()}};
    auto text = dumpJson(welcome);
    return text && link.sendMessage(Kind::welcome, bytesOf(*text));
}

void PeerServer::runSession(PeerLink& link, Phone& phone) {
    // Paired with sessionEnded below: the loop is left by break only, and a return inside it would
    // skip that call.
    tracking.sessionBegan(phone.id);
    bool fileOp = false;
    SessionState session;
    // Answers wait until the requests already here are answered: a peer that
    // sends several at once gets their answers in one piece.
    PeerLink::Gathering together(link);
    while (!sessions.stopping()) {
        auto message = link.receiveMessage();
        if (!message || message->kind != static_cast<std::uint8_t>(Kind::request)) break;
        // The text parsed below is a view into this message, not a copy. Anything but a JSON
        // object ends the session without a reply.
        const Bytes& payload = message->payload;
        auto request =
            parseJsonObject(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
        if (!request) break;
        const std::string op = jsonString(*request, wire::key::op, "");
        if (op == wire::op::bye) break;
        // Noted before the request is handled, so a refused write counts as well.
        if (std::find(fileOps.begin(), fileOps.end(), op) != fileOps.end()) fileOp = true;
        if (!handle(link, phone, session, op, *request)) break;
    }
    const bool last = tracking.sessionEnded(phone.id);
    // A session that only asked for info, from a computer with no shared folders, leaves the state
    // text alone. The folder list tested is the current one, as handle updates it on a "pairs"
    // request.
    if (last && (fileOp || !phone.shared.empty()))
        callBack(callbacks.onPeerState, phone.id, "Synced at " + timeText(std::chrono::system_clock::now()));
}

}  // namespace tw
