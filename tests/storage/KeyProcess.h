/*
 * Starts the helper program with an adjusted environment, collects what it prints through a pipe
 * and times it from start to exit. A failed start gives an empty output rather than an error, so
 * callers check the length of the result.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The identity-key tests' second process (storage_key_helper).
namespace tw::test {

struct Outcome {
    std::string output;
    double seconds = 0;
};

// Runs a program with changes to this process's environment (nullopt removes a
// variable) and returns its first output line and how long it took.
inline Outcome run(const std::vector<std::string>& args,
                   const std::map<std::string, std::optional<std::string>>& changes = {}) {
    // A changed variable is first left out of the copy, then added with its new value if it has
    // one, so no name appears twice.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) env.push_back(name + "=" + *value);
    // These pointers lead into args and env, which must stay unchanged until the program is
    // started.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the writing end open, the read loop would never see the end of the
    // output.
    close(pipeFds[1]);
    Outcome result;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, n);
    close(pipeFds[0]);
    // Waiting comes after reading, since a child blocked on a full pipe would never exit.
    if (spawned == 0) waitpid(pid, nullptr, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.output = result.output.substr(0, result.output.find('\n'));
    return result;
}

inline std::string publicKeyIn(const std::filesystem::path& folder,
                               const std::map<std::string, std::optional<std::string>>& changes = {}) {
    return run({KEY_HELPER, "key", folder.string()}, changes).output;
}

}  // namespace tw::test
