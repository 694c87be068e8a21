#include <algorithm>
#include <cstdio>
#include <limits>

#include "link/PeerLink.h"
#include "platform/Base64.h"

namespace tw {
namespace {

std::span<const std::uint8_t> bytesOfView(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool equalBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string sixDigits(std::uint32_t n) {
    n %= 1'000'000;
    char text[8];
    std::snprintf(text, sizeof text, "%03u %03u", n / 1000, n % 1000);
    return text;
}

std::uint32_t bigEndian32(std::span<const std::uint8_t> b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 |
           std::uint32_t(b[3]);
}

crypto::Key32 keyAt(const Bytes& okm, std::size_t offset) {
    crypto::Key32 key{};
    std::copy_n(okm.begin() + static_cast<std::ptrdiff_t>(offset), key.size(), key.begin());
    return key;
}

Json parsePayloadObject(const Bytes& payload) {
    auto object =
        parseJsonObject(std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    return object ? *object : Json::object();
}

}  // namespace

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
    frame.resize(helloFrameSize, 0);
    return frame;
}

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
    if (okm.size() < 64) return "";
    Bytes input(okm.begin(), okm.begin() + 64);
    input.insert(input.end(), recoveryLabel.begin(), recoveryLabel.end());
    return sixDigits(bigEndian32(crypto::sha256(input)));
}

std::string PeerLink::pairCode(std::span<const std::uint8_t> okm) {
    if (okm.size() < 68) return "";
    return sixDigits(bigEndian32(okm.subspan(64, 4)));
}

LinkStatus PeerLink::handshake(const crypto::PrivateKey& computer, const std::string& computerName,
                               LinkMode mode, std::span<const std::uint8_t> secret,
                               std::span<const std::uint8_t> phoneKey, PhoneHello& hello) {
    const crypto::Key32 own = crypto::publicKey(computer);
    const auto clientId = crypto::sha256(own);
    const crypto::PrivateKey ephemeral = crypto::generatePrivateKey();
    const crypto::Key32 ephemeralPublic = crypto::publicKey(ephemeral);
    const auto modeByte = static_cast<std::uint8_t>(mode);

    if (!sendFrame(helloFrame(protocolVersion, modeByte, clientId, ephemeralPublic)))
        return LinkStatus::failed;
    auto reply = receiveFrame(helloFrameLimit);
    if (!reply) return LinkStatus::failed;
    if (reply->size() != helloFrameSize || !std::equal(magic.begin(), magic.end(), reply->begin())) {
        fail("not Twinshelf");
        return LinkStatus::failed;
    }
    if (std::uint8_t status = (*reply)[5]; status != 0) {
        close();
        return status <= 4 ? *linkStatusFromRaw(status) : LinkStatus::failed;
    }
    const std::span<const std::uint8_t> serverId(reply->data() + 6, 32);
    const std::span<const std::uint8_t> serverEphemeral(reply->data() + 38, 32);

    Bytes salt;
    if (mode == LinkMode::known) {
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

    auto shared = crypto::agree(ephemeral, serverEphemeral);
    if (!shared) {
        fail("key agreement failed");
        return LinkStatus::failed;
    }
    Bytes okm =
        deriveSession(*shared, salt, modeByte, ephemeralPublic, serverEphemeral, clientId, serverId, 64);
    if (okm.size() != 64) {
        fail("key agreement failed");
        return LinkStatus::failed;
    }
    setKeys(keyAt(okm, 0), keyAt(okm, 32));
    const std::string code = recoveryCode(okm);

    Json helloMessage = {
        {"name", computerName}, {"key", base64Encode(own)}, {"model", "Mac"}, {"port", ownPort.load()}};
    auto text = dumpJson(helloMessage);
    if (!text) return LinkStatus::failed;
    if (!sendMessage(Kind::hello, bytesOfView(*text))) return LinkStatus::failed;

    auto message = receiveMessage();
    if (!message || message->kind != static_cast<std::uint8_t>(Kind::welcome)) {
        fail("no welcome");
        return LinkStatus::failed;
    }
    const Json welcome = parsePayloadObject(message->payload);
    Bytes key = base64Decode(jsonString(welcome, "key", "")).value_or(Bytes{});
    if (key.size() != 32 || !equalBytes(crypto::sha256(key), serverId) ||
        (mode == LinkMode::known && !equalBytes(key, phoneKey))) {
        fail("phone key mismatch");
        return LinkStatus::failed;
    }

    hello.key = std::move(key);
    hello.name = jsonString(welcome, "name", "iPhone");
    hello.model = jsonString(welcome, "model", "");
    hello.app = jsonString(welcome, "app", "");
    const std::int64_t port = jsonInt(welcome, "port", 0);
    const bool fits = port >= std::numeric_limits<int>::min() && port <= std::numeric_limits<int>::max();
    hello.port = fits ? static_cast<int>(port) : 0;
    hello.recovery = jsonBool(welcome, "recovery");
    hello.recoveryCode = code;
    hello.recoveryFolder = jsonString(welcome, "recoveryTarget", "") == "folder";
    return LinkStatus::ok;
}

}  // namespace tw
