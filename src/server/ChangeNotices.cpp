#include <algorithm>
#include <chrono>

#include "link/Requests.h"
#include "server/PeerServer.h"
#include "sync/ConnectPhone.h"
#include "sync/MonotonicClock.h"

namespace tw {
namespace {

constexpr auto longestSleep = std::chrono::milliseconds(500);

// The folders here that the computer keeps in sync, in its list's order.
std::vector<std::string> sharedPaths(const Phone& phone) {
    std::vector<std::string> paths;
    for (const SharedFolder& shared : phone.shared) paths.push_back(shared.path);
    return paths;
}

}  // namespace

void PeerServer::notifyLoop() {
    while (!stopping()) {
        {
            std::unique_lock hold(notifyMutex);
            if (!notifyFlag) notifyWake.wait_for(hold, std::min(longestSleep, timings.noticeQuiet / 4));
            notifyFlag = false;
        }
        if (stopping()) break;
        const std::int64_t now = monotonicMs();
        std::vector<std::string> due;
        {
            std::lock_guard hold(lock);
            for (auto it = dirtyPeers.begin(); it != dirtyPeers.end();) {
                auto active = activeSessions.find(it->first);
                const bool open = active != activeSessions.end() && active->second > 0;
                if (now - it->second >= timings.noticeQuiet.count() && !open) {
                    due.push_back(it->first);
                    it = dirtyPeers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const std::string& id : due)
            if (!stopping()) notify(id);
    }
}

void PeerServer::notify(const std::string& id) {
    const auto phone = store.findPhone(id);
    if (!phone || !phone->computer || phone->shared.empty()) return;
    // Registered, so that a stop can break a connection in progress.
    auto link = std::make_shared<PeerLink>();
    addLink(link);
    PhoneHello hello;
    if (connectPhone(*link, store, store.computerKey(), *phone, hello, stopRequested()) == LinkStatus::ok) {
        // Any reply counts as delivered, an error reply too.
        if (link->request(requests::changedRequest(sharedPaths(*phone)))) {
            std::lock_guard hold(lock);
            ++changedSentCount;
        }
        link->bye();
    }
    removeLink(*link);
}

}  // namespace tw
