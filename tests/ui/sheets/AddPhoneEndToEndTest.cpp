#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RunningApp.h"
#include "support/DeviceTestServer.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

bool contains(const nlohmann::json& lines, const std::string& ending) {
    for (const auto& line : lines)
        if (line.get<std::string>().ends_with(ending)) return true;
    return false;
}

// A phone reads the link the open sheet wrote and is reached at the test host.
TEST(AddPhoneEndToEnd, APhoneThatReadTheLinkIsSelectedAndGreeted) {
    TempDir dir;
    DeviceTestServer phone{dir / "phone"};
    const std::filesystem::path linkFile = dir / "link.txt";
    RunningApp app(dir / "app", {"--testlink=" + linkFile.string(),
                                 "--testhost=127.0.0.1:" + std::to_string(phone.port())});
    ASSERT_TRUE(app.start());
    const std::string url = linkTestPhone(app, phone, linkFile);
    ASSERT_TRUE(url.starts_with("twinshelf://pc?k=")) << url;

    nlohmann::json state = app.state();
    ASSERT_EQ(state["phones"].size(), 1u) << state.dump();
    const auto& linked = state["phones"][0];
    EXPECT_TRUE(linked["selected"].get<bool>());
    EXPECT_EQ(linked["title"], "Test iPhone");
    EXPECT_EQ(linked["port"], phone.port());
    EXPECT_TRUE(contains(state["activity"], "Linked with Test iPhone. Now add a folder pair."))
        << state.dump();

    // Opened again, the sheet has a new link and closes on the test word.
    ASSERT_TRUE(app.command("addphone\n"));
    ASSERT_TRUE(eventually([&] { return readFile(linkFile) != url; }));
    ASSERT_TRUE(app.command("sheet other\nsheet cancel\n"));
    EXPECT_EQ(app.state()["sheet"], -1);
}

}  // namespace
}  // namespace tw::test
