#pragma once

#include <memory>
#include <mutex>

namespace tw {

// The cancel token a sheet shares with its background work: once cancelled it stays so,
// and work checks it before each step and again before it touches the sheet.
class DialogWork {
public:
    static std::shared_ptr<DialogWork> make() { return std::make_shared<DialogWork>(); }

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
