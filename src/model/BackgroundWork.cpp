/*
 * Keeps background threads and the tokens that cancel them. Each task has its own thread, stored
 * beside its token and a flag set as its last step. Starting a task clears away finished ones, and
 * stopping cancels and joins all.
 */
#include "model/BackgroundWork.h"

namespace tw {

void CancelToken::cancel() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard held(lock);
        cancelledValue = true;
        due.swap(hooks);
    }
    // Run outside the lock, as a hook that asks cancelled() would deadlock. The swap makes each
    // hook run once.
    for (const auto& hook : due) hook();
}

bool CancelToken::cancelled() const {
    std::lock_guard held(lock);
    return cancelledValue;
}

void CancelToken::onCancel(std::function<void()> hook) {
    {
        std::lock_guard held(lock);
        // Test and insertion share one lock, so a hook is either taken by cancel() or run below,
        // never lost.
        if (!cancelledValue) {
            hooks.push_back(std::move(hook));
            return;
        }
    }
    hook();
}

void WorkerThreads::start(std::shared_ptr<CancelToken> token, std::function<void()> task) {
    std::list<Worker> over;
    {
        std::lock_guard held(lock);
        for (auto it = workers.begin(); it != workers.end();) {
            const auto next = std::next(it);
            if (it->finished->load()) over.splice(over.end(), workers, it);
            it = next;
        }
        auto finished = std::make_shared<std::atomic<bool>>(false);
        workers.push_back(Worker{std::move(token), finished, std::thread([finished, task = std::move(task)] {
                                     task();
                                     finished->store(true);
                                 })});
    }
    for (Worker& worker : over) worker.thread.join();
}

void WorkerThreads::stopAll() {
    std::list<Worker> all;
    {
        std::lock_guard held(lock);
        all.swap(workers);
    }
    // All are cancelled before the first join, so the tasks wind down together.
    for (Worker& worker : all) worker.token->cancel();
    for (Worker& worker : all) worker.thread.join();
}

std::size_t WorkerThreads::running() const {
    std::lock_guard held(lock);
    std::size_t count = 0;
    for (const Worker& worker : workers) count += worker.finished->load() ? 0 : 1;
    return count;
}

}  // namespace tw
