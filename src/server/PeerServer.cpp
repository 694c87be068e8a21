#include "server/PeerServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "sync/MonotonicClock.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr int listenBacklog = 8;
constexpr int acceptPollMs = 500;
constexpr auto threadWait = 2s;
constexpr int connectionWaits = 40;
constexpr auto connectionWaitSlice = 50ms;
// How long a new connection waits for the slot of one it pushed out.
constexpr auto slotWait = 2s;

// A listening IPv4 socket on the first free port of the range, with its port; {-1, 0} when none.
std::pair<int, int> listenOnFreePort() {
    // Linux has no SO_NOSIGPIPE: every send of a link passes MSG_NOSIGNAL instead.
    // No address reuse: a port still held by an earlier listener counts as taken.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {-1, 0};
    for (int port = PeerServer::firstPort; port <= PeerServer::lastPort; ++port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) continue;
        if (::listen(fd, listenBacklog) != 0) break;
        return {fd, port};
    }
    ::close(fd);
    return {-1, 0};
}

void interruptAll(const std::vector<std::shared_ptr<PeerLink>>& snapshot) {
    for (const auto& link : snapshot) link->interrupt();
}

// Runs `body` on a detached thread of its own; false when the system has no
// thread to give, so that no exception leaves the server.
bool startDetached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

PeerServer::PeerServer(Store& store) : PeerServer(store, Timings{}) {}

PeerServer::PeerServer(Store& store, Timings timings) : store(store), timings(timings) {}

void PeerServer::start(Callbacks given) {
    auto self = weak_from_this().lock();
    if (!self) return;
    {
        std::lock_guard hold(lock);
        if (!stopFlag || started) return;
    }
    auto [fd, port] = listenOnFreePort();
    if (fd < 0) return;
    callbacks = std::move(given);
    listenFd = fd;
    listenPort = port;
    PeerLink::ownPort = port;
    {
        std::lock_guard hold(lock);
        stopFlag = false;
        started = true;
    }

    const std::string id = hex(crypto::sha256(crypto::publicKey(store.computerKey())));
    advertiser = Advertiser::create(
        "Twinshelf-" + id.substr(0, 8), port,
        {{"v", "1"}, {"id", id.substr(0, 16)}, {"k", "pc"}, {"n", store.computerName()}, {"m", "Mac"}});

    // Detached on purpose: each holds the server, and stop() waits for them
    // through acceptDone, notifyDone and the count of connection threads. A
    // thread that could not be had counts as one that has ended.
    if (!startDetached([self] {
            self->acceptLoop();
            self->acceptDone.release();
        }))
        acceptDone.release();
    if (!startDetached([self] {
            self->notifyLoop();
            self->notifyDone.release();
        }))
        notifyDone.release();
    updateWatches();
    startDetached([self] { self->networkLoop(); });

    {
        std::lock_guard hold(lock);
        // A computer that keeps folders here is owed a notice at once after a start.
        const std::int64_t due = monotonicMs() - timings.noticeQuiet.count();
        for (const Phone& phone : store.phones())
            if (phone.computer && !phone.shared.empty()) dirtyPeers[phone.id] = due;
    }
    wakeNotifier();
}

void PeerServer::stop() {
    std::vector<std::shared_ptr<PeerLink>> snapshot;
    {
        std::lock_guard hold(lock);
        if (stopFlag) return;
        stopFlag = true;
        for (const auto& [key, link] : links) snapshot.push_back(link);
    }
    slotFree.notify_all();  // an accept waiting for a slot gives up
    wakeNotifier();
    if (int fd = listenFd.exchange(-1); fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    interruptAll(snapshot);

    (void)acceptDone.try_acquire_for(threadWait);
    (void)notifyDone.try_acquire_for(threadWait);
    for (int i = 0; i < connectionWaits; ++i) {
        {
            std::lock_guard hold(lock);
            if (running == 0) break;
            snapshot.clear();
            for (const auto& [key, link] : links) snapshot.push_back(link);
        }
        interruptAll(snapshot);
        std::this_thread::sleep_for(connectionWaitSlice);
    }
    // A connection thread that outlived the waits reports nothing more.
    gate.close();

    if (advertiser) {
        advertiser->stop();
        advertiser.reset();
    }
    std::map<std::string, std::unique_ptr<FolderWatch>> stopped;
    {
        std::lock_guard hold(lock);
        stopped.swap(watches);
        watchOwners.clear();
    }
    for (auto& [key, watch] : stopped) watch->stop();
    PeerLink::ownPort = 0;
    listenPort = 0;
}

int PeerServer::changedSent() const {
    std::lock_guard hold(lock);
    return changedSentCount;
}

int PeerServer::changedReceived() const {
    std::lock_guard hold(lock);
    return changedReceivedCount;
}

std::function<bool()> PeerServer::stopRequested() {
    return [weak = weak_from_this()] {
        auto server = weak.lock();
        return !server || server->stopping();
    };
}

bool PeerServer::stopping() const {
    std::lock_guard hold(lock);
    return stopFlag;
}

void PeerServer::acceptLoop() {
    auto self = shared_from_this();
    while (!stopping()) {
        pollfd p{listenFd.load(), POLLIN, 0};
        const int ready = ::poll(&p, 1, acceptPollMs);
        if (stopping()) return;
        expireGreetings();
        if (ready != 1) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int socket = ::accept4(p.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (socket < 0) continue;
        if (!takeSlot(socket)) {
            ::close(socket);
            continue;
        }
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        const bool served = startDetached([self, socket, peerHost = std::string(host)] {
            self->serve(socket, peerHost);
            std::lock_guard hold(self->lock);
            --self->running;
            self->slotFree.notify_all();
        });
        if (!served) {
            // No thread to be had: this connection is turned away like a seventh.
            helloDone(socket);
            ::close(socket);
            std::lock_guard hold(lock);
            --running;
        }
    }
}

bool PeerServer::takeSlot(int socket) {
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

void PeerServer::expireGreetings() {
    const std::int64_t now = monotonicMs();
    std::lock_guard hold(lock);
    std::erase_if(greeting, [&](const auto& entry) {
        if (now - entry.second < helloLimitMs) return false;
        ::shutdown(entry.first, SHUT_RDWR);
        return true;
    });
}

void PeerServer::helloDone(int socket) {
    std::lock_guard hold(lock);
    greeting.erase(socket);
}

void PeerServer::addLink(const std::shared_ptr<PeerLink>& link) {
    std::lock_guard hold(lock);
    links[link.get()] = link;
}

void PeerServer::removeLink(const PeerLink& link) {
    std::lock_guard hold(lock);
    links.erase(&link);
}

}  // namespace tw
