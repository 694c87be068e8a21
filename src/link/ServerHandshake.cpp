/*
 * Runs the server's side of a new connection's greeting, from the client's first frame to a link
 * with session keys. The two hello frames travel before keySession; the client's hello message is
 * read after it. A client in known mode is tied to its stored key twice, through the salt and
 * through the key it presents at the end. Failures return nullopt and leave closing to the caller.
 */
#include "link/ServerHandshake.h"

namespace tw {
namespace {

using Kind = PeerLink::Kind;

// A hello is a small object; a peer nobody vouched for yet gets no more room than this.
constexpr std::size_t helloMessageLimit = 65'536;

void refuse(PeerLink& link, LinkStatus status) {
    // The send result is ignored, since the caller gives the connection up either way.
    link.sendFrame(
        PeerLink::helloFrame(PeerLink::protocolVersion, static_cast<std::uint8_t>(rawValue(status)), {}, {}));
}

}  // namespace

std::optional<ClientGreeting> answerHello(PeerLink& link, const crypto::PrivateKey& computer,
                                          const KnownKey& knownKey) {
    auto body = link.receiveFrame(PeerLink::helloFrameLimit);
    auto frame = body ? PeerLink::readHelloFrame(*body) : std::nullopt;
    if (!frame) return std::nullopt;
    if (frame->version != PeerLink::protocolVersion) {
        refuse(link, LinkStatus::version);
        return std::nullopt;
    }
    const auto mode = frame->mode();
    // A view into `frame`, which must stay alive and unchanged until the end.
    const std::span<const std::uint8_t> clientId(frame->id);

    Bytes salt;
    // Set in known mode only; the last check relies on that.
    std::optional<Bytes> storedKey;
    if (mode == LinkMode::computerPairing) {
        salt = bytesOf(PeerLink::pairSalt);
    } else if (mode == LinkMode::known) {
        storedKey = knownKey(clientId);
        // A stored key that cannot be used for the agreement is answered like an unknown client.
        auto agreed = storedKey ? crypto::agree(computer, *storedKey) : std::nullopt;
        if (!agreed) {
            refuse(link, LinkStatus::unknown);
            return std::nullopt;
        }
        salt.assign(agreed->begin(), agreed->end());
    } else {
        // A frame without a valid mode ends here too, so `*mode` below has a value.
        refuse(link, LinkStatus::unknown);
        return std::nullopt;
    }

    const auto serverId = crypto::sha256(crypto::publicKey(computer));
    const crypto::PrivateKey ephemeral = crypto::generatePrivateKey();
    const crypto::Key32 ephemeralPublic = crypto::publicKey(ephemeral);
    // The client needs this ephemeral key to derive the same session keys, so it goes out before
    // keySession.
    if (!link.sendFrame(PeerLink::helloFrame(PeerLink::protocolVersion, 0, serverId, ephemeralPublic)))
        return std::nullopt;
    const bool pairing = mode == LinkMode::computerPairing;
    // Pairing asks for 68 bytes, four more than known mode.
    auto okm = link.keySession(ephemeral,
                               {salt, static_cast<std::uint8_t>(*mode), frame->ephemeral, ephemeralPublic,
                                clientId, serverId, pairing ? 68u : 64u},
                               false);
    if (!okm) return std::nullopt;

    if (pairing) link.setTimeout(PeerLink::pairAnswerTimeoutSeconds);
    auto message = link.receiveMessage(helloMessageLimit);
    if (!message || message->kind != static_cast<std::uint8_t>(Kind::hello)) return std::nullopt;
    auto hello = PeerLink::presented(message->payload, clientId);
    if (!hello || (storedKey && hello->key != *storedKey)) return std::nullopt;
    return ClientGreeting{*mode, std::move(*hello), pairing ? PeerLink::pairCode(*okm) : std::string()};
}

}  // namespace tw
