#include "server/PeerServer.h"

namespace tw {

// Not built yet: file operations.
bool PeerServer::serveTree(PeerLink&, const Phone&, const std::string&) { return false; }
bool PeerServer::serveRead(PeerLink&, const Phone&, const std::string&, const Json&) { return false; }
bool PeerServer::serveWrite(PeerLink&, const Phone&, const std::string&, const std::string&, const Json&) {
    return false;
}
bool PeerServer::serveMkdir(PeerLink&, const Phone&, const std::string&) { return false; }
bool PeerServer::serveMove(PeerLink&, const Phone&, const std::string&, const Json&) { return false; }
bool PeerServer::serveDelete(PeerLink&, const Phone&, const std::string&) { return false; }

}  // namespace tw
