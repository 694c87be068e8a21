/*
 * Seals and opens the typed messages of a session and builds the JSON requests and responses on
 * top of them. Each direction has its own cipher and a counter that serves as the nonce, so
 * messages must be opened in the order they were sealed. Until setKeys has run, sending and
 * receiving fail at once.
 */
#include <algorithm>
#include <cstdlib>
#include <limits>

#include "link/PeerLink.h"

namespace tw {

crypto::Nonce PeerLink::nonce(std::uint64_t counter) {
    crypto::Nonce n{};
    // Bytes 4 to 11 hold the counter, highest byte first, and the first four stay zero: 258 ends
    // in 01 02.
    for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
    return n;
}

void PeerLink::setKeys(const crypto::Key32& send, const crypto::Key32& receive) {
    sendCipher.emplace(send, crypto::Gcm::Direction::seal);
    receiveCipher.emplace(receive, crypto::Gcm::Direction::open);
    // Counting may restart only because the keys are new; a reset under an old key would repeat
    // nonces.
    sent = 0;
    received = 0;
}

bool PeerLink::sendMessage(Kind kind, std::span<const std::uint8_t> payload) {
    if (!sendCipher) return false;
    std::copy(payload.begin(), payload.end(),
              sendBlock.prepare(messageOverhead + payload.size()) + payloadOffset);
    const bool done = sealAndSend(kind, sendBlock);
    releaseIfLarge(sendBlock);
    return done;
}

bool PeerLink::sealAndSend(Kind kind, MessageBlock& frame) {
    if (!sendCipher) return false;
    // A nonce must never repeat under one key; the counter is never allowed to wrap.
    if (sent == std::numeric_limits<std::uint64_t>::max()) std::abort();
    const auto bytes = frame.bytes();
    // The kind byte is encrypted along with the payload; the length field before it stays outside.
    bytes[lengthSize] = static_cast<std::uint8_t>(kind);
    const auto plain = bytes.subspan(lengthSize, bytes.size() - lengthSize - crypto::tagSize);
    if (!sendCipher->seal(nonce(sent), plain, bytes.last<crypto::tagSize>())) return false;
    // Advanced before the frame goes out, so a failed send still uses up its nonce.
    ++sent;
    return sendFramed(frame);
}

std::optional<PeerLink::Opened> PeerLink::receiveOpened(MessageBlock& frame, std::size_t limit) {
    if (!receiveCipher) return std::nullopt;
    if (!receiveFrameInto(frame, limit)) return std::nullopt;
    if (received == std::numeric_limits<std::uint64_t>::max()) std::abort();
    const auto body = frame.bytes();
    // A body must hold the kind byte besides the tag, or the subspan below would underflow.
    if (body.size() <= crypto::tagSize ||
        !receiveCipher->open(nonce(received), body.first(body.size() - crypto::tagSize),
                             body.last<crypto::tagSize>())) {
        fail("cannot decrypt");
        return std::nullopt;
    }
    ++received;
    // The payload is a view into `frame` and lasts only until that block is reused or released.
    return Opened{body[0], body.subspan(1, body.size() - 1 - crypto::tagSize)};
}

std::optional<PeerLink::Message> PeerLink::receiveMessage(std::size_t limit) {
    auto opened = receiveOpened(receiveBlock, limit);
    if (!opened) return std::nullopt;
    // Copied out because the block it lies in is released next.
    Message message{opened->kind, Bytes(opened->payload.begin(), opened->payload.end())};
    releaseIfLarge(receiveBlock);
    return message;
}

bool PeerLink::sendRequest(const Json& object) {
    auto text = dumpJson(object);
    return text && sendMessage(Kind::request, byteSpan(*text));
}

std::optional<Json> PeerLink::request(const Json& object) {
    if (!sendRequest(object)) return std::nullopt;
    return receiveResponse();
}

bool PeerLink::request(const Json& object, const ResponseReader& read) {
    return sendRequest(object) && receiveResponse(read);
}

// Does not wait for the answer; the caller collects it later, in the order of posting.
bool PeerLink::post(const Json& object) {
    auto text = dumpJson(object);
    if (text) return sendMessage(Kind::request, byteSpan(*text));
    // Nothing went out, and the answers that follow would be taken for its.
    fail("bad request");
    return false;
}

std::optional<Json> PeerLink::response() {
    return receiveResponse();
}

std::optional<Json> PeerLink::receiveResponse() {
    std::optional<Json> reply;
    if (!receiveResponse([&](std::string_view text, const PassedBytes&) {
            return (reply = parseJsonObject(text)).has_value();
        }))
        return std::nullopt;
    return reply;
}

bool PeerLink::receiveResponse(const ResponseReader& read) {
    auto message = receiveOpened(receiveBlock, messageFrameLimit);
    if (!message) return false;
    if (message->kind != static_cast<std::uint8_t>(Kind::response)) {
        fail("unexpected message");
        return false;
    }
    const auto& p = message->payload;
    const std::size_t start = static_cast<std::size_t>(p.data() - receiveBlock.data());
    // The reader counts `passed` from the start of the text, while the block counts from its own
    // start, hence the added offset. The text lies in receiveBlock, so the reader must not keep it
    // after returning.
    const bool readable = read(std::string_view(reinterpret_cast<const char*>(p.data()), p.size()),
                               [&](std::size_t passed) { receiveBlock.discardBefore(start + passed); });
    releaseIfLarge(receiveBlock);
    if (!readable) fail("bad response");
    return readable;
}

}  // namespace tw
