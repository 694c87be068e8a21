#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "link/PeerLink.h"

namespace tw {

// More sessions with the peer of a link, each on a thread of its own, for
// requests that do not depend on one another: a session answers one request
// at a time, so work that may overlap is spread over sessions instead.
class LinkPool final {
public:
    // Connects and keys `link` as one more session; false when it cannot. Called on the pool's threads.
    using Opener = std::function<bool(PeerLink&)>;
    // Work for one session; each job runs once, on the session that takes it.
    using Job = std::function<void(PeerLink&)>;
    class Task;
    using Ticket = std::shared_ptr<Task>;

    LinkPool(const Opener& open, int sessions);
    // Ends the sessions, breaking those still opening or in the middle of a
    // job, and waits for their threads; jobs not taken are dropped.
    ~LinkPool();
    LinkPool(const LinkPool&) = delete;
    LinkPool& operator=(const LinkPool&) = delete;

    // Queues a job for the first free session.
    Ticket submit(Job job);
    // Returns once the job has run: at once on `own` when no session has taken
    // it yet (also when every session failed), else when its session is done.
    // `own` closing or broken meanwhile (the sync was stopped) breaks the sessions.
    void await(const Ticket& ticket, PeerLink& own);

private:
    void serve(const Opener& open);

    std::mutex lock;
    std::condition_variable changed;
    std::deque<Ticket> queue;     // guarded by lock
    std::vector<PeerLink*> busy;  // sessions opening or in the middle of a job, guarded by lock
    bool closing = false;         // guarded by lock
    std::vector<std::thread> threads;
};

}  // namespace tw
