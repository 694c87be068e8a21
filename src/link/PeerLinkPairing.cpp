/*
 * Pairs with another computer in two calls, leaving room between them for the code to be compared.
 * pairStart swaps hello frames, sets the session keys and returns the code; pairFinish sends the
 * encrypted hello and waits for the welcome. It needs a successful pairStart on the same object,
 * whose keys and peerId it uses.
 */
#include "link/PeerLink.h"

namespace tw {

std::pair<LinkStatus, std::string> PeerLink::pairStart(const crypto::PrivateKey& computer) {
    const auto clientId = crypto::sha256(crypto::publicKey(computer));
    pairEphemeral = crypto::generatePrivateKey();
    const crypto::Key32 ephemeralPublic = crypto::publicKey(*pairEphemeral);

    HelloFrame reply;
    LinkStatus status = exchangeHelloFrames(clientId, LinkMode::computerPairing, ephemeralPublic, reply);
    if (status != LinkStatus::ok) return {status, {}};
    // The other computer is not known yet: its id is only checked against its welcome.
    peerId.assign(reply.id.begin(), reply.id.end());

    // Of the 68 bytes, 64 are the two keys and the last four feed pairCode.
    auto okm = keySession(*pairEphemeral,
                          {bytesOf(pairSalt), static_cast<std::uint8_t>(LinkMode::computerPairing),
                           ephemeralPublic, reply.ephemeral, clientId, peerId, 68},
                          true);
    if (!okm) return {LinkStatus::failed, {}};
    return {LinkStatus::ok, pairCode(*okm)};
}

LinkStatus PeerLink::pairFinish(const crypto::PrivateKey& computer, const std::string& computerName,
                                PhoneHello& hello) {
    if (!sendHello(crypto::publicKey(computer), computerName)) return LinkStatus::failed;
    // Waiting for the answer has its own timeout; the usual one returns only once a welcome has
    // arrived.
    setTimeout(pairAnswerTimeoutSeconds);
    auto message = receiveMessage();
    if (!message || message->kind != static_cast<std::uint8_t>(Kind::welcome)) {
        fail("declined");
        return LinkStatus::failed;
    }
    setTimeout(socketTimeoutSeconds);
    auto welcome = presented(message->payload, peerId);
    if (!welcome) {
        fail("key mismatch");
        return LinkStatus::failed;
    }
    takeWelcome(*welcome, "Computer", hello);
    return LinkStatus::ok;
}

}  // namespace tw
