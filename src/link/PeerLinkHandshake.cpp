/*
 * Turns an open connection into an encrypted session and learns who is at the other end. Hello
 * frames in plain form swap ids and ephemeral public keys, the ephemerals are agreed into a shared
 * secret, and HKDF stretches that into one key per direction. The long-term public keys travel
 * afterwards, inside the encrypted hello and welcome, and are checked against the ids from the
 * plain frames. handshake() runs the sequence in one call. The order is fixed: sendHello can send
 * nothing until keySession has set the keys.
 */
#include <algorithm>
#include <cstdio>
#include <limits>

#include "link/PeerLink.h"
#include "link/WireNames.h"
#include "platform/Base64.h"

namespace tw {
namespace {

std::span<const std::uint8_t> bytesOfView(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool equalBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Keeps the last six decimal digits and pads both halves with zeros: 1234567 gives "234 567" and
// 42 gives "000 042". Seven characters and the terminator fill the buffer exactly.
std::string sixDigits(std::uint32_t n) {
    n %= 1'000'000;
    char text[8];
    std::snprintf(text, sizeof text, "%03u %03u", n / 1000, n % 1000);
    return text;
}

// Needs at least four bytes. The bytes 00 01 02 03 give 66051 on every machine, whatever its own
// byte order.
std::uint32_t bigEndian32(std::span<const std::uint8_t> b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}

// The caller guarantees that okm reaches a whole key past offset; keySession checks for 64 bytes
// before it asks for offsets 0 and 32.
crypto::Key32 keyAt(const Bytes& okm, std::size_t offset) {
    crypto::Key32 key{};
    std::copy_n(okm.begin() + static_cast<std::ptrdiff_t>(offset), key.size(), key.begin());
    return key;
}

}  // namespace

// exchangeHelloFrames dereferences the result for status bytes 1 to 4, so those cases must stay
// mapped. The negative values cannot come from that byte, which is unsigned.
std::optional<LinkStatus> linkStatusFromRaw(int raw) {
    switch (raw) {
        case 0:
            return LinkStatus::ok;
        case 1:
            return LinkStatus::busy;
        case 2:
            return LinkStatus::version;
        case 3:
            return LinkStatus::unknown;
        case 4:
            return LinkStatus::notReady;
        case -1:
            return LinkStatus::failed;
        case -2:
            return LinkStatus::other;
        case -3:
            return LinkStatus::notFound;
        default:
            return std::nullopt;
    }
}

Bytes PeerLink::helloFrame(std::uint8_t version, std::uint8_t modeOrStatus, std::span<const std::uint8_t> id,
                           std::span<const std::uint8_t> ephemeral) {
    Bytes frame(magic.begin(), magic.end());
    frame.push_back(version);
    frame.push_back(modeOrStatus);
    frame.insert(frame.end(), id.begin(), id.end());
    frame.insert(frame.end(), ephemeral.begin(), ephemeral.end());
    // Fills a short frame up with zeros but would also cut a long one, so the parts together must
    // not exceed helloFrameSize.
    frame.resize(helloFrameSize, 0);
    return frame;
}

// Checks size and magic only; the version is handed on without being judged.
std::optional<PeerLink::HelloFrame> PeerLink::readHelloFrame(std::span<const std::uint8_t> body) {
    constexpr std::size_t modeAt = magic.size() + 1;
    constexpr std::size_t idAt = modeAt + 1;
    constexpr std::size_t ephemeralAt = idAt + HelloFrame{}.id.size();
    // Ties the offsets to the frame size, so resizing a field without adjusting the total stops
    // the build instead of shifting what is read.
    static_assert(ephemeralAt + HelloFrame{}.ephemeral.size() == helloFrameSize);
    // The exact size test comes first and keeps the comparison and the copies below within the
    // body.
    if (body.size() != helloFrameSize || !std::equal(magic.begin(), magic.end(), body.begin()))
        return std::nullopt;
    HelloFrame frame;
    frame.version = body[magic.size()];
    frame.modeOrStatus = body[modeAt];
    std::copy_n(body.begin() + idAt, frame.id.size(), frame.id.begin());
    std::copy_n(body.begin() + ephemeralAt, frame.ephemeral.size(), frame.ephemeral.begin());
    return frame;
}

// Makes sense only for a frame that opens a connection; in a reply the same byte holds a status.
std::optional<LinkMode> PeerLink::HelloFrame::mode() const {
    switch (modeOrStatus) {
        case static_cast<std::uint8_t>(LinkMode::pairing):
            return LinkMode::pairing;
        case static_cast<std::uint8_t>(LinkMode::known):
            return LinkMode::known;
        case static_cast<std::uint8_t>(LinkMode::computerPairing):
            return LinkMode::computerPairing;
        default:
            return std::nullopt;
    }
}

// The info string binds the keys to the mode, both ephemerals and both ids. The parts go in by
// role, client before server, not as own and peer, because both ends must build identical bytes to
// reach the same keys. An empty result means that HKDF failed.
Bytes PeerLink::deriveSession(std::span<const std::uint8_t> shared, std::span<const std::uint8_t> salt,
                              std::uint8_t mode, std::span<const std::uint8_t> clientEphemeral,
                              std::span<const std::uint8_t> serverEphemeral,
                              std::span<const std::uint8_t> clientId, std::span<const std::uint8_t> serverId,
                              std::size_t length) {
    Bytes info(keyInfo.begin(), keyInfo.end());
    info.push_back(mode);
    for (auto part : {clientEphemeral, serverEphemeral, clientId, serverId})
        info.insert(info.end(), part.begin(), part.end());
    auto okm = crypto::hkdfSha256(shared, salt, info, length);
    return okm ? *okm : Bytes{};
}

std::string PeerLink::recoveryCode(std::span<const std::uint8_t> okm) {
    // These 64 bytes are the two session keys. They are hashed together with a label, so the
    // digits shown come from the digest and not from key bytes.
    if (okm.size() < 64) return "";
    Bytes input(okm.begin(), okm.begin() + 64);
    input.insert(input.end(), recoveryLabel.begin(), recoveryLabel.end());
    return sixDigits(bigEndian32(crypto::sha256(input)));
}

// Reads bytes 64 to 67, just past the two keys, so the session must be derived with a length of
// 68; one of 64 gives an empty code. The bytes 00 0F 42 41 are 1000001 and show as "000 001".
std::string PeerLink::pairCode(std::span<const std::uint8_t> okm) {
    if (okm.size() < 68) return "";
    return sixDigits(bigEndian32(okm.subspan(64, 4)));
}

// Fills `reply` only when it returns ok.
LinkStatus PeerLink::exchangeHelloFrames(std::span<const std::uint8_t> clientId, LinkMode mode,
                                         std::span<const std::uint8_t> ephemeralPublic, HelloFrame& reply) {
    if (!sendFrame(helloFrame(protocolVersion, static_cast<std::uint8_t>(mode), clientId, ephemeralPublic)))
        return LinkStatus::failed;
    auto body = receiveFrame(helloFrameLimit);
    if (!body) return LinkStatus::failed;
    auto frame = readHelloFrame(*body);
    if (!frame) {
        fail("not Twinshelf");
        return LinkStatus::failed;
    }
    // In a reply this byte is the peer's verdict, and nonzero is a refusal. Values 1 to 4 have a
    // status of their own; a 9, say, becomes failed, which also keeps the dereference away from an
    // empty optional.
    if (std::uint8_t status = frame->modeOrStatus; status != 0) {
        close();
        return status <= 4 ? *linkStatusFromRaw(status) : LinkStatus::failed;
    }
    reply = *frame;
    return LinkStatus::ok;
}

std::optional<Bytes> PeerLink::keySession(const crypto::PrivateKey& ephemeral, const SessionInputs& inputs,
                                          bool asClient) {
    auto shared = crypto::agree(ephemeral, asClient ? inputs.serverEphemeral : inputs.clientEphemeral);
    Bytes okm;
    if (shared)
        okm = deriveSession(*shared, inputs.salt, inputs.mode, inputs.clientEphemeral, inputs.serverEphemeral,
                            inputs.clientId, inputs.serverId, inputs.length);
    // One test catches three cases: a failed agreement and a failed derivation both leave okm
    // empty, and a length under 64 cannot hold two keys. The second half matters for a length of
    // 0, which an empty okm would match.
    if (okm.size() != inputs.length || inputs.length < 64) {
        fail("key agreement failed");
        return std::nullopt;
    }
    // The first key covers client to server, the second server to client. setKeys takes the
    // sending key first, so the server side swaps them.
    const crypto::Key32 first = keyAt(okm, 0), second = keyAt(okm, 32);
    if (asClient)
        setKeys(first, second);
    else
        setKeys(second, first);
    return okm;
}

bool PeerLink::sendHello(const crypto::Key32& own, const std::string& computerName) {
    Json helloMessage = {{wire::key::name, computerName},
                         {wire::key::publicKey, base64Encode(own)},
                         {wire::key::model, wire::computerModel},
                         {wire::key::port, ownPort.load()}};
    auto text = dumpJson(helloMessage);
    return text && sendMessage(Kind::hello, bytesOfView(*text));
}

// The key presented under encryption must hash to the id from the plain hello frame. A key that
// does not decode becomes empty and fails the length test.
std::optional<PeerLink::Presented> PeerLink::presented(std::span<const std::uint8_t> payload,
                                                       std::span<const std::uint8_t> id) {
    auto object =
        parseJsonObject(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    if (!object) return std::nullopt;
    Bytes key = base64Decode(jsonString(*object, wire::key::publicKey, "")).value_or(Bytes{});
    if (key.size() != 32 || !equalBytes(crypto::sha256(key), id)) return std::nullopt;
    return Presented{std::move(*object), std::move(key)};
}

// Leaves the recovery fields alone; handshake sets those itself.
void PeerLink::takeWelcome(const Presented& welcome, std::string_view defaultName, PhoneHello& hello) {
    hello.key = welcome.key;
    hello.name = jsonString(welcome.object, wire::key::name, defaultName);
    hello.model = jsonString(welcome.object, wire::key::model, "");
    hello.app = jsonString(welcome.object, wire::key::app, "");
    hello.port = portOf(welcome.object);
}

int PeerLink::portOf(const Json& object) {
    const std::int64_t port = jsonInt(object, wire::key::port, 0);
    // Checked before narrowing: 5000000000 becomes 0, as a missing port does, where a plain cast
    // would typically give 705032704.
    const bool fits = port >= std::numeric_limits<int>::min() && port <= std::numeric_limits<int>::max();
    return fits ? static_cast<int>(port) : 0;
}

LinkStatus PeerLink::handshake(const crypto::PrivateKey& computer, const std::string& computerName,
                               LinkMode mode, std::span<const std::uint8_t> secret,
                               std::span<const std::uint8_t> phoneKey, PhoneHello& hello) {
    const crypto::Key32 own = crypto::publicKey(computer);
    const auto clientId = crypto::sha256(own);
    const crypto::PrivateKey ephemeral = crypto::generatePrivateKey();
    const crypto::Key32 ephemeralPublic = crypto::publicKey(ephemeral);

    HelloFrame reply;
    if (LinkStatus status = exchangeHelloFrames(clientId, mode, ephemeralPublic, reply);
        status != LinkStatus::ok)
        return status;
    const std::span<const std::uint8_t> serverId(reply.id);
    const std::span<const std::uint8_t> serverEphemeral(reply.ephemeral);

    // The salt is what the mode expects the peer to share: an agreement of the long-term keys for
    // a known phone, the secret when pairing, a constant otherwise. A peer with another salt
    // derives other keys, and its welcome does not decrypt.
    Bytes salt;
    if (mode == LinkMode::known) {
        // Tested before any keys are derived, so a different phone is reported as other and not as
        // a failed decryption.
        if (!equalBytes(crypto::sha256(phoneKey), serverId)) {
            fail("another iPhone");
            return LinkStatus::other;
        }
        auto agreed = crypto::agree(computer, phoneKey);
        if (!agreed) {
            fail("key agreement failed");
            return LinkStatus::failed;
        }
        salt.assign(agreed->begin(), agreed->end());
    } else if (mode == LinkMode::pairing) {
        salt.assign(secret.begin(), secret.end());
    } else {
        salt.assign(pairSalt.begin(), pairSalt.end());
    }

    auto okm = keySession(
        ephemeral,
        {salt, static_cast<std::uint8_t>(mode), ephemeralPublic, serverEphemeral, clientId, serverId, 64},
        true);
    if (!okm) return LinkStatus::failed;
    const std::string code = recoveryCode(*okm);

    if (!sendHello(own, computerName)) return LinkStatus::failed;
    auto message = receiveMessage();
    if (!message || message->kind != static_cast<std::uint8_t>(Kind::welcome)) {
        fail("no welcome");
        return LinkStatus::failed;
    }
    auto welcome = presented(message->payload, serverId);
    if (!welcome || (mode == LinkMode::known && !equalBytes(welcome->key, phoneKey))) {
        fail("phone key mismatch");
        return LinkStatus::failed;
    }

    // Nothing is written to `hello` before this point, so a failed handshake leaves the caller's
    // copy as it was.
    takeWelcome(*welcome, "iPhone", hello);
    hello.recovery = jsonBool(welcome->object, wire::key::recovery);
    hello.recoveryCode = code;
    hello.recoveryFolder =
        jsonString(welcome->object, wire::key::recoveryTarget, "") == wire::recoveryToFolder;
    return LinkStatus::ok;
}

}  // namespace tw
