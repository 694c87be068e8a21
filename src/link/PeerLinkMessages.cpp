#include <algorithm>
#include <cstdlib>
#include <limits>

#include "link/PeerLink.h"

namespace tw {

crypto::Nonce PeerLink::nonce(std::uint64_t counter) {
    crypto::Nonce n{};
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return n;
}

void PeerLink::setKeys(const crypto::Key32& send, const crypto::Key32& receive) {
    sendKey = send;
    receiveKey = receive;
    sent = 0;
    received = 0;
}

bool PeerLink::sendMessage(Kind kind, std::span<const std::uint8_t> payload) {
    if (!sendKey) return false;
    // A nonce must never repeat under one key; the counter is never allowed to wrap.
    if (sent == std::numeric_limits<std::uint64_t>::max()) std::abort();
    plainBuffer.resize(1 + payload.size());
    plainBuffer[0] = static_cast<std::uint8_t>(kind);
    std::copy(payload.begin(), payload.end(), plainBuffer.begin() + 1);
    auto sealed = crypto::seal(*sendKey, nonce(sent), plainBuffer);
    releaseIfLarge(plainBuffer);
    if (!sealed) return false;
    ++sent;
    return sendFrame(*sealed);
}

std::optional<PeerLink::Message> PeerLink::receiveMessage(std::size_t limit) {
    if (!receiveKey) return std::nullopt;
    if (!receiveFrameInto(receiveBuffer, limit)) return std::nullopt;
    if (received == std::numeric_limits<std::uint64_t>::max()) std::abort();
    std::optional<Bytes> plain;
    if (receiveBuffer.size() > crypto::tagSize)
        plain = crypto::open(*receiveKey, nonce(received), receiveBuffer);
    releaseIfLarge(receiveBuffer);
    if (!plain || plain->empty()) {
        fail("cannot decrypt");
        return std::nullopt;
    }
    ++received;
    Message message;
    message.kind = (*plain)[0];
    plain->erase(plain->begin());
    message.payload = std::move(*plain);
    return message;
}

std::optional<Json> PeerLink::request(const Json& object) {
    auto text = dumpJson(object);
    if (!text) return std::nullopt;
    if (!sendMessage(Kind::request, bytesOf(*text))) return std::nullopt;
    return receiveResponse();
}

std::optional<Json> PeerLink::receiveResponse() {
    auto message = receiveMessage();
    if (!message) return std::nullopt;
    if (message->kind != static_cast<std::uint8_t>(Kind::response)) {
        fail("unexpected message");
        return std::nullopt;
    }
    const auto& p = message->payload;
    auto reply = parseJsonObject(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()));
    if (!reply) {
        fail("bad response");
        return std::nullopt;
    }
    return reply;
}

}  // namespace tw
