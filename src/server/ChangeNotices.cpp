#include "server/PeerServer.h"

namespace tw {

// Not built yet: change notices.
void PeerServer::notifyLoop() {}
void PeerServer::notify(const std::string&) {}

}  // namespace tw
