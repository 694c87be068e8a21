#include "server/PeerServer.h"

namespace tw {

// Not built yet: lifecycle.
PeerServer::PeerServer(Store& store) : store(store) {}
void PeerServer::start() {}
void PeerServer::stop() {}
int PeerServer::changedSent() const { return 0; }
int PeerServer::changedReceived() const { return 0; }
std::string PeerServer::appVersion() { return {}; }
std::function<bool()> PeerServer::stopRequested() { return [] { return true; }; }
void PeerServer::acceptLoop() {}
void PeerServer::addLink(const std::shared_ptr<PeerLink>&) {}
void PeerServer::removeLink(const PeerLink&) {}
bool PeerServer::stopping() const { return true; }

}  // namespace tw
