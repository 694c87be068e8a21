/*
 * Jobs go to the pool at once and wait in a queue whose front is awaited and settled first, so
 * settling keeps the order of adding even when a later job ends earlier.
 */
#include "sync/SessionWindow.h"

#include <utility>

namespace tw {

SessionWindow::SessionWindow(const LinkPool::Opener& open, int sessions, std::size_t ahead, PeerLink& own,
                             std::function<bool()> going)
    : pool(open, sessions), ahead(ahead), own(own), going(std::move(going)) {}

void SessionWindow::add(LinkPool::Job job, Settle settle) {
    window.push_back(Pending{pool.submit(std::move(job)), std::move(settle)});
    // With `ahead` at 2, the third add() blocks until the first job has run.
    if (window.size() > ahead) settleFirst();
}

void SessionWindow::serially(const std::function<void()>& step) {
    drain();
    if (going()) step();
}

void SessionWindow::drain() {
    while (!window.empty() && going()) settleFirst();
}

void SessionWindow::settleFirst() {
    Pending pending = std::move(window.front());
    window.pop_front();
    pool.await(pending.ticket, own);
    // Stopped meanwhile: the caller's later runs meet what the job left.
    if (going()) pending.settle();
}

}  // namespace tw
