#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/PeerServer.h"
#include "server/PeerServerProbe.h"
#include "storage/Store.h"
#include "support/Hex.h"
#include "support/LinkBytes.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {

inline Bytes rawKey(const crypto::PrivateKey& key) {
    const auto pub = crypto::publicKey(key);
    return Bytes(pub.begin(), pub.end());
}

inline std::string idOf(const crypto::PrivateKey& key) {
    return hex(crypto::sha256(crypto::publicKey(key)));
}

// A plain TCP connection to a local port from the loopback address `source`; -1 when refused.
inline int connectTo(int port, const char* source = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};  // no test waits longer for a byte
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Everything the peer sends until it closes; `closed` tells whether it did
// (rather than the read timing out). A close with bytes of ours unread comes as a reset.
inline Bytes readToEnd(int fd, bool* closed = nullptr) {
    Bytes data;
    std::uint8_t buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) data.insert(data.end(), buffer, buffer + n);
    if (closed) *closed = n == 0 || errno == ECONNRESET;
    return data;
}

inline void sendRaw(int fd, const Bytes& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// A computer record as the store keeps a linked one.
inline Phone computerRecord(const crypto::PrivateKey& key, std::vector<SharedFolder> shared = {}) {
    return Phone{.id = idOf(key),
                 .name = "Laptop",
                 .custom = "",
                 .model = "Mac",
                 .key = rawKey(key),
                 .host = "10.0.0.9",
                 .port = 52620,
                 .computer = true,
                 .shared = std::move(shared)};
}

// A store in a temporary data folder and a server over it, stopped at the end.
struct ServerFixture : ::testing::Test {
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    std::shared_ptr<PeerServer> server = std::make_shared<PeerServer>(store);
    PeerServerProbe probe{*server};

    ~ServerFixture() override { server->stop(); }

    Bytes serverKey() { return rawKey(store.computerKey()); }
};

}  // namespace tw::test
