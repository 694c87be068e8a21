/*
 * Reduces the services of one network browse to distinct computers other than this one, and builds
 * the same kind of record from a "host:port" text. Results keep the order of the browse.
 */
#include "model/FoundComputers.h"

#include <algorithm>

#include "sync/PhoneLinking.h"

namespace tw {

namespace {

std::string txtValue(const BonjourService& service, const std::string& key) {
    const auto it = service.txt.find(key);
    return it == service.txt.end() ? std::string() : it->second;
}

}  // namespace

std::vector<FoundComputer> foundComputers(const std::vector<BonjourService>& services,
                                          const std::string& ownId16) {
    std::vector<FoundComputer> round;
    for (const BonjourService& service : services) {
        // A service without "k" reads as an empty value here and is dropped like a phone.
        if (service.txt.empty() || txtValue(service, "k") != "pc" || !service.txt.contains("id")) continue;
        const std::string id = txtValue(service, "id");
        if (id == ownId16) continue;
        // The first announcement of an id wins, so a computer seen twice keeps its first name,
        // address and port.
        if (std::any_of(round.begin(), round.end(), [&](const FoundComputer& c) { return c.id16 == id; }))
            continue;
        const std::string name = txtValue(service, "n");
        round.push_back(FoundComputer{.id16 = id,
                                      .name = name.empty() ? service.host : name,
                                      .host = service.address.empty() ? service.host : service.address,
                                      .port = service.port});
    }
    return round;
}

std::optional<FoundComputer> testTarget(const std::string& hostAndPort) {
    const auto target = parseLinkTarget(hostAndPort);
    if (!target) return std::nullopt;
    return FoundComputer{.id16 = "", .name = "Test computer", .host = target->host, .port = target->port};
}

bool linkedAlready(const FoundComputer& found, const std::vector<Phone>& phones) {
    // Stored ids are compared by their beginning because the network announces only a shortened
    // id. Phones are passed over even if theirs would match.
    return std::any_of(phones.begin(), phones.end(), [&](const Phone& phone) {
        return phone.computer && phone.id.starts_with(found.id16);
    });
}

}  // namespace tw
