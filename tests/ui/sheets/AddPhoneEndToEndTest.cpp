#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "AppProcess.h"
#include "support/DeviceTestServer.h"
#include "support/LinkUrl.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool contains(const nlohmann::json& lines, const std::string& ending) {
    for (const auto& line : lines)
        if (line.get<std::string>().ends_with(ending)) return true;
    return false;
}

// A phone reads the link the open sheet wrote and is reached at the test host.
TEST(AddPhoneEndToEnd, APhoneThatReadTheLinkIsSelectedAndGreeted) {
    TempDir dir;
    DeviceTestServer phone{dir / "phone"};
    const std::filesystem::path home = dir / "home", data = dir / "data", hooks = dir / "hooks",
                                linkFile = dir / "link.txt";
    std::filesystem::create_directories(hooks);
    std::filesystem::permissions(hooks, std::filesystem::perms::owner_all);
    AppProcess app(
        home, {"--data=" + data.string(), "--testdir=" + hooks.string(), "--testlink=" + linkFile.string(),
               "--testhost=127.0.0.1:" + std::to_string(phone.port())});
    ASSERT_TRUE(AppProcess::command(hooks, "addphone\n"));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(linkFile); }));
    const std::string url = readAll(linkFile);
    ASSERT_TRUE(url.starts_with("twinshelf://pc?k=")) << url;
    phone.setPairingSecret(secretOf(url));

    nlohmann::json state;
    ASSERT_TRUE(eventually([&] {
        state = AppProcess::state(hooks).value_or(nlohmann::json::object());
        return state.contains("phones") && state["phones"].size() == 1 && state["sheet"] == -1;
    })) << state.dump();
    const auto& linked = state["phones"][0];
    EXPECT_TRUE(linked["selected"].get<bool>());
    EXPECT_EQ(linked["title"], "Test iPhone");
    EXPECT_EQ(linked["port"], phone.port());
    EXPECT_TRUE(contains(state["activity"], "Linked with Test iPhone. Now add a folder pair."))
        << state.dump();

    // Opened again, the sheet has a new link and closes on the test word.
    ASSERT_TRUE(AppProcess::command(hooks, "addphone\n"));
    ASSERT_TRUE(eventually([&] { return readAll(linkFile) != url; }));
    ASSERT_TRUE(AppProcess::command(hooks, "sheet other\nsheet cancel\n"));
    state = AppProcess::state(hooks).value_or(nlohmann::json::object());
    EXPECT_EQ(state["sheet"], -1);
}

}  // namespace
}  // namespace tw::test
