#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tw::test {

// The calling thread's id, for another thread to watch it.
inline pid_t currentThreadId() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// Whether the thread `tid` of this process is inside the system call
// `number` (SYS_recvfrom, SYS_sendto...), as the kernel shows it; lets a test
// act once another thread has really blocked instead of after a guessed pause.
inline bool insideSystemCall(pid_t tid, long number) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    return (in >> first) && first == std::to_string(number);
}

// How many threads of this process are inside the system call `number`.
inline int threadsInsideSystemCall(long number) {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
        if (insideSystemCall(static_cast<pid_t>(std::stol(task.path().filename().string())), number)) ++count;
    return count;
}

}  // namespace tw::test
