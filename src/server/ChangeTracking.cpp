#include "server/PeerServer.h"

namespace tw {

// Not built yet: change tracking.
void PeerServer::updateWatches() {}
void PeerServer::touch(const std::string&, const std::string&) {}
bool PeerServer::isTouched(const std::string&, const std::string&) const { return false; }
void PeerServer::folderChanged(const std::string&, const std::vector<std::string>&, bool, bool) {}
void PeerServer::networkLoop() {}
void PeerServer::wakeNotifier() {}

}  // namespace tw
