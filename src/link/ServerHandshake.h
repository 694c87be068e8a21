#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "link/LinkTypes.h"
#include "link/PeerLink.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"

namespace tw {

// What the server's half of the hello exchange established with a client.
struct ClientGreeting {
    LinkMode mode = LinkMode::known;
    PeerLink::Presented hello;  // the client's hello message and the long-term key it presented
    std::string code;           // the code both screens show, in computer pairing only
};

// The long-term key stored for a client id; nullopt for a client not linked here.
using KnownKey = std::function<std::optional<Bytes>(std::span<const std::uint8_t> clientId)>;

// The server's half of the hello exchange (the client's is PeerLink::handshake
// and PeerLink::pairStart): reads the client's hello frame, refuses another
// protocol version, a mode other than known and computer pairing, and in known
// mode a client `knownKey` does not know; answers with this computer's id and
// a fresh ephemeral key, keys the link and reads the client's hello message,
// which must present the key its frame named (in known mode the stored key).
// In computer pairing the hello message may take PeerLink::pairAnswerTimeoutSeconds,
// the time the client's user has to compare the codes; the caller sets the
// timeout it wants afterwards. nullopt when the connection is to close.
std::optional<ClientGreeting> answerHello(PeerLink& link, const crypto::PrivateKey& computer,
                                          const KnownKey& knownKey);

}  // namespace tw
