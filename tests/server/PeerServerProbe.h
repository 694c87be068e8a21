#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "server/PeerServer.h"
#include "server/ServerFileOps.h"

namespace tw {

// The tests' window on the private parts of the peer server.
struct PeerServerProbe {
    PeerServer& server;

    // Each link keeps its own session's memory between requests.
    bool handle(PeerLink& link, Phone& phone, const std::string& op, const Json& request) {
        SessionState* session;
        {
            std::lock_guard hold(looksLock);
            session = &looks[&link];
        }
        return server.handle(link, phone, *session, op, request);
    }
    // The link's next request is the first of a new session.
    void newSession(const PeerLink& link) {
        std::lock_guard hold(looksLock);
        looks.erase(&link);
    }
    void serve(int socket, const std::string& peerHost) { server.serve(socket, peerHost); }
    // The callbacks start() would install, for tests that drive the parts without it.
    PeerServer::Callbacks& callbacks() { return server.callbacks; }
    void updateWatches() { server.updateWatches(); }
    void touch(const std::string& id, const std::string& path) {
        server.tracking.touch(id, server.watches.comparedForm(path));
    }
    bool isTouched(const std::string& id, const std::string& p) { return server.tracking.isTouched(id, p); }
    void folderChanged(const std::string& key, const std::vector<std::string>& paths, bool full, bool scan) {
        server.watches.folderChanged(key, paths, full, scan);
    }
    void notify(const std::string& id) { server.notices.notify(id, server.stopRequested()); }
    // When (monotonic ms) the notify thread last looked at the marks, its notices then done.
    std::int64_t noticesLookedAt() { return server.notices.lookedAt(); }
    void pollNetwork(std::map<std::string, Listing>& snapshots) { server.watches.pollNetwork(snapshots); }
    // As start() and stop() leave it, for tests that run parts without the threads.
    void setStopFlag(bool value) {
        {
            std::lock_guard hold(server.sessions.lock);
            server.sessions.stopFlag = value;
        }
        if (value)
            server.watches.close();
        else
            server.watches.open();
    }

    std::map<std::string, std::int64_t> dirtyPeers() {
        std::lock_guard hold(server.tracking.lock);
        return server.tracking.dirtyPeers;
    }
    std::map<std::string, int> activeSessions() {
        std::lock_guard hold(server.tracking.lock);
        return server.tracking.activeSessions;
    }
    std::map<std::string, std::int64_t> lastSession() {
        std::lock_guard hold(server.tracking.lock);
        return server.tracking.lastSession;
    }
    std::map<std::string, std::set<std::string>> watchOwners() {
        std::lock_guard hold(server.watches.lock);
        return server.watches.watchOwners;
    }
    std::set<std::string> watchKeys() {
        std::lock_guard hold(server.watches.lock);
        std::set<std::string> keys;
        for (const auto& [key, watch] : server.watches.watches) keys.insert(key);
        return keys;
    }
    // How long a connection may take from accept to its completed hello.
    void setHelloLimit(std::int64_t ms) {
        std::lock_guard hold(server.sessions.lock);
        server.sessions.helloLimitMs = ms;
    }
    // How young a connection short of its hello is never pushed out.
    void setNewLimit(std::int64_t ms) {
        std::lock_guard hold(server.sessions.lock);
        server.sessions.newMs = ms;
    }
    int connections() {
        std::lock_guard hold(server.sessions.lock);
        return server.sessions.running;
    }
    std::size_t links() {
        std::lock_guard hold(server.sessions.lock);
        return server.sessions.openLinks.size();
    }
    // Session bookkeeping as a session of `id` would leave it.
    void setSession(const std::string& id, int active, std::int64_t lastEnded) {
        std::lock_guard hold(server.tracking.lock);
        server.tracking.activeSessions[id] = active;
        server.tracking.lastSession[id] = lastEnded;
    }

    std::mutex looksLock{};                           // guards looks
    std::map<const PeerLink*, SessionState> looks{};  // one session's memory per link
};

}  // namespace tw
