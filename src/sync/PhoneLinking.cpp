/*
 * Links a new phone by a one-time secret. `makePhoneLink` puts this computer's public key, the
 * secret and the name into a URL, and `waitForPhone` then browses the local network for a service
 * that carries the tag derived from that secret. A match is connected to and must pass the pairing
 * handshake with the same secret before its record is stored. The search ends with a linked phone,
 * a cancel or the link's expiry.
 */
#include "sync/PhoneLinking.h"

#include <charconv>
#include <thread>

#include "link/Discovery.h"
#include "link/PeerLink.h"
#include "link/WireNames.h"
#include "platform/Base64.h"
#include "platform/Unicode.h"

namespace tw {
namespace {

constexpr auto linkLifetime = std::chrono::minutes(10);
constexpr int connectMs = 3000;
constexpr std::size_t secretSize = 32;
constexpr std::size_t tagBytes = 8;

// Base64 without the characters that have a meaning in a URL query: the bytes fb ff encode as
// "+/8=" and come out as "-_8".
std::string urlSafeBase64(std::span<const std::uint8_t> bytes) {
    std::string text = base64Encode(bytes);
    std::erase(text, '=');
    for (char& c : text) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    return text;
}

// One try at host:port: notFound when nothing answered there, failed when the search was cancelled,
// else the handshake's status; on ok `linked` is the stored record.
LinkStatus linkPhoneAt(Store& store, const PhoneLink& link, const PhoneSearch& search,
                       const std::string& host, int port, Phone& linked) {
    PeerLink& peer = *search.link;
    if (!peer.connect(host, port, connectMs)) return LinkStatus::notFound;
    // A cancel that came while the socket was being made had nothing to interrupt.
    if (search.cancelled && search.cancelled()) {
        peer.close();
        return LinkStatus::failed;
    }
    PhoneHello hello;
    // An answer at the address proves nothing yet; nothing is stored unless the handshake with the
    // link's secret succeeds.
    const LinkStatus status =
        peer.handshake(link.computer, link.computerName, LinkMode::pairing, link.secret, {}, hello);
    if (status != LinkStatus::ok) return status;
    peer.bye();
    linked = storeLinkedDevice(store, hello, host, port, false);
    return LinkStatus::ok;
}

}  // namespace

std::string phoneLinkUrl(const crypto::Key32& computerPublic, std::span<const std::uint8_t> secret,
                         std::string_view computerName) {
    const auto name = unicode::percentEncoded(computerName);
    return "twinshelf://pc?k=" + urlSafeBase64(computerPublic) + "&s=" + urlSafeBase64(secret) +
           "&n=" + name.value_or("Mac");
}

// The first 8 bytes of the secret's SHA-256, as 16 hex digits. It can be announced on the network
// because the secret can not be worked out from it.
std::string phoneLinkTag(std::span<const std::uint8_t> secret) {
    const auto digest = crypto::sha256(secret);
    return hex(std::span(digest).first(tagBytes));
}

// The expiry is on the steady clock, so setting the computer's time neither shortens nor extends
// it. Tag and URL are filled in afterwards because both derive from the secret made here.
PhoneLink makePhoneLink(Store& store) {
    PhoneLink link{store.computerKey(),
                   store.computerName(),
                   crypto::randomBytes(secretSize),
                   {},
                   {},
                   std::chrono::steady_clock::now() + linkLifetime};
    link.tag = phoneLinkTag(link.secret);
    link.url = phoneLinkUrl(crypto::publicKey(link.computer), link.secret, link.computerName);
    return link;
}

// Splits at the last colon, so a host may contain colons itself: "fe80::1:5000" gives "fe80::1"
// and 5000. "host:" and "host:80x" are refused, as the port must be a number to the very end.
std::optional<PhoneLinkTarget> parseLinkTarget(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view digits = text.substr(colon + 1);
    int port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return PhoneLinkTarget{std::string(text.substr(0, colon)), port};
}

Phone storeLinkedDevice(Store& store, const PhoneHello& hello, const std::string& host, int port,
                        bool computer) {
    // The id comes from the device's key alone, so a device linked again under another name or
    // address keeps its id.
    Phone device{.id = hex(crypto::sha256(hello.key)),
                 .name = hello.name,
                 .custom = "",
                 .model = hello.model,
                 .key = hello.key,
                 .host = host,
                 .port = port,
                 .computer = computer,
                 .shared = {}};
    store.putPhone(device);
    // Read back so the caller gets the record as the store holds it; the local one serves if it is
    // not found.
    return store.findPhone(device.id).value_or(device);
}

std::optional<Phone> waitForPhone(Store& store, const PhoneLink& link, const PhoneSearch& search) {
    const auto cancelled = [&] { return search.cancelled && search.cancelled(); };
    Phone linked;
    while (!cancelled() && std::chrono::steady_clock::now() < link.expires) {
        const auto cycleEnd = std::chrono::steady_clock::now() + search.browseWindow;
        // Tried once at the start of each cycle, and a failure is passed over without a call to
        // `onRefused`.
        if (search.testTarget && linkPhoneAt(store, link, search, search.testTarget->host,
                                             search.testTarget->port, linked) == LinkStatus::ok)
            return linked;
        const auto window = static_cast<int>(search.browseWindow.count());
        for (const BonjourService& service : Discovery::browse(window, search.cancelled)) {
            if (cancelled()) break;
            if (service.txtValue(wire::txt::tag) != link.tag) continue;
            // A resolved address is preferred; the host name is used only when there is none.
            const std::string& host = service.address.empty() ? service.host : service.address;
            const LinkStatus status = linkPhoneAt(store, link, search, host, service.port, linked);
            if (status == LinkStatus::ok) return linked;
            // A cancel during the try also comes back as `failed`, so it is checked before that
            // status could be reported as a refusal.
            if (cancelled()) break;
            // `notFound` stays silent: the phone may not be reachable yet and the next cycle tries
            // again. After a refusal the search goes on as well.
            if (status != LinkStatus::notFound && search.onRefused) search.onRefused(status);
        }
        // Without the mDNS daemon a browse returns at once: a cycle still takes its window, or the
        // search would spin on a core for as long as the link lives.
        while (!cancelled() && std::chrono::steady_clock::now() < cycleEnd)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                cycleEnd - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    }
    return std::nullopt;
}

}  // namespace tw
