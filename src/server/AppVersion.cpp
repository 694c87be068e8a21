#include "server/PeerServer.h"

// A file of its own: the install test links this same build once more with a higher version.
namespace tw {

std::string PeerServer::appVersion() {
    return TWINSHELF_VERSION;
}

}  // namespace tw
