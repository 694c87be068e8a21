#include "server/SessionTable.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "platform/MonotonicClock.h"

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

bool SessionTable::takeSlot(int socket, const std::string& host) {
    std::unique_lock hold(lock);
    // Strangers that connect and never finish their hello must not keep a
    // linked computer out: one address gets only a share of the slots, and
    // when all are taken the connection waiting longest makes room, unless it
    // has only just come (a linked computer's hello takes a moment too).
    const auto fromHost = std::count_if(greeting.begin(), greeting.end(), [&](const auto& entry) {
        return !entry.second.ending && entry.second.host == host;
    });
    if (fromHost >= maxGreetingsPerHost) return false;
    const auto deadline = std::chrono::steady_clock::now() + slotWait;
    while (running >= maxConnections) {
        if (stopFlag) return false;
        auto until = deadline;
        const bool pushing = std::any_of(greeting.begin(), greeting.end(),
                                         [](const auto& entry) { return entry.second.ending; });
        if (!pushing) {
            const std::int64_t now = monotonicMs();
            auto pushable = pushOutOldest(now);
            if (!pushable) return false;  // every slot holds a session
            if (*pushable > now)
                until = std::min(
                    until, std::chrono::steady_clock::now() + std::chrono::milliseconds(*pushable - now));
        }
        if (slotFree.wait_until(hold, until) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= deadline)
            return false;
    }
    if (stopFlag) return false;
    ++running;
    greeting[socket] = Greeting{.since = monotonicMs(), .host = host, .ending = false};
    return true;
}

std::optional<std::int64_t> SessionTable::pushOutOldest(std::int64_t now) {
    auto oldest = greeting.end();
    for (auto entry = greeting.begin(); entry != greeting.end(); ++entry)
        if (!entry->second.ending && (oldest == greeting.end() || entry->second.since < oldest->second.since))
            oldest = entry;
    if (oldest == greeting.end()) return std::nullopt;
    if (now - oldest->second.since < newMs) return oldest->second.since + newMs;
    ::shutdown(oldest->first, SHUT_RDWR);
    oldest->second.ending = true;
    return now;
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
    for (auto& [socket, entry] : greeting) {
        if (entry.ending || now - entry.since < helloLimitMs) continue;
        ::shutdown(socket, SHUT_RDWR);
        entry.ending = true;
    }
}

void SessionTable::helloDone(int socket) {
    {
        std::lock_guard hold(lock);
        greeting.erase(socket);
    }
    slotFree.notify_all();  // an accept waiting on it may now see every slot held by a session
}

bool SessionTable::allEnded() const {
    std::lock_guard hold(lock);
    return running == 0;
}

}  // namespace tw
