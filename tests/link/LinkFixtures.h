#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "support/DeviceTestServer.h"
#include "support/Hex.h"
#include "support/LinkBytes.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/ThreadState.h"
#include "support/Waiting.h"

namespace tw::test {

// Exactly `count` bytes from a raw socket, or fewer when it closes.
inline Bytes readRaw(int fd, std::size_t count) {
    Bytes data(count);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::recv(fd, data.data() + done, count - done, 0);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

// Two links on one loopback connection, keyed as a client and a server of the
// same session, so a test can script one side's messages.
struct KeyedPair {
    PeerLink client;
    PeerLink server;
    KeyedPair() : KeyedPair(connectedSockets()) {}

private:
    explicit KeyedPair(std::pair<int, int> sockets) : client(sockets.first), server(sockets.second) {
        const auto c2s = key32(repeated(0xc1, 32));
        const auto s2c = key32(repeated(0x5c, 32));
        client.setKeys(c2s, s2c);
        server.setKeys(s2c, c2s);
    }
};

// A file of `size` bytes of a position-dependent pattern, written in pieces.
inline void writePatternFile(const std::filesystem::path& path, std::int64_t size, std::uint32_t seed = 1) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::int64_t done = 0; done < size;) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(block.size(), size - done));
        for (std::size_t i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            block[i] = static_cast<char>(x >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += static_cast<std::int64_t>(n);
    }
}

// True when both files exist and hold the same bytes; compared in pieces.
inline bool sameFiles(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    if (!x || !y) return false;
    std::string p(1 << 20, '\0'), q(1 << 20, '\0');
    while (true) {
        x.read(p.data(), static_cast<std::streamsize>(p.size()));
        y.read(q.data(), static_cast<std::streamsize>(q.size()));
        if (x.gcount() != y.gcount() || p.compare(0, x.gcount(), q, 0, y.gcount()) != 0) return false;
        if (x.gcount() == 0) return true;
    }
}

// A device serving a folder, and this computer's identity, linked in known mode.
struct DeviceFixture : ::testing::Test {
    TempDir dir;
    const crypto::PrivateKey computer = keyOf(0x11);
    DeviceTestServer device{dir / "device"};
    PeerLink link;
    PhoneHello hello;

    DeviceFixture() {
        std::filesystem::create_directories(dir / "device");
        std::filesystem::create_directories(dir / "local");
        device.knowComputer(crypto::publicKey(computer));
    }

    // A new session on `link`; true when it reached ok.
    bool connect() {
        if (!link.connect("127.0.0.1", device.port(), 3000)) return false;
        const auto phoneKey = device.publicKey();
        return link.handshake(computer, "Test Computer", LinkMode::known, {}, phoneKey, hello) ==
               LinkStatus::ok;
    }
};

// Interrupts a link from another thread, as a stop does, once the thread
// that made it has blocked in the system call `number` (SYS_recvfrom,
// SYS_sendto) on it.
class InterruptWhenBlocked {
public:
    InterruptWhenBlocked(PeerLink& link, long number)
        : thread([&link, number, owner = currentThreadId()] {
              EXPECT_TRUE(eventually([&] { return insideSystemCall(owner, number); }))
                  << "the call never blocked";
              link.interrupt();
          }) {}
    ~InterruptWhenBlocked() { thread.join(); }

private:
    std::thread thread;
};

}  // namespace tw::test
