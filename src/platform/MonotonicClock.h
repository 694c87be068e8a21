#pragma once

#include <chrono>
#include <cstdint>

namespace tw {

// Milliseconds of the monotonic clock (time since boot): the time marks of
// the sync engine and the peer server, unmoved by changes of the wall clock.
inline std::int64_t monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace tw
