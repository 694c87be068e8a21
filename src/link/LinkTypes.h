#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Bytes.h"

namespace tw {

// How a link is keyed; the mode byte on the wire is the value.
enum class LinkMode : std::uint8_t {
    pairing = 1,          // a phone's first link, salted with the link URL's secret
    known = 2,            // a stored device, salted with the long-term key agreement
    computerPairing = 3,  // computer to computer, salted with PeerLink::pairSalt
};

// The outcome of a hello exchange. Values 1 to 4 are the server's status bytes.
enum class LinkStatus : int {
    ok = 0,
    busy = 1,
    version = 2,
    unknown = 3,
    notReady = 4,
    failed = -1,
    other = -2,
    notFound = -3,
};

// The status with this raw value, nullopt for any other number.
std::optional<LinkStatus> linkStatusFromRaw(int raw);

inline int rawValue(LinkStatus status) {
    return static_cast<int>(status);
}

// What the client learned from the server's welcome.
struct PhoneHello {
    Bytes key;  // the server's long-term public key, 32 bytes
    std::string name;
    std::string model;
    std::string app;
    int port = 0;
    bool recovery = false;
    std::string recoveryCode;
    bool recoveryFolder = false;
};

}  // namespace tw
