/*
 * Runs a test peer as a child process, sending commands to its standard input and reading its
 * output back line by line. A reader thread appends complete lines to a list under a mutex, and
 * waitFor searches that list, sleeping on a condition variable until more arrive. Destruction
 * closes the input first and joins the reader only once the child is gone.
 */
#include "server/PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

extern char** environ;

namespace tw::test {

PeerProcess::PeerProcess(const std::string& program, const std::string& dataFolder, bool decline) {
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    // The duplicates lose close-on-exec, so the child keeps just these pipe ends as its input and
    // output.
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<std::string> words = {program, dataFolder};
    if (decline) words.emplace_back("decline");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) child = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // While the parent held this write end, the reader would never see end of file.
    close(fromChild[1]);
    input = toChild[1];
    output = fromChild[0];
    reader = std::thread([this] { readLines(); });
    if (auto ready = waitFor("ready ", std::chrono::seconds(20))) {
        // "ready 4711 ab" gives port 4711 and id "ab"; with no such line the port stays 0.
        std::istringstream words(*ready);
        std::string word;
        words >> word >> serverPort >> peerId;
    }
}

PeerProcess::~PeerProcess() {
    if (input >= 0) close(input);
    if (child > 0) {
        // 300 waits of 50 ms give the child about 15 s to end by itself.
        for (int i = 0; i < 300; ++i) {
            if (waitpid(child, nullptr, WNOHANG) == child) {
                child = -1;
                break;
            }
            usleep(50'000);
        }
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    if (reader.joinable()) reader.join();
    if (output >= 0) close(output);
}

void PeerProcess::send(const std::string& command) {
    const std::string line = command + "\n";
    if (write(input, line.data(), line.size()) < 0) return;
}

void PeerProcess::readLines() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        // From "ab\ncd" the line "ab" is stored and "cd" waits for its newline; a tail still
        // unfinished at the end is dropped.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard hold(lock);
            received.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            arrived.notify_all();
        }
    }
    std::lock_guard hold(lock);
    ended = true;
    arrived.notify_all();
}

std::optional<std::string> PeerProcess::waitFor(const std::string& prefix, std::chrono::milliseconds limit,
                                                std::size_t from, std::size_t* at) {
    std::unique_lock hold(lock);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = from;;) {
        for (; i < received.size(); ++i) {
            if (received[i].starts_with(prefix)) {
                if (at) *at = i;
                return received[i];
            }
        }
        if (ended || arrived.wait_until(hold, deadline) == std::cv_status::timeout) {
            // A line may arrive just as the wait times out, so give up only when nothing is left
            // unsearched.
            if (i == received.size()) return std::nullopt;
        }
    }
}

std::size_t PeerProcess::lineCount() {
    std::lock_guard hold(lock);
    return received.size();
}

std::vector<std::string> PeerProcess::lines() {
    std::lock_guard hold(lock);
    return received;
}

}  // namespace tw::test
