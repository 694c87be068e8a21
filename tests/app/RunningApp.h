#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AppProcess.h"

namespace tw::test {

class DeviceTestServer;

// An instance of the application on folders of its own, which a test starts,
// quits and starts again.
class RunningApp {
public:
    // `more`: launch options besides the data and test folders, used at every start.
    explicit RunningApp(const std::filesystem::path& root, std::vector<std::string> more = {});

    // Launches it and waits until its hooks answer and its server listens.
    bool start();
    // Quits it through the quit command; true when it ended with status 0.
    bool quit();

    bool command(const std::string& lines) const { return AppProcess::command(folders.hooks, lines); }
    // A fresh state dump; an empty object when none came.
    nlohmann::json state() const;

    const Instance folders;
    int port = 0;  // the server's port at the last start
    std::unique_ptr<AppProcess> process;

private:
    std::vector<std::string> options;
};

// `here` opens its add-computer sheet and asks `there` by address; the code
// `there` shows, or "" when no prompt opened.
std::string askToLink(const RunningApp& here, const RunningApp& there);
// Confirms on `here` until `there`, which accepted, is linked here.
bool confirmLinked(const RunningApp& here, const RunningApp& there);
// Asks, answers yes there and confirms here.
bool linkComputers(const RunningApp& here, const RunningApp& there);
// Adds a pair of `local` with `remote` on the selected computer through the
// add-pair sheet; `theirHome` is that computer's home, where its tree starts.
bool addPairWithComputer(const RunningApp& here, const std::filesystem::path& theirHome,
                         const std::filesystem::path& remote, const std::filesystem::path& local);
// Opens the link-a-phone sheet of an app started with --testlink=`linkFile`,
// lets the test phone read the link and waits until the phone is linked; the
// link text, or "" when it never linked.
std::string linkTestPhone(const RunningApp& app, DeviceTestServer& phone,
                          const std::filesystem::path& linkFile);

}  // namespace tw::test
