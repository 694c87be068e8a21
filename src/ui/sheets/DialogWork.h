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
        std::lock_guard guard(lock);
        cancelledValue = true;
    }
    bool cancelled() const {
        std::lock_guard guard(lock);
        return cancelledValue;
    }

private:
    mutable std::mutex lock;  // guards cancelledValue
    bool cancelledValue = false;
};

}  // namespace tw
