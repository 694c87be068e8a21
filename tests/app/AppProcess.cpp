/*
 * Starts the application as a child process in an environment of its own and talks to it through
 * files in a test folder. The constructor builds the environment and forks; running() collects the
 * exit status once and keeps it, and both waitExit and the destructor rest on that. A command
 * batch goes in as the file `cmd`, and its acknowledgement is read from `out.txt`. state() is
 * built on command(), and Instance::ready() repeats state() until the server has a port.
 */
#include "AppProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "support/TempDir.h"
#include "support/Waiting.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tw::test {

// Strings, folders and pointer arrays are all prepared before the fork. Between fork and execve
// the child of a threaded process may only make async-signal-safe calls, so it must not allocate
// memory there.
AppProcess::AppProcess(const std::filesystem::path& home, std::vector<std::string> arguments, bool display,
                       const std::filesystem::path& executable, const std::filesystem::path& errorLog) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Dropped so that the values added below are the only ones for their names, and so that
        // the child does not inherit the Qt platform chosen for the test process.
        if (text.starts_with("HOME=") || text.starts_with("XDG_") || text.starts_with("QT_QPA_PLATFORM="))
            continue;
        if (!display && (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY="))) continue;
        environment.push_back(text);
    }
    std::filesystem::create_directories(home / "runtime");
    // The XDG rules want the runtime folder accessible to its owner only. The loop below meets
    // this folder again and leaves its mode as it is.
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    environment.push_back("HOME=" + home.string());
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_DATA_HOME", "share"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_STATE_HOME", "state"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [name, folder] : folders) {
        std::filesystem::create_directories(home / folder);
        environment.push_back(std::string(name) + "=" + (home / folder).string());
    }
    // This first argument is also the path given to execve, which does not search PATH.
    arguments.insert(arguments.begin(), executable.empty() ? TWINSHELF_EXECUTABLE : executable.string());
    // These arrays point into the strings above, so neither vector may change from here on.
    std::vector<char*> argv, envp;
    for (auto& argument : arguments) argv.push_back(argument.data());
    for (auto& entry : environment) envp.push_back(entry.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    child = ::fork();
    if (child == 0) {
        if (!errorLog.empty()) {
            // The descriptor itself closes on exec, while the copy that dup2 puts on stderr does
            // not inherit that flag and stays open.
            const int log = ::open(errorLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // Exit status 126 means that the log could not be set up, as opposed to 127 for a
            // program that could not be started.
            if (log < 0 || ::dup2(log, STDERR_FILENO) < 0) ::_exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

AppProcess::~AppProcess() {
    // A failed fork leaves -1, and kill(-1) would signal every process it may reach. Asking
    // running() first also avoids signalling a pid that was already collected and may belong to
    // another process.
    if (child > 0 && running()) {
        ::kill(child, SIGKILL);
        waitExit(std::chrono::seconds(5));
    }
}

bool AppProcess::running() {
    // Must come first: once the child is collected, waitpid fails for its pid, and the comparison
    // below would report it as running for ever.
    if (status) return false;
    int raw = 0;
    if (::waitpid(child, &raw, WNOHANG) != child) return true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return false;
}

std::optional<int> AppProcess::waitExit(std::chrono::milliseconds limit) {
    // The result is ignored because running() fills `status` as it goes; it is still empty if the
    // limit passed first.
    eventually([&] { return !running(); }, limit);
    return status;
}

bool AppProcess::command(const std::filesystem::path& testDir, const std::string& lines,
                         std::chrono::milliseconds limit) {
    const auto log = testDir / "out.txt";
    std::string batch = lines;
    while (!batch.empty() && batch.back() == '\n') batch.pop_back();
    // For "a\nb\n" this is "ok b\n". With a single line rfind gives npos, and adding 1 wraps to 0,
    // so the whole line is taken.
    const std::string expected = "ok " + batch.substr(batch.rfind('\n') + 1) + "\n";
    // Taken before the batch is handed over, so that an equal acknowledgement from an earlier
    // batch does not count.
    const std::size_t before = readFile(log).size();
    writeFile(testDir / "cmd.tmp", lines);
    // A rename within one folder is atomic, so the application never reads a half-written batch.
    std::filesystem::rename(testDir / "cmd.tmp", testDir / "cmd");
    return eventually([&] { return readFile(log).find(expected, before) != std::string::npos; }, limit);
}

std::optional<nlohmann::json> AppProcess::state(const std::filesystem::path& testDir) {
    // With the old dump gone, a leftover cannot be mistaken for the new answer.
    std::filesystem::remove(testDir / "state.json");
    if (!command(testDir, "state\n")) return std::nullopt;
    // The last argument turns exceptions off, so broken JSON comes back as a discarded value.
    auto parsed = nlohmann::json::parse(readFile(testDir / "state.json"), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

Instance::Instance(const std::filesystem::path& root)
    : home(root / "home"), data(root / "data"), hooks(root / "hooks") {
    std::filesystem::create_directories(hooks);
    std::filesystem::permissions(hooks, std::filesystem::perms::owner_all);
}

std::vector<std::string> Instance::arguments(std::vector<std::string> more) const {
    // The instance's own options go in front of those from the caller.
    more.insert(more.begin(), {"--data=" + data.string(), "--testdir=" + hooks.string()});
    return more;
}

nlohmann::json Instance::ready() const {
    nlohmann::json last;
    eventually([&] {
        const auto state = AppProcess::state(hooks);
        // Kept even while the port is 0, so after a timeout the caller gets the last state seen,
        // or a null value if there was none.
        if (state) last = *state;
        return state && (*state)["serverPort"].get<int>() != 0;
    });
    return last;
}

}  // namespace tw::test
