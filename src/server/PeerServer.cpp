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

#include "link/WireNames.h"
#include "platform/MonotonicClock.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

constexpr int listenBacklog = 8;
constexpr int acceptPollMs = 500;
constexpr auto threadWait = 2s;
constexpr int connectionWaits = 40;
constexpr auto connectionWaitSlice = 50ms;

// A listening IPv4 socket on the first free port of the range, with its port; {-1, 0} when none.
std::pair<int, int> listenOnFreePort() {
    // Linux has no SO_NOSIGPIPE: every send of a link passes MSG_NOSIGNAL instead.
    // A port another listener holds stays taken; one left only with connections
    // still closing (an earlier run's) is free again.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return {-1, 0};
    const int reuse = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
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
    if (!self || !sessions.canStart()) return;
    const auto key = store.computerKey();
    if (!key) return;
    auto [fd, port] = listenOnFreePort();
    if (fd < 0) return;
    callbacks = std::move(given);
    listenFd = fd;
    listenPort = port;
    PeerLink::ownPort = port;
    sessions.markRunning();
    watches.open();

    const std::string id = hex(crypto::sha256(crypto::publicKey(*key)));
    advertiser = Advertiser::create("Twinshelf-" + id.substr(0, 8), port,
                                    {{std::string(wire::txt::version), "1"},
                                     {std::string(wire::txt::id), id.substr(0, wire::idDigits)},
                                     {std::string(wire::txt::kind), std::string(wire::computerKind)},
                                     {std::string(wire::txt::name), store.computerName()},
                                     {std::string(wire::txt::model), std::string(wire::computerModel)}});

    // Detached on purpose: each holds the server, and stop() waits for them
    // through acceptDone, notifyDone and the count of connection threads. A
    // thread that could not be had counts as one that has ended.
    if (!startDetached([self] {
            self->acceptLoop();
            self->acceptDone.release();
        }))
        acceptDone.release();
    if (!startDetached([self] {
            self->notices.loop(self->stopRequested());
            self->notifyDone.release();
        }))
        notifyDone.release();
    updateWatches();
    startDetached([self] { self->watches.networkLoop(self->timings.networkPoll); });

    // A computer that keeps folders here is owed a notice at once after a start.
    std::vector<std::string> owed;
    for (const Phone& phone : store.phones())
        if (phone.computer && !phone.shared.empty()) owed.push_back(phone.id);
    tracking.mark(owed, monotonicMs() - timings.noticeQuiet.count());
    notices.wake();
}

void PeerServer::stop() {
    auto snapshot = sessions.beginStop();
    if (!snapshot) return;
    watches.close();
    notices.wake();
    if (int fd = listenFd.exchange(-1); fd >= 0) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    interruptAll(*snapshot);

    (void)acceptDone.try_acquire_for(threadWait);
    (void)notifyDone.try_acquire_for(threadWait);
    for (int i = 0; i < connectionWaits && !sessions.allEnded(); ++i) {
        interruptAll(sessions.links());
        std::this_thread::sleep_for(connectionWaitSlice);
    }
    // A connection thread that outlived the waits reports nothing more, and
    // no thread reaches the store again: its owner may destroy it once this returns.
    gate.close();
    store.close();

    if (advertiser) {
        advertiser->stop();
        advertiser.reset();
    }
    watches.stopAll();
    PeerLink::ownPort = 0;
    listenPort = 0;
}

int PeerServer::changedSent() const {
    return notices.sent();
}

int PeerServer::changedReceived() const {
    return changedReceivedCount.load();
}

std::function<bool()> PeerServer::stopRequested() {
    return [weak = weak_from_this()] {
        auto server = weak.lock();
        return !server || server->sessions.stopping();
    };
}

void PeerServer::updateWatches() {
    watches.update(
        store.phones(),
        [weak = weak_from_this()](const std::string& key, const std::vector<std::string>& paths, bool full) {
            if (auto server = weak.lock()) server->watches.folderChanged(key, paths, full, false);
        });
}

void PeerServer::acceptLoop() {
    auto self = shared_from_this();
    while (!sessions.stopping()) {
        pollfd p{listenFd.load(), POLLIN, 0};
        const int ready = ::poll(&p, 1, acceptPollMs);
        if (sessions.stopping()) return;
        sessions.expireGreetings();
        if (ready != 1) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int socket = ::accept4(p.fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (socket < 0) continue;
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        if (!sessions.takeSlot(socket, host)) {
            ::close(socket);
            continue;
        }
        const bool served = startDetached([self, socket, peerHost = std::string(host)] {
            self->serve(socket, peerHost);
            self->sessions.releaseSlot();
        });
        if (!served) {
            // No thread to be had: this connection is turned away like a seventh.
            sessions.helloDone(socket);
            ::close(socket);
            sessions.releaseSlot();
        }
    }
}

}  // namespace tw
