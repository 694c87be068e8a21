#pragma once

#include <chrono>
#include <functional>

namespace tw {

using AnswerCallback = std::function<void(bool)>;

// Asks the user from a background thread and blocks it until the answer:
// `show` is handed an answer callback (callable once, from any thread, even
// after this returned). Waiting stops when `giveUp` turns true (checked every
// 0.25 s) or the wall clock passes `limit`; then `close` runs and the answer is no.
bool waitForAnswer(const std::function<bool()>& giveUp, const std::function<void(AnswerCallback)>& show,
                   const std::function<void()>& close, std::chrono::system_clock::duration limit);
// The same with the clock given (tests pass their own).
using WallClock = std::function<std::chrono::system_clock::time_point()>;
bool waitForAnswer(const std::function<bool()>& giveUp, const std::function<void(AnswerCallback)>& show,
                   const std::function<void()>& close, std::chrono::system_clock::duration limit,
                   const WallClock& now);

}  // namespace tw
