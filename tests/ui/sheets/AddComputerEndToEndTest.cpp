// Two real instances in one network namespace of their own: one links the other through its sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "AppProcess.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

// One running instance with its own home, data and test folder.
struct Instance {
    std::filesystem::path hooks;
    std::unique_ptr<AppProcess> app;
    int port = 0;

    Instance(const std::filesystem::path& root) : hooks(root / "hooks") {
        std::filesystem::create_directories(hooks);
        std::filesystem::permissions(hooks, std::filesystem::perms::owner_all);
        app = std::make_unique<AppProcess>(
            root / "home",
            std::vector<std::string>{"--data=" + (root / "data").string(), "--testdir=" + hooks.string()});
    }
    bool started() {
        return eventually([&] {
            const auto dump = AppProcess::state(hooks);
            if (dump) port = (*dump)["serverPort"].get<int>();
            return port != 0;
        });
    }
    nlohmann::json state() const { return AppProcess::state(hooks).value_or(nlohmann::json::object()); }
};

class AddComputerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(here.started());
        ASSERT_TRUE(there.started());
        ASSERT_NE(here.port, there.port);
    }
    // This instance opens its sheet and links the other one by address; returns the code shown there.
    std::string askThere() {
        EXPECT_TRUE(AppProcess::command(
            here.hooks, "addcomputer\nsheet target:127.0.0.1:" + std::to_string(there.port) + "\n"));
        std::string code;
        EXPECT_TRUE(eventually([&] {
            const auto dump = there.state();
            if (!dump.value("promptOpen", false)) return false;
            code = dump.value("promptCode", "");
            return true;
        }));
        return code;
    }

    // Confirm counts only once the welcome has arrived here.
    bool confirmedHere() {
        return eventually([&] {
            AppProcess::command(here.hooks, "sheet confirm\n");
            return here.state()["phones"].size() == 1;
        });
    }

    TempDir dir;
    Instance here{dir / "here"};
    Instance there{dir / "there"};
};

TEST_F(AddComputerEndToEnd, LinkingByCodeStoresEachComputerOnTheOther) {
    const std::string code = askThere();
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}"))) << code;
    ASSERT_TRUE(AppProcess::command(there.hooks, "link yes\n"));
    ASSERT_TRUE(confirmedHere());
    const auto mine = here.state();
    EXPECT_EQ(mine["sheet"], -1);
    EXPECT_TRUE(mine["phones"][0].value("computer", false));
    const auto theirs = there.state();
    ASSERT_EQ(theirs["phones"].size(), 1u);
    EXPECT_TRUE(theirs["phones"][0].value("computer", false));
    EXPECT_FALSE(theirs["promptOpen"].get<bool>());
}

TEST_F(AddComputerEndToEnd, APairWithTheOtherComputerSyncsBothWays) {
    ASSERT_FALSE(askThere().empty());
    ASSERT_TRUE(AppProcess::command(there.hooks, "link yes\n"));
    ASSERT_TRUE(confirmedHere());
    const auto theirHome = dir / "there" / "home";
    const auto remote = theirHome / "Shelf";
    const auto local = dir / "here" / "home" / "Mirror";
    writeFile(remote / "from-there.txt", "made there");
    std::filesystem::create_directories(local);

    ASSERT_TRUE(AppProcess::command(here.hooks, "select 0\naddpair\nsheet local:" + local.string() + "\n"));
    // The home folder's children arrive later: ask for them until the folder can be chosen and added.
    ASSERT_TRUE(eventually([&] {
        AppProcess::command(here.hooks, "sheet expand:" + theirHome.string() +
                                            "\nsheet tree:" + remote.string() + "\nsheet add\n");
        return here.state()["pairs"].size() == 1;
    })) << here.state().dump();
    EXPECT_EQ(here.state()["sheet"], -1);

    ASSERT_TRUE(eventually([&] { return readFile(local / "from-there.txt") == "made there"; }))
        << here.state()["activity"].dump();

    writeFile(local / "from-here.txt", "made here");
    ASSERT_TRUE(AppProcess::command(here.hooks, "syncnow\n"));
    ASSERT_TRUE(eventually([&] { return readFile(remote / "from-here.txt") == "made here"; }))
        << here.state()["activity"].dump();
    EXPECT_EQ(readFile(remote / "from-there.txt"), "made there");
}

TEST_F(AddComputerEndToEnd, ANoThereLeavesNeitherSideLinked) {
    ASSERT_FALSE(askThere().empty());
    ASSERT_TRUE(AppProcess::command(there.hooks, "link no\n"));
    ASSERT_TRUE(eventually([&] { return !there.state().value("promptOpen", true); }));
    // A Confirm here after the refusal has nothing to store.
    ASSERT_TRUE(AppProcess::command(here.hooks, "sheet confirm\n"));
    EXPECT_TRUE(here.state()["phones"].empty());
    EXPECT_TRUE(there.state()["phones"].empty());
}

TEST_F(AddComputerEndToEnd, CancellingTheSheetClosesThePromptThereAtOnce) {
    ASSERT_FALSE(askThere().empty());
    ASSERT_TRUE(AppProcess::command(here.hooks, "sheet cancel\n"));
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return !there.state().value("promptOpen", true); }));
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(2500));
    ASSERT_TRUE(AppProcess::command(there.hooks, "link yes\n"));  // too late: nothing is asked any more
    EXPECT_TRUE(there.state()["phones"].empty());
    EXPECT_TRUE(here.state()["phones"].empty());
    EXPECT_EQ(here.state()["sheet"], -1);
}

TEST_F(AddComputerEndToEnd, TheBrowseVerbLogsItsResultLine) {
    ASSERT_TRUE(AppProcess::command(here.hooks, "browse\nshow\n"));
    const auto log = [&] {
        std::ifstream file(here.hooks / "out.txt");
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // Without an mDNS daemon the browse fails at once, so only the presence of its line is certain.
    EXPECT_NE(log().find("ok browse\n"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return log().find("browse error=") != std::string::npos; })) << log();
    EXPECT_TRUE(std::regex_search(log(), std::regex("browse error=-?[0-9]+ found=[0-9]+ "))) << log();
}

}  // namespace
}  // namespace tw::test
