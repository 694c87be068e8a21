/*
 * Starts the real application as a process and lets a second thread play a computer that asks to
 * link with it. The test steers the application through a folder of hooks: it polls the state
 * found there, sends commands and looks for the pictures they leave. The asking thread waits for
 * an answer while the main thread checks the prompt and says no, so the two must run side by side.
 */
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "AppProcess.h"
#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

// Each window is one line of text. The space after the class name keeps out longer names with the
// same start, and the ending leaves out a window that exists but is hidden.
bool promptWindowShown(const nlohmann::json& state) {
    for (const auto& line : state["windows"]) {
        const std::string text = line.get<std::string>();
        if (text.starts_with("PromptWindow ") && text.ends_with("visible=true")) return true;
    }
    return false;
}

// A computer asks the running application to link; its user answers no.
TEST(LinkPromptEndToEnd, AnswerNoLeavesNeitherSideLinked) {
    TempDir dir;
    const std::filesystem::path home = dir / "home", data = dir / "data", hooks = dir / "hooks";
    std::filesystem::create_directories(hooks);
    std::filesystem::permissions(hooks, std::filesystem::perms::owner_all);
    AppProcess app(home, {"--data=" + data.string(), "--testdir=" + hooks.string()});
    // Zero means that the server is not up yet; the state may also be absent at first, so both are
    // polled.
    int port = 0;
    ASSERT_TRUE(eventually([&] {
        const auto state = AppProcess::state(hooks);
        if (state) port = (*state)["serverPort"].get<int>();
        return port != 0;
    }));

    std::promise<std::string> shownCode;
    // The future of std::async waits for its thread when destroyed. Declared after the application
    // and the promise, it ends first, so an early return from a failed assertion leaves neither in
    // use.
    auto asking = std::async(std::launch::async, [&] {
        PeerLink link;
        if (!link.connect("127.0.0.1", port, 3000)) return LinkStatus::failed;
        const crypto::PrivateKey key = crypto::generatePrivateKey();
        auto [status, code] = link.pairStart(key);
        shownCode.set_value(code);
        if (status != LinkStatus::ok) return status;
        PhoneHello hello;
        return link.pairFinish(key, "Asking computer", hello);
    });
    const std::string code = shownCode.get_future().get();
    ASSERT_FALSE(code.empty());

    nlohmann::json state;
    ASSERT_TRUE(eventually([&] {
        state = AppProcess::state(hooks).value_or(nlohmann::json::object());
        // With no state yet the object is empty, and promptOpen falls back to false. That stops
        // the check before promptWindowShown reads "windows", a key which has to exist there.
        return state.value("promptOpen", false) && promptWindowShown(state);
    }));
    EXPECT_EQ(state["promptCode"], code) << "the code on both screens";
    ASSERT_TRUE(AppProcess::command(hooks, "snap asked\n"));
    const QImage prompt((hooks / "asked-link.png").c_str());
    EXPECT_FALSE(prompt.isNull()) << "the open prompt has its picture";
    EXPECT_GE(prompt.width(), 200);

    // Both commands go in one text and run in order, so the second picture is taken after the
    // refusal.
    ASSERT_TRUE(AppProcess::command(hooks, "link no\nsnap after\n"));
    EXPECT_TRUE(std::filesystem::exists(hooks / "after.png"));
    EXPECT_FALSE(std::filesystem::exists(hooks / "after-link.png")) << "no prompt, no picture";
    EXPECT_EQ(asking.get(), LinkStatus::failed) << "the asking computer is refused";
    state = AppProcess::state(hooks).value();
    EXPECT_FALSE(state["promptOpen"].get<bool>());
    EXPECT_FALSE(promptWindowShown(state));
    EXPECT_TRUE(state["phones"].empty()) << "nothing was stored here";
}

}  // namespace
}  // namespace tw::test
