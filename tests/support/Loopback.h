#pragma once

#include <utility>

namespace tw::test {

// A TCP listener on 127.0.0.1 with a port the system chose.
class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return listenPort; }
    // The next accepted connection, or -1 when none came within the time.
    int accept(int timeoutMs = 5000);

private:
    int fd = -1;
    int listenPort = 0;
};

// Waits for bytes on `fd` and reads what came; true when some did before the peer closed or the
// limit passed. A peer that sent its first frame is then waiting for the answer.
bool bytesArrive(int fd, int timeoutMs = 20000);

// A loopback port where nothing listens (bound once, then released).
inline int closedPort() {
    LoopbackListener listener;
    return listener.port();
}

// Two ends of one loopback TCP connection: {client, server}. The caller closes both.
std::pair<int, int> connectedSockets();

}  // namespace tw::test
