#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/LinkTypes.h"
#include "link/PeerLink.h"
#include "platform/Bytes.h"
#include "platform/Crypto.h"
#include "storage/Records.h"
#include "storage/Store.h"

namespace tw {

// Linking a new phone: this computer shows a link (as a QR code) holding its
// key, a fresh secret and its name; the phone reads it, advertises the
// secret's tag and answers the first-link handshake salted with the secret.
// Everything here blocks its caller, which must not be the GUI thread, except
// makePhoneLink and the pure helpers.
struct PhoneLink {
    crypto::PrivateKey computer;
    std::string computerName;
    Bytes secret;     // 32 random bytes, new for every link; never stored
    std::string tag;  // what the phone publishes under TXT "p" while it waits
    std::string url;
    std::chrono::steady_clock::time_point expires;  // the search gives up after this
};

// Where a test phone listens, tried before every search.
struct PhoneLinkTarget {
    std::string host;
    int port = 0;
};

// A link for the store's computer, valid for 10 minutes.
PhoneLink makePhoneLink(Store& store);

// "twinshelf://pc?k=K&s=S&n=N": the key and the secret in URL-safe base64
// without padding, the name percent-encoded but for letters, marks, digits
// and "-._~" ("Mac" in place of a name that cannot be encoded).
std::string phoneLinkUrl(const crypto::Key32& computerPublic, std::span<const std::uint8_t> secret,
                         std::string_view computerName);
// The first 8 bytes of the secret's SHA-256, 16 lowercase hex digits.
std::string phoneLinkTag(std::span<const std::uint8_t> secret);
// "host:port" of a test target; nullopt without ":" or a decimal port after the last one.
std::optional<PhoneLinkTarget> parseLinkTarget(std::string_view text);

// Stores the device that welcomed this computer at host:port (a name the
// user gave it before stays) and returns the stored record.
Phone storeLinkedDevice(Store& store, const PhoneHello& hello, const std::string& host, int port,
                        bool computer);

// How the search for the phone goes on.
struct PhoneSearch {
    std::function<bool()> cancelled;  // asked before every try, after every connect and during browsing
    // The connection of every try. Whoever cancels from another thread interrupts it after `cancelled`
    // says so: a phone that holds the handshake silent would otherwise keep the search for the socket's
    // minute.
    std::shared_ptr<PeerLink> link = std::make_shared<PeerLink>();
    std::function<void(LinkStatus)> onRefused;  // a phone with the tag refused or failed; may be empty
    std::optional<PhoneLinkTarget> testTarget;  // tried quietly at the start of every cycle
    std::chrono::milliseconds browseWindow{2000};
};

// Waits for the phone that read the link: cycles of a test-target try and a
// Bonjour browse for services with the link's tag, each tried in the order
// found, until one links, the search is cancelled, or a cycle would start
// after `expires`. A try connects (3 s) and runs the first-link handshake; on
// ok it says bye and stores the phone (a name the user gave it before is kept).
// The stored phone; nullopt when none linked.
std::optional<Phone> waitForPhone(Store& store, const PhoneLink& link, const PhoneSearch& search);

}  // namespace tw
