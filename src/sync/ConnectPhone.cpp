/*
 * Reaches a linked device by trying the cheap guesses first: the stored host on its stored port
 * and on the default one, then whatever a Bonjour search turns up. Both connectPhone overloads end
 * in the same loop, where Attempts remembers the result for an address and a fallback status keeps
 * the first telling failure. The final LinkStatus can be turned into a line of text for the user.
 */
#include "sync/ConnectPhone.h"

#include <map>

#include "link/Discovery.h"
#include "link/WireNames.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

// Two dead ports on the stored host cost up to 2 x 1500 ms of connecting, so with the 2500 ms
// search a moved device may take 5.5 s to turn up.
constexpr int storedConnectMs = 1500;
constexpr int foundConnectMs = 3000;
constexpr int searchMs = 2500;

// Host names ignore case, so "Mac.local" and "mac.local" at port 7000 both give "mac.local:7000".
std::string addressKey(const std::string& host, int port) {
    return unicode::lowercased(host) + ":" + std::to_string(port);
}

// One call's memory of the addresses it tried, so that none is contacted twice.
class Attempts {
public:
    Attempts(PeerLink& link, const crypto::PrivateKey& computer, std::string computerName, const Phone& phone,
             PhoneHello& hello)
        : link(link), computer(computer), computerName(std::move(computerName)), phone(phone), hello(hello) {}

    // Gives the remembered status for a repeated address. This computer's own address and a failed
    // connect both count as notFound; otherwise the handshake, made with the device's stored key,
    // decides.
    LinkStatus at(const std::string& host, int port, int timeoutMs) {
        const std::string key = addressKey(host, port);
        if (auto it = tried.find(key); it != tried.end()) return it->second;
        LinkStatus status = LinkStatus::notFound;
        if (!PeerLink::isSelf(host, port) && link.connect(host, port, timeoutMs))
            status = link.handshake(computer, computerName, LinkMode::known, {}, phone.key, hello);
        tried[key] = status;
        return status;
    }

private:
    PeerLink& link;
    const crypto::PrivateKey& computer;
    const std::string computerName;
    const Phone& phone;
    PhoneHello& hello;
    std::map<std::string, LinkStatus> tried;
};

}  // namespace

LinkStatus connectPhone(PeerLink& link, Store& store, const crypto::PrivateKey& computer, const Phone& phone,
                        PhoneHello& hello, const std::function<bool()>& cancelled) {
    const Dialer dialer{store.computerName(), computer, [&](const std::string& host, int port) {
                            store.setPhoneAddress(phone.id, host, port);
                        }};
    return connectPhone(link, dialer, phone, hello, cancelled);
}

LinkStatus connectPhone(PeerLink& link, const Dialer& dialer, const Phone& phone, PhoneHello& hello,
                        const std::function<bool()>& cancelled) {
    const auto isCancelled = [&] { return cancelled && cancelled(); };
    Attempts attempts(link, dialer.key, dialer.name, phone, hello);
    // Keeps the first stored-address failure that says something about this device: if the stored
    // port answers busy and nothing else is found, the caller gets busy, not notFound.
    LinkStatus fallback = LinkStatus::notFound;

    if (!phone.host.empty()) {
        // When the stored port is the default one, the second round costs nothing: Attempts
        // returns the remembered status.
        for (int port : {phone.port, wire::firstPort}) {
            if (port <= 0 || isCancelled()) continue;
            const LinkStatus status = attempts.at(phone.host, port, storedConnectMs);
            if (status == LinkStatus::ok) {
                if (port != phone.port) dialer.storeAddress(phone.host, port);
                return LinkStatus::ok;
            }
            // Another device at the stored address says nothing about this one.
            if (fallback == LinkStatus::notFound && status != LinkStatus::other) fallback = status;
        }
    }

    // The search compares only the leading digits of the id, so another device may match; the
    // handshake then tells them apart.
    const std::string wanted = phone.id.substr(0, wire::idDigits);
    // After a cancel the window is 0, and the check in the loop skips anything still returned.
    const int window = isCancelled() ? 0 : searchMs;
    for (const BonjourService& service : Discovery::browse(window, cancelled)) {
        if (service.txtValue(wire::txt::id) != wanted || isCancelled()) continue;
        const std::string host = service.address.empty() ? service.host : service.address;
        const LinkStatus status = attempts.at(host, service.port, foundConnectMs);
        if (status == LinkStatus::ok) {
            if (host != phone.host || service.port != phone.port) dialer.storeAddress(host, service.port);
            return LinkStatus::ok;
        }
        // A wrong device or a dead address lets the search go on. Another failure, such as busy or
        // version, comes from the device itself, so it ends the search and outranks the fallback.
        if (status != LinkStatus::other && status != LinkStatus::notFound) return status;
    }
    return fallback;
}

namespace PhoneStateText {

std::string of(LinkStatus status, bool computer) {
    switch (status) {
        case LinkStatus::ok:
            return "Connected";
        case LinkStatus::busy:
            return computer ? "Busy, will try again" : "Busy with another computer";
        case LinkStatus::version:
            return computer ? "Update Twinshelf on both computers"
                            : "Update Twinshelf on the iPhone and on this Mac";
        case LinkStatus::unknown:
            return computer ? "This computer no longer knows this Mac. Link it again."
                            : "This iPhone no longer knows this Mac. Link it again.";
        case LinkStatus::notReady:
            return "Locked with a passcode or another user";
        case LinkStatus::failed:
            return "Connection failed";
        case LinkStatus::other:
            return "Another iPhone answered at its address";
        case LinkStatus::notFound:
            break;
    }
    // Reached by notFound, and by a status that has no case above.
    return computer ? "Not in the network now" : "Not found. Open Twinshelf on the iPhone.";
}

}  // namespace PhoneStateText
}  // namespace tw
