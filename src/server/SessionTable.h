#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "link/PeerLink.h"

namespace tw {

// The server's connections: whether it runs, the slots of its connection
// threads, the connections still short of their hello, and every open link,
// so that a stop reaches them all.
class SessionTable {
public:
    static constexpr int maxConnections = 6;

    // True when the server never ran; start() then may begin.
    bool canStart() const;
    void markRunning();
    // Sets the stop flag and returns the links to interrupt; nullopt when stopped already.
    std::optional<std::vector<std::shared_ptr<PeerLink>>> beginStop();
    bool stopping() const;

    // Every link of the server is registered while open. A connection
    // registers before it checks the stop flag, so that none escapes a stop.
    void addLink(const std::shared_ptr<PeerLink>& link);
    void removeLink(const PeerLink& link);
    std::vector<std::shared_ptr<PeerLink>> links() const;

    // A slot for a new connection: when all are taken, the oldest connection
    // still short of its hello gives up its own. False when none comes free.
    bool takeSlot(int socket);
    // A connection thread ended (or never began).
    void releaseSlot();
    // Ends the connections that have not completed their hello in time.
    void expireGreetings();
    void helloDone(int socket);
    // True once no connection thread is left.
    bool allEnded() const;

private:
    friend struct PeerServerProbe;

    mutable std::mutex lock;  // guards every field below
    bool stopFlag = true;
    bool started = false;
    int running = 0;  // connection threads alive
    std::map<const PeerLink*, std::shared_ptr<PeerLink>> openLinks;
    std::map<int, std::int64_t> greeting;  // sockets short of their hello -> accepted at (monotonic ms)
    std::int64_t helloLimitMs = 60'000;    // from accept to a completed hello
    std::condition_variable slotFree;      // with `lock`: a connection thread ended, or a stop began
};

}  // namespace tw
