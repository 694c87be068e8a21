/*
 * Checks that work run on background threads delivers its result on its owner's thread, and
 * delivers nothing once the owner has cancelled or is gone. A latch holds a task at a known point
 * while the test cancels or destroys its owner; the GUI events are then run to see what still
 * arrives. The last tests cover the parts underneath: the hooks of a cancel token, and a thread
 * group that cancels and joins its tasks as it goes away.
 */
#include "model/BackgroundWork.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "QtWaiting.h"

namespace tw {
namespace {

// Holds a task until the test lets it go.
class Latch {
public:
    void open() {
        std::lock_guard held(lock);
        opened = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock held(lock);
        // The condition covers both a spurious wake-up and an open() that came before the wait.
        changed.wait(held, [&] { return opened; });
    }

private:
    std::mutex lock;  // guards opened
    std::condition_variable changed;
    bool opened = false;
};

// An owner as a sheet is one: its work is its last member, so it is cancelled before the rest goes.
struct Owner : QObject {
    explicit Owner(WorkerThreads& threads) : work(threads, *this) {}
    // Written only by result steps, which are expected on the owner's thread, so it needs no lock.
    std::vector<int> results;
    bool offThread = false;
    BackgroundWork work;
};

// Runs what is queued without waiting for more. The repeated rounds give events posted by an
// earlier round their turn, so that an empty result afterwards means something.
void drainPosted() {
    for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
}

TEST(BackgroundWork, AResultReachesItsLiveOwnerOnTheOwnersThread) {
    WorkerThreads threads;
    Owner owner(threads);
    // The first function runs on a worker thread, the second receives its return value on the
    // owner's thread.
    owner.work.run([] { return 7; },
                   [&owner](int result) {
                       owner.results.push_back(result);
                       owner.offThread = QThread::currentThread() != owner.thread();
                   });
    ASSERT_TRUE(eventuallyOnGui([&] { return !owner.results.empty(); }));
    EXPECT_EQ(owner.results, std::vector<int>{7});
    EXPECT_FALSE(owner.offThread);
}

TEST(BackgroundWork, NothingReachesAnOwnerThatCancelledOrWentAway) {
    struct Case {
        const char* why;
        std::function<void(std::unique_ptr<Owner>&)> act;
    };
    const Case cases[] = {
        {"cancelled while the task ran", [](std::unique_ptr<Owner>& owner) { owner->work.cancel(); }},
        // The step would touch a dead owner: under the sanitizer this fails loudly.
        {"gone while the task ran", [](std::unique_ptr<Owner>& owner) { owner.reset(); }},
    };
    for (const Case& c : cases) {
        WorkerThreads threads;
        auto owner = std::make_unique<Owner>(threads);
        // Shared with the step, because in one case the owner is gone by the time the count is
        // read.
        auto steps = std::make_shared<std::atomic<int>>(0);
        Latch latch;
        owner->work.run(
            [&latch] {
                latch.wait();
                return 1;
            },
            [steps, o = owner.get()](int result) {
                ++*steps;
                o->results.push_back(result);
            });
        // The task is still held by the latch here. Neither act may wait for the task to end,
        // since the latch opens only on the next line and the test would hang.
        c.act(owner);
        latch.open();
        // Once no task is running, anything a task would still post has been posted, and draining
        // the queue then settles the matter.
        ASSERT_TRUE(eventuallyOnGui([&] { return threads.running() == 0; })) << c.why;
        drainPosted();
        EXPECT_EQ(steps->load(), 0) << c.why;
    }
}

TEST(BackgroundWork, AResultQueuedBeforeTheCancelIsDroppedToo) {
    WorkerThreads threads;
    Owner owner(threads);
    owner.work.run([] { return 1; }, [&owner](int result) { owner.results.push_back(result); });
    // Waits without running the GUI thread's queue, where the result now waits.
    while (threads.running() != 0) std::this_thread::yield();
    // The task has ended and its result sits in the queue, so the cancel must be looked at again
    // on delivery and not just when the result is posted.
    owner.work.cancel();
    drainPosted();
    EXPECT_TRUE(owner.results.empty());
}

TEST(CancelToken, HooksRunOnceAtTheCancelAndLateOnesAtOnce) {
    CancelToken token;
    int early = 0, late = 0;
    token.onCancel([&] { ++early; });
    EXPECT_EQ(early, 0);
    token.cancel();
    // A repeated cancel must not run the hooks again.
    token.cancel();
    EXPECT_EQ(early, 1);
    token.onCancel([&] { ++late; });
    EXPECT_EQ(late, 1) << "a hook given after the cancel runs at once";
    EXPECT_TRUE(token.cancelled());
}

TEST(WorkerThreads, GoingAwayCancelsEveryTaskAndWaitsForIt) {
    auto token = std::make_shared<CancelToken>();
    std::atomic<bool> ended = false;
    Latch cancelled;
    {
        WorkerThreads threads;
        // Only the cancel opens the latch, so a thread group that joined without cancelling first
        // would hang here.
        token->onCancel([&cancelled] { cancelled.open(); });
        threads.start(token, [&] {
            cancelled.wait();
            ended = true;
        });
        // Certain to be 1, as the task cannot pass the latch yet.
        EXPECT_EQ(threads.running(), 1u);
    }
    EXPECT_TRUE(token->cancelled());
    // Set as the task's last step and read right after the scope ends, so it is true only if the
    // destructor waited.
    EXPECT_TRUE(ended) << "joined, not left running";
}

}  // namespace
}  // namespace tw
