#pragma once

#include <deque>
#include <functional>

#include "sync/LinkPool.h"

namespace tw {

// Copies carried over the sessions of a pool and settled on the caller's
// thread one at a time, in the order they were added, whichever session
// carried them. A few are kept in flight ahead of the one being settled.
class SessionWindow final {
public:
    // Settles one copy once its job has run.
    using Settle = std::function<void()>;

    // `own` is the caller's link: it carries what no session took and tells
    // of a stop. `going` says whether the caller goes on; once it says no,
    // what is still in flight is left unsettled.
    SessionWindow(const LinkPool::Opener& open, int sessions, std::size_t ahead, PeerLink& own,
                  std::function<bool()> going);

    // Hands the job to the sessions; settles the first copy when too many are in flight.
    void add(LinkPool::Job job, Settle settle);
    // Settles everything in flight, then runs `step` on the caller's own link
    // unless the caller stopped meanwhile: for work that may not overlap.
    void serially(const std::function<void()>& step);
    // Settles everything in flight.
    void drain();

private:
    struct Pending {
        LinkPool::Ticket ticket;
        Settle settle;
    };
    void settleFirst();

    LinkPool pool;
    const std::size_t ahead;
    PeerLink& own;
    const std::function<bool()> going;
    std::deque<Pending> window;
};

}  // namespace tw
