#include "server/SessionTable.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "sync/MonotonicClock.h"

namespace tw {
namespace {

// How long a new connection waits for the slot of one it pushed out.
constexpr auto slotWait = std::chrono::seconds(2);

}  // namespace

bool SessionTable::canStart() const {
    std::lock_guard hold(lock);
    return stopFlag && !started;
}

void SessionTable::markRunning() {
    std::lock_guard hold(lock);
    stopFlag = false;
    started = true;
}

std::optional<std::vector<std::shared_ptr<PeerLink>>> SessionTable::beginStop() {
    std::vector<std::shared_ptr<PeerLink>> snapshot;
    {
        std::lock_guard hold(lock);
        if (stopFlag) return std::nullopt;
        stopFlag = true;
        for (const auto& [key, link] : openLinks) snapshot.push_back(link);
    }
    slotFree.notify_all();  // an accept waiting for a slot gives up
    return snapshot;
}

bool SessionTable::stopping() const {
    std::lock_guard hold(lock);
    return stopFlag;
}

void SessionTable::addLink(const std::shared_ptr<PeerLink>& link) {
    std::lock_guard hold(lock);
    openLinks[link.get()] = link;
}

void SessionTable::removeLink(const PeerLink& link) {
    std::lock_guard hold(lock);
    openLinks.erase(&link);
}

std::vector<std::shared_ptr<PeerLink>> SessionTable::links() const {
    std::vector<std::shared_ptr<PeerLink>> snapshot;
    std::lock_guard hold(lock);
    for (const auto& [key, link] : openLinks) snapshot.push_back(link);
    return snapshot;
}

bool SessionTable::takeSlot(int socket) {
    std::unique_lock hold(lock);
    if (running >= maxConnections) {
        // Strangers that connect and never finish their hello must not keep a
        // linked computer out: the one waiting longest makes room.
        auto oldest = std::min_element(greeting.begin(), greeting.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
        if (oldest == greeting.end()) return false;
        ::shutdown(oldest->first, SHUT_RDWR);
        greeting.erase(oldest);
        if (!slotFree.wait_for(hold, slotWait, [&] { return running < maxConnections || stopFlag; }) ||
            stopFlag)
            return false;
    }
    ++running;
    greeting[socket] = monotonicMs();
    return true;
}

void SessionTable::releaseSlot() {
    {
        std::lock_guard hold(lock);
        --running;
    }
    slotFree.notify_all();
}

void SessionTable::expireGreetings() {
    const std::int64_t now = monotonicMs();
    std::lock_guard hold(lock);
    std::erase_if(greeting, [&](const auto& entry) {
        if (now - entry.second < helloLimitMs) return false;
        ::shutdown(entry.first, SHUT_RDWR);
        return true;
    });
}

void SessionTable::helloDone(int socket) {
    std::lock_guard hold(lock);
    greeting.erase(socket);
}

bool SessionTable::allEnded() const {
    std::lock_guard hold(lock);
    return running == 0;
}

}  // namespace tw
