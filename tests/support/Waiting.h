#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tw::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls a condition until it holds or the time is up; true when it held.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace tw::test
