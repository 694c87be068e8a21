/*
 * Registers the peer service through DNS-SD and ties the registration to one object: create fills
 * the TXT record and starts the registration, and dropping it, by stop or by the destructor, ends
 * it.
 */
#include "link/Advertiser.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "link/Discovery.h"
#include "platform/Dnssd.h"

namespace tw {
namespace {

constexpr std::size_t longestTxtValue = 250;

}  // namespace

Advertiser::Advertiser() = default;

// Defined here, where Registration is a complete type, because the unique_ptr member has to delete
// it.
Advertiser::~Advertiser() = default;

std::unique_ptr<Advertiser> Advertiser::create(const std::string& name, int port,
                                               const std::map<std::string, std::string>& txt) {
    // Port 0 passes; the upper bound keeps the 16-bit cast below from wrapping, as 65536 would
    // become 0.
    if (port < 0 || port > 65535) return nullptr;
    dnssd::TxtRecord record;
    for (const auto& [key, value] : txt) {
        // A TXT string holds at most 255 bytes; the cut goes by bytes, even inside a character.
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(value.data()),
                               std::min(value.size(), longestTxtValue));
        record.setValue(key, bytes);
    }
    auto registration = dnssd::Registration::start(name, Discovery::serviceType,
                                                   static_cast<std::uint16_t>(port), record, nullptr);
    if (!registration) return nullptr;
    std::unique_ptr<Advertiser> advertiser(new Advertiser);
    advertiser->ref = std::move(registration);
    return advertiser;
}

void Advertiser::stop() {
    ref.reset();
}

}  // namespace tw
