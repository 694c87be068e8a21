/*
 * Spreads jobs over extra sessions, one thread for each, with a single lock and condition variable
 * guarding the queue, the task flags and the list of busy links. A job is run by whoever first
 * sets `taken`: a session thread in serve or the waiting caller in await. `busy` lets the
 * destructor or a stopped caller interrupt links that belong to other threads.
 */
#include "sync/LinkPool.h"

#include <algorithm>
#include <chrono>

namespace tw {
namespace {

// How often a wait for another session looks whether the sync was stopped.
constexpr auto stopCheck = std::chrono::milliseconds(100);

}  // namespace

class LinkPool::Task {
public:
    explicit Task(Job job) : job(std::move(job)) {}
    Job job;
    bool taken = false;  // guarded by the pool's lock
    bool done = false;   // guarded by the pool's lock
};

LinkPool::LinkPool(const Opener& open, int sessions) {
    // `open` is copied into the thread, since the caller's reference may end before serve uses it.
    for (int i = 0; i < sessions; ++i) threads.emplace_back([this, open] { serve(open); });
}

LinkPool::~LinkPool() {
    {
        std::lock_guard hold(lock);
        closing = true;
        for (PeerLink* link : busy) link->interrupt();
    }
    changed.notify_all();
    for (std::thread& thread : threads) thread.join();
}

LinkPool::Ticket LinkPool::submit(Job job) {
    auto task = std::make_shared<Task>(std::move(job));
    {
        std::lock_guard hold(lock);
        queue.push_back(task);
    }
    changed.notify_all();
    return task;
}

void LinkPool::await(const Ticket& task, PeerLink& own) {
    std::unique_lock hold(lock);
    if (!task->taken) {
        // The ticket stays in the queue; serve drops it when it sees the flag.
        task->taken = true;
        hold.unlock();
        task->job(own);
        hold.lock();
        task->done = true;
        return;
    }
    while (!changed.wait_for(hold, stopCheck, [&] { return task->done; })) {
        if (!own.isOpen() || own.interrupted())
            for (PeerLink* link : busy) link->interrupt();
    }
}

void LinkPool::serve(const Opener& open) {
    PeerLink session;
    PeerLink* const link = &session;
    {
        // Testing `closing` and joining `busy` under one lock leaves no gap: either the destructor
        // finds this link to interrupt, or the thread sees `closing` and leaves.
        std::lock_guard hold(lock);
        if (closing) return;
        busy.push_back(link);
    }
    const bool opened = open && open(session);
    {
        std::lock_guard hold(lock);
        busy.erase(std::find(busy.begin(), busy.end(), link));
        if (!opened || closing) return;
    }
    for (;;) {
        Ticket task;
        {
            std::unique_lock hold(lock);
            changed.wait(hold, [&] { return closing || !queue.empty(); });
            if (closing) break;
            task = std::move(queue.front());
            queue.pop_front();
            if (task->taken) continue;
            task->taken = true;
            busy.push_back(link);
        }
        task->job(session);
        {
            std::lock_guard hold(lock);
            task->done = true;
            // Taken out under the lock before `session` can go out of scope, so nobody interrupts
            // a dead link.
            busy.erase(std::find(busy.begin(), busy.end(), link));
        }
        changed.notify_all();
        // A session that failed takes no more work; what it leaves is taken by await().
        if (!link->isOpen()) return;
    }
    link->bye();
}

}  // namespace tw
