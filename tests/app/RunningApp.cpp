/*
 * Starts the application as a child process and steers it from a test by batches of command lines
 * and JSON state dumps in its hooks folder. The helpers after the class take started instances,
 * send a batch and poll dumps until the wanted state shows. start() has to come first: it sets the
 * port that the linking helpers use both as the address to ask and as the proof of a link.
 */
#include "RunningApp.h"

#include "support/DeviceTestServer.h"
#include "support/LinkUrl.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {

namespace {

// A dump without a device list counts as an empty list, so an instance that gave no dump is simply
// not linked.
bool linkedAt(const nlohmann::json& state, int port) {
    for (const auto& device : state.value("phones", nlohmann::json::array()))
        if (device.value("port", 0) == port) return true;
    return false;
}

}  // namespace

RunningApp::RunningApp(const std::filesystem::path& root, std::vector<std::string> more)
    : folders(root), options(std::move(more)) {}

bool RunningApp::start() {
    // The new process is made before the old one's object is released, so quit a running instance
    // before starting it again.
    process = std::make_unique<AppProcess>(folders.home, folders.arguments(options));
    port = folders.ready().value("serverPort", 0);
    return port != 0;
}

bool RunningApp::quit() {
    return command("quit\n") && process->waitExit(std::chrono::seconds(12)) == 0;
}

nlohmann::json RunningApp::state() const {
    return AppProcess::state(folders.hooks).value_or(nlohmann::json::object());
}

std::string askToLink(const RunningApp& here, const RunningApp& there) {
    if (!here.command("addcomputer\nsheet target:127.0.0.1:" + std::to_string(there.port) + "\n")) return "";
    std::string code;
    eventually([&] {
        const auto dump = there.state();
        // Flag and code come from one dump, so the code belongs to the prompt that was seen; a
        // timeout leaves it empty.
        if (!dump.value("promptOpen", false)) return false;
        code = dump.value("promptCode", "");
        return true;
    });
    return code;
}

bool confirmLinked(const RunningApp& here, const RunningApp& there) {
    // Confirm counts only once the welcome has arrived here.
    return eventually([&] {
        here.command("sheet confirm\n");
        return linkedAt(here.state(), there.port);
    });
}

bool linkComputers(const RunningApp& here, const RunningApp& there) {
    return !askToLink(here, there).empty() && there.command("link yes\n") && confirmLinked(here, there);
}

bool addPairWithComputer(const RunningApp& here, const std::filesystem::path& theirHome,
                         const std::filesystem::path& remote, const std::filesystem::path& local) {
    const std::size_t before = here.state().value("pairs", nlohmann::json::array()).size();
    if (!here.command("addpair\nsheet local:" + local.string() + "\n")) return false;
    // The home folder's children arrive later: ask for them until the folder can be chosen and added.
    return eventually([&] {
        here.command("sheet expand:" + theirHome.string() + "\nsheet tree:" + remote.string() +
                     "\nsheet add\n");
        return here.state().value("pairs", nlohmann::json::array()).size() == before + 1;
    });
}

std::string linkTestPhone(const RunningApp& app, DeviceTestServer& phone,
                          const std::filesystem::path& linkFile) {
    if (!app.command("addphone\n") || !eventually([&] { return std::filesystem::exists(linkFile); }))
        return "";
    const std::string url = readFile(linkFile);
    phone.setPairingSecret(secretOf(url));
    const bool linked = eventually([&] {
        const auto state = app.state();
        // The link test goes first: a dump without devices ends the check there, and looking up a
        // missing key in a const JSON object is undefined.
        return linkedAt(state, phone.port()) && state["sheet"] == -1;
    });
    return linked ? url : "";
}

}  // namespace tw::test
