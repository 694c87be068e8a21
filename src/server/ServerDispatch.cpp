#include "server/PeerServer.h"

namespace tw {

// Not built yet: request dispatch.
bool PeerServer::handle(PeerLink&, Phone&, const std::string&, const Json&) { return false; }
bool PeerServer::reply(PeerLink&, const Json&) { return false; }
void PeerServer::report(const Phone&, const std::string&, EventIcon, const std::string&) {}
Json PeerServer::error(std::string_view, std::string_view) { return Json::object(); }

}  // namespace tw
