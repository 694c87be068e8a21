#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

// A test peer (one store, engine and server) in a child process, driven by
// line commands; every line it prints is kept for the test to wait on.
class PeerProcess {
public:
    // Starts the peer over `dataFolder` and waits for its "ready" line.
    PeerProcess(const std::string& program, const std::string& dataFolder, bool decline = false);
    // Closes its input and waits for it; kills it when it does not end.
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    int port() const { return serverPort; }
    const std::string& id() const { return peerId; }

    void send(const std::string& command);
    // The first line from `from` on (an index into every line so far) that
    // begins with `prefix`, waiting up to `limit`; its index is put in `at`.
    std::optional<std::string> waitFor(const std::string& prefix, std::chrono::milliseconds limit,
                                       std::size_t from = 0, std::size_t* at = nullptr);
    std::size_t lineCount();
    std::vector<std::string> lines();

private:
    void readLines();

    pid_t child = -1;
    int input = -1;
    int output = -1;
    std::thread reader;
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> received;
    bool ended = false;
    int serverPort = 0;
    std::string peerId;
};

}  // namespace tw::test
