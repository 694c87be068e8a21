#pragma once

#include <mutex>

namespace tw {

// The cancel token a sheet shares with its background work. Once cancelled it stays so; work reads it
// before each step and again on the GUI thread before it touches the sheet.
class DialogWork {
public:
    void cancel() {
        std::lock_guard hold(lock);
        cancelledValue = true;
    }
    bool cancelled() const {
        std::lock_guard hold(lock);
        return cancelledValue;
    }

private:
    mutable std::mutex lock;
    bool cancelledValue = false;  // guarded by lock
};

}  // namespace tw
