#include "server/PeerServer.h"

namespace tw {

// Not built yet: folder listings.
void PeerServer::walk(const std::string&, const std::string&, Json&) {}
Json PeerServer::roots() { return Json::array(); }
Json PeerServer::children(const std::string&) { return Json::array(); }
Json PeerServer::folderItem(const std::string&, const std::string&, bool) { return Json::object(); }
bool PeerServer::hasSubfolders(const std::string&) { return false; }
const std::set<std::string>& PeerServer::protectedFolders() {
    static const std::set<std::string> none;
    return none;
}

}  // namespace tw
