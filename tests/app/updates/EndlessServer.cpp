#include "EndlessServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

constexpr int kChunk = 64 * 1024;
constexpr int kPollMs = 50;

// Waits for events on fd; false once the server is told to stop.
bool waitFor(int fd, short events, const std::atomic<bool>& stop) {
    while (!stop) {
        pollfd p{fd, events, 0};
        if (::poll(&p, 1, kPollMs) > 0) return true;
    }
    return false;
}

}  // namespace

EndlessServer::EndlessServer(std::function<bool()> keepSending) : keepSending_(std::move(keepSending)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

EndlessServer::~EndlessServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
}

QString EndlessServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

void EndlessServer::serve() {
    while (waitFor(listener_, POLLIN, stop_)) {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        answer(client);
        ::close(client);
    }
}

void EndlessServer::answer(int client) {
    // The request's head is read and not looked at: every path gets the same endless body.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!waitFor(client, POLLIN, stop_)) return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        request.append(buffer, static_cast<size_t>(n));
    }
    std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const std::string chunk = "10000\r\n" + std::string(kChunk, 'x') + "\r\n";
    size_t offset = 0;
    while (keepSending_()) {
        if (offset == out.size()) {
            // No faster than a fast network, 64 KiB a millisecond: Qt's network
            // thread, fed faster than it reads, never gets back to the read
            // bound the fetch sets on it (and then neither to an abort).
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            out = chunk;
            offset = 0;
        }
        if (!waitFor(client, POLLOUT, stop_)) return;
        const ssize_t n = ::send(client, out.data() + offset, out.size() - offset, MSG_NOSIGNAL);
        if (n <= 0) {
            ++hangUps_;
            return;
        }
        offset += static_cast<size_t>(n);
        sent_ += n;
    }
}
