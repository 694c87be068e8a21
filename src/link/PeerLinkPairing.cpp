#include "link/PeerLink.h"

namespace tw {

// Not built yet: computer pairing.
std::pair<LinkStatus, std::string> PeerLink::pairStart(const crypto::PrivateKey&) {
    return {LinkStatus::failed, {}};
}
LinkStatus PeerLink::pairFinish(const crypto::PrivateKey&, const std::string&, PhoneHello&) {
    return LinkStatus::failed;
}

}  // namespace tw
