#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "link/PeerLink.h"

namespace tw {

// The server's connections: whether it runs, the slots of its connection
// threads, the connections still short of their hello, and every open link,
// so that a stop reaches them all.
class SessionTable {
public:
    static constexpr int maxConnections = 6;
    // Connections of one address that may wait for their hello at once.
    static constexpr int maxGreetingsPerHost = 4;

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

    // A slot for a new connection from `host`: when all are taken, the oldest
    // connection still short of its hello gives up its own once it is no longer
    // new. False when none comes free, or when `host` already has its share of
    // connections short of their hello.
    bool takeSlot(int socket, const std::string& host);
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
    struct Greeting {
        std::int64_t since = 0;  // accepted at (monotonic ms)
        std::string host;
        bool ending = false;  // shut down, its thread not yet gone
    };
    // Pushes out the oldest connection short of its hello when it is old
    // enough; else the monotonic ms at which it will be. nullopt: none to push out.
    std::optional<std::int64_t> pushOutOldest(std::int64_t now);

    std::map<int, Greeting> greeting;    // sockets short of their hello
    std::int64_t helloLimitMs = 60'000;  // from accept to a completed hello
    std::int64_t newMs = 1'000;          // a connection this young is never pushed out
    std::condition_variable slotFree;    // with `lock`: a thread ended, a hello completed, or a stop began
};

}  // namespace tw
