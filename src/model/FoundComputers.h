#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/Discovery.h"
#include "storage/Records.h"

namespace tw {

// A computer running Twinshelf seen on the network.
struct FoundComputer {
    std::string id16;  // first 16 hex digits of the SHA-256 of its public key, as it advertises
    std::string name;
    std::string host;  // its IPv4 address, else its host name
    int port = 0;
    bool operator==(const FoundComputer&) const = default;
};

// One browse of the network: a window in ms and a give-up test. Tests replace it.
using ComputerBrowse =
    std::function<std::vector<BonjourService>(int waitMs, const std::function<bool()>& cancelled)>;

// The computers among one browse's services: not phones, not this computer (`ownId16`), each id once.
std::vector<FoundComputer> foundComputers(const std::vector<BonjourService>& services,
                                          const std::string& ownId16);

// "host:port" split at its last colon; none without a colon or a decimal port.
std::optional<FoundComputer> testTarget(const std::string& hostAndPort);

// True when a stored computer's id begins with the found one's id16.
bool linkedAlready(const FoundComputer& found, const std::vector<Phone>& phones);

}  // namespace tw
