#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "server/ChangeTracking.h"
#include "server/ServerStore.h"
#include "server/SessionTable.h"

namespace tw {

// Tells linked computers that folders they keep in sync changed here: a
// computer whose mark has rested `quiet` with no session open gets one
// "changed" request, sent as a client, one computer at a time.
class ChangeNotices {
public:
    ChangeNotices(ServerStore& store, ChangeTracking& tracking, SessionTable& sessions,
                  std::chrono::milliseconds quiet)
        : store(store), tracking(tracking), sessions(sessions), quiet(quiet) {}

    // The notify thread's body: returns once the sessions are stopping.
    // `stopRequested` is the cancel check of the connections it makes.
    void loop(const std::function<bool()>& stopRequested);
    // Sends one notice to the computer now, whatever the outcome.
    void notify(const std::string& id, const std::function<bool()>& stopRequested);
    // Makes the loop look at the marks at once.
    void wake();
    // "changed" notices a peer answered.
    int sent() const;
    // When (monotonic ms) the loop last looked at the marks, counted once the
    // notices it sent then are done: lets tests wait past a due time.
    std::int64_t lookedAt() const;

private:
    ServerStore& store;
    ChangeTracking& tracking;
    SessionTable& sessions;
    const std::chrono::milliseconds quiet;

    mutable std::mutex lock;  // guards the fields below; never held with another lock
    bool woken = false;
    int sentCount = 0;
    std::int64_t lastLook = 0;
    std::condition_variable wakeUp;  // with `lock`: `woken` was set
};

}  // namespace tw
