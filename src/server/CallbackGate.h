#pragma once

#include <condition_variable>
#include <mutex>

namespace tw {

// Lets calls through until closed (the owner's callbacks, the server's store
// calls); close() returns once the calls already in progress have ended, so
// none runs after it.
class CallbackGate {
public:
    // Runs `call` unless the gate is closed; false when it did not run.
    template <class Call>
    bool pass(Call&& call) {
        {
            std::lock_guard hold(lock);
            if (closed) return false;
            ++inProgress;
        }
        struct Leave {
            CallbackGate& gate;
            ~Leave() { gate.leave(); }
        } leave{*this};
        call();
        return true;
    }

    // Not to be called from a call that passes this gate.
    void close() {
        std::unique_lock hold(lock);
        closed = true;
        ended.wait(hold, [this] { return inProgress == 0; });
    }

private:
    void leave() {
        std::lock_guard hold(lock);
        if (--inProgress == 0) ended.notify_all();
    }

    std::mutex lock;  // guards the two fields below
    bool closed = false;
    int inProgress = 0;
    std::condition_variable ended;
};

}  // namespace tw
