/*
 * Blocks the calling thread until a prompt is answered, given up or out of time. The callback and
 * the loop share one AnswerCell through a shared_ptr, so a late answer still finds a live cell.
 */
#include "model/PromptWait.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace tw {

namespace {

struct AnswerCell {
    std::mutex lock;  // guards both fields
    std::condition_variable arrived;
    bool answered = false;
    bool answer = false;
};

}  // namespace

bool waitForAnswer(const std::function<bool()>& giveUp, const std::function<void(AnswerCallback)>& show,
                   const std::function<void()>& close, std::chrono::system_clock::duration limit) {
    return waitForAnswer(giveUp, show, close, limit, [] { return std::chrono::system_clock::now(); });
}

bool waitForAnswer(const std::function<bool()>& giveUp, const std::function<void(AnswerCallback)>& show,
                   const std::function<void()>& close, std::chrono::system_clock::duration limit,
                   const WallClock& now) {
    auto cell = std::make_shared<AnswerCell>();
    show([cell](bool answer) {
        std::lock_guard held(cell->lock);
        // The first answer wins; later calls change nothing.
        if (cell->answered) return;
        cell->answered = true;
        cell->answer = answer;
        cell->arrived.notify_all();
    });
    // The limit counts from the moment `show` has returned.
    const auto deadline = now() + limit;
    for (;;) {
        if (now() >= deadline) break;
        if (giveUp && giveUp()) break;
        std::unique_lock held(cell->lock);
        // The predicate catches an answer given before the wait began, even inside `show`, and
        // ignores spurious wakeups. `close` is not run on this path.
        if (cell->arrived.wait_for(held, std::chrono::milliseconds(250), [&] { return cell->answered; }))
            return cell->answer;
    }
    close();
    return false;
}

}  // namespace tw
