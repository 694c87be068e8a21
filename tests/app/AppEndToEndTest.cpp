#include <signal.h>

#include <gtest/gtest.h>

#include "AppProcess.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

TEST(AppEndToEnd, SecondLaunchWakesTheFirstAndExits) {
    TempDir dir;
    Instance one(dir.path());
    AppProcess first(one.home, one.arguments());
    EXPECT_TRUE(one.ready()["window"].get<bool>()) << "a normal launch shows the window";
    ASSERT_TRUE(AppProcess::command(one.hooks, "hide\n"));
    EXPECT_FALSE(AppProcess::state(one.hooks).value()["window"].get<bool>());

    // The second launch needs no display: it never gets as far as the toolkit, which would fail without one.
    AppProcess second(one.home, {"--data=" + one.data.string()}, false);
    EXPECT_EQ(second.waitExit(20s), 0);
    EXPECT_TRUE(eventually([&] { return AppProcess::state(one.hooks).value()["window"].get<bool>(); }))
        << "the first instance shows its window again";
    EXPECT_TRUE(first.running());
}

TEST(AppEndToEnd, WithoutAGraphicalSessionSaysSoAndFails) {
    TempDir dir;
    Instance one(dir.path());
    const auto errors = dir / "stderr.txt";
    AppProcess app(one.home, one.arguments(), false, {}, errors);
    EXPECT_EQ(app.waitExit(10s), 1);
    EXPECT_EQ(readFile(errors),
              "Twinshelf needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n");
    EXPECT_FALSE(std::filesystem::exists(one.data / ".show")) << "it never listened for a second launch";
    // The lock went with it: a launch with a display runs.
    AppProcess again(one.home, one.arguments());
    EXPECT_NE(one.ready()["serverPort"], 0);
}

TEST(AppEndToEnd, LoginLaunchStartsHidden) {
    TempDir dir;
    Instance one(dir.path());
    AppProcess app(one.home, one.arguments({"--login-launch"}));
    const auto state = one.ready();
    EXPECT_FALSE(state["window"].get<bool>());
    EXPECT_EQ(state["sheet"], -1);
    for (const auto& line : state["windows"])
        EXPECT_EQ(line.get<std::string>().find("MainWindow"), std::string::npos);
    ASSERT_TRUE(AppProcess::command(one.hooks, "show\n"));
    EXPECT_TRUE(AppProcess::state(one.hooks).value()["window"].get<bool>());
}

TEST(AppEndToEnd, SigtermEndsCleanlyAndFreesTheLock) {
    TempDir dir;
    Instance one(dir.path());
    {
        AppProcess app(one.home, one.arguments());
        one.ready();
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        ASSERT_EQ(::kill(app.pid(), SIGINT), 0);  // a second request while ending changes nothing
        EXPECT_EQ(app.waitExit(20s), 0);
    }
    // The relaunch holds the lock: it runs on, and a further launch only wakes it.
    AppProcess again(one.home, one.arguments());
    EXPECT_NE(one.ready()["serverPort"], 0);
    AppProcess third(one.home, {"--data=" + one.data.string()}, false);
    EXPECT_EQ(third.waitExit(20s), 0);
    EXPECT_TRUE(again.running());
    // The quit command takes the same road.
    ASSERT_TRUE(AppProcess::command(one.hooks, "quit\n"));
    EXPECT_EQ(again.waitExit(12s), 0);
}

TEST(AppEndToEnd, TwoDataFoldersRunSideBySide) {
    TempDir dir;
    Instance one(dir / "one"), two(dir / "two");
    AppProcess first(one.home, one.arguments());
    AppProcess second(one.home, two.arguments());
    const int portOne = one.ready()["serverPort"];
    const int portTwo = two.ready()["serverPort"];
    EXPECT_NE(portOne, 0);
    EXPECT_NE(portTwo, 0);
    EXPECT_NE(portOne, portTwo);
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
}

}  // namespace
}  // namespace tw::test
