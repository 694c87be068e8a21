#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tw::test {

// The real application started as a child process, with HOME and every XDG
// folder inside `home`, driven through its test folder.
class AppProcess {
public:
    // `display` false starts it without DISPLAY or WAYLAND_DISPLAY, as a launch that needs none;
    // `executable` replaces the build's own program, e.g. one laid out as an install; `errorLog`
    // takes what it writes to stderr.
    AppProcess(const std::filesystem::path& home, std::vector<std::string> arguments, bool display = true,
               const std::filesystem::path& executable = {}, const std::filesystem::path& errorLog = {});
    ~AppProcess();  // kills it when still running

    pid_t pid() const { return child; }
    // The exit status once it ended within the limit (-1 for a death by signal), else none.
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    bool running();

    // Writes one command batch into a test folder; waits until the app logged the last line.
    static bool command(const std::filesystem::path& testDir, const std::string& lines,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Asks for a fresh state dump and reads it.
    static std::optional<nlohmann::json> state(const std::filesystem::path& testDir);

private:
    pid_t child = -1;
    std::optional<int> status;
};

// One instance's folders: its home (with every XDG folder), data folder and test folder.
struct Instance {
    explicit Instance(const std::filesystem::path& root);
    std::vector<std::string> arguments(std::vector<std::string> more = {}) const;
    // Waits until the hooks answer and the server listens; the last state read.
    nlohmann::json ready() const;
    std::filesystem::path home, data, hooks;
};

}  // namespace tw::test
