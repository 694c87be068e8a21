#pragma once

#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tw {

// Once cancelled it stays so. Work checks it before each step; a call that blocks and can be
// interrupted from another thread registers the interruption with onCancel.
class CancelToken {
public:
    void cancel();
    bool cancelled() const;
    // Runs `hook` at the cancel, or at once when it came already. The hook may run on any thread.
    void onCancel(std::function<void()> hook);
    // Runs `step` under the lock unless cancelled, so a cancel waits until the step is over. Keep it short.
    template <typename Step>
    void unlessCancelled(Step step) const {
        std::lock_guard held(lock);
        if (!cancelledValue) step();
    }

private:
    mutable std::mutex lock;                   // guards both fields
    bool cancelledValue = false;               // guarded by lock
    std::vector<std::function<void()>> hooks;  // guarded by lock; emptied by the cancel
};

// The threads of background work. A task gets a thread of its own: the core's calls block for
// seconds to minutes, which a small pool would queue behind each other. Going away cancels every
// task's token and joins the threads, so no task outlives what it borrowed from the owner of this.
class WorkerThreads {
public:
    WorkerThreads() = default;
    ~WorkerThreads() { stopAll(); }
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void start(std::shared_ptr<CancelToken> token, std::function<void()> task);
    // Cancels every token and waits for every thread; later starts still work.
    void stopAll();
    // Tasks started and not yet over.
    std::size_t running() const;

private:
    struct Worker {
        std::shared_ptr<CancelToken> token;
        std::shared_ptr<std::atomic<bool>> finished;
        std::thread thread;
    };

    mutable std::mutex lock;    // guards workers
    std::list<Worker> workers;  // guarded by lock; finished ones are joined at the next start
};

// How a task reaches its owner: a copy outlives the owner safely. `post` hands a step to the
// owner's thread, where it runs only while the owner lives and its work is not cancelled.
class WorkOwner {
public:
    WorkOwner(QObject* context, std::shared_ptr<CancelToken> token)
        : context(context), token(std::move(token)) {}

    bool cancelled() const { return token->cancelled(); }
    const std::shared_ptr<CancelToken>& cancelToken() const { return token; }

    template <typename Apply>
    void post(Apply apply) const {
        // The owner cancels before its context dies, so the context lives while the lock is held;
        // a call still queued when it dies is dropped with it.
        token->unlessCancelled([&] {
            QMetaObject::invokeMethod(
                context,
                [token = token, apply = std::move(apply)]() mutable {
                    if (!token->cancelled()) apply();
                },
                Qt::QueuedConnection);
        });
    }

private:
    QObject* context;
    std::shared_ptr<CancelToken> token;
};

// Work off the GUI thread for one owner (a sheet, the hooks, the commands), run on `threads`, which
// outlive the owner. The owner holds this as a member after its `context`, or is the context
// itself: going away cancels before the context dies.
class BackgroundWork {
public:
    BackgroundWork(WorkerThreads& threads, QObject& context)
        : threads(threads), owner(&context, std::make_shared<CancelToken>()) {}
    ~BackgroundWork() { cancel(); }
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    void cancel() { owner.cancelToken()->cancel(); }
    bool cancelled() const { return owner.cancelled(); }
    // For a call that blocks in a task and that another thread can interrupt.
    void onCancel(std::function<void()> hook) { owner.cancelToken()->onCancel(std::move(hook)); }

    // Runs `task(owner)` on a thread of its own; it reports through the owner's post.
    template <typename Task>
    void start(Task task) {
        threads.start(owner.cancelToken(),
                      [owner = owner, task = std::move(task)]() mutable { task(owner); });
    }
    // Runs `work()` off the GUI thread and hands its result to `done` on the owner's thread.
    template <typename Work, typename Done>
    void run(Work work, Done done) {
        start([work = std::move(work), done = std::move(done)](const WorkOwner& owner) mutable {
            if (owner.cancelled()) return;
            owner.post([result = work(), done = std::move(done)]() mutable { done(result); });
        });
    }

private:
    WorkerThreads& threads;
    const WorkOwner owner;
};

}  // namespace tw
