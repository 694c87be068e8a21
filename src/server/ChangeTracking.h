#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tw {

// Which linked computers are owed a change notice: a change in a folder they
// keep in sync is theirs to hear of unless it is an echo of their own writes
// through this server. Paths here are in the form the watches compare them
// (see SharedFolderWatches::comparedForm).
class ChangeTracking {
public:
    // `onMarked` runs, with no lock held, after a change marked a computer.
    ChangeTracking(std::chrono::milliseconds echoWindow, std::function<void()> onMarked);

    // The computer is about to change this path through the server.
    void touch(const std::string& id, const std::string& form);
    // The computer touched this path, a folder above it, or something inside it.
    bool isTouched(const std::string& id, const std::string& form) const;
    // Changes in a watched folder, for the computers that keep it in sync:
    // `full` when the watch lost events, `scan` when the network poll found them.
    void changed(const std::set<std::string>& owners, const std::vector<std::string>& forms, bool full,
                 bool scan);

    // A session with the computer passed its welcome, and ended; true when no other session of it is
    // still open (a computer may sync over more than one session at once).
    void sessionBegan(const std::string& id);
    bool sessionEnded(const std::string& id);

    // Marks computers as owed a notice since `at` (monotonic ms).
    void mark(const std::vector<std::string>& ids, std::int64_t at);
    // Takes the computers whose mark has rested `quietMs` by `now` and that
    // have no session open; their marks are gone.
    std::vector<std::string> takeDue(std::int64_t now, std::int64_t quietMs);

private:
    friend struct PeerServerProbe;

    bool isTouchedHeld(const std::string& id, const std::string& form) const;

    const std::chrono::milliseconds echoWindow;
    const std::function<void()> onMarked;

    mutable std::mutex lock;  // guards every field below
    // Looked up by views of a path: no copy of it for a look.
    using Paths = std::set<std::string, std::less<>>;
    std::map<std::string, Paths> touched;
    std::map<std::string, Paths> touchedDirs;
    std::map<std::string, int> activeSessions;        // sessions past their welcome, per computer
    std::map<std::string, std::int64_t> lastSession;  // when its last session ended (monotonic ms)
    std::map<std::string, std::int64_t> dirtyPeers;   // owed a notice since (monotonic ms)
};

}  // namespace tw
