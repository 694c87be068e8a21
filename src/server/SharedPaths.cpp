#include "server/PeerServer.h"

namespace tw {

// Not built yet: path rules.
std::string PeerServer::normal(const std::string& path) { return path; }
std::string PeerServer::resolved(const std::string& path) { return path; }
bool PeerServer::allowed(const Phone&, const std::string&) const { return false; }
std::optional<std::string> PeerServer::rootOf(const Phone&, const std::string&) const { return std::nullopt; }
std::string PeerServer::relOf(const Phone&, const std::string& path) const { return path; }
std::string PeerServer::folderOf(const Phone&, const std::string&) const { return {}; }

}  // namespace tw
