#pragma once

#include <mutex>

namespace tw {

// The cancel token a sheet shares with its background work. Once cancelled it
// stays cancelled.
class DialogWork {
public:
    void cancel() {
        std::lock_guard held(lock);
        cancelledValue = true;
    }
    bool cancelled() const {
        std::lock_guard held(lock);
        return cancelledValue;
    }
    // Runs `step` under the lock unless cancelled, so the sheet cannot go away
    // while the step hands it a result. Keep the step short.
    template <typename Step>
    void unlessCancelled(Step step) const {
        std::lock_guard held(lock);
        if (!cancelledValue) step();
    }

private:
    mutable std::mutex lock;      // guards cancelledValue
    bool cancelledValue = false;  // guarded by lock
};

}  // namespace tw
