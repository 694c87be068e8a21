#include "server/PeerServer.h"

namespace tw {

// Not built yet: the handshake and session loop.
void PeerServer::serve(int, const std::string&) {}

}  // namespace tw
