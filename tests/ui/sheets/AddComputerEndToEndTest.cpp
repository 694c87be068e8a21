// Two real instances in one network namespace of their own: one links the other through its sheet.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "RunningApp.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

// Each test gets a new pair of instances with empty folders, so no link made in one test is seen
// by another. The folder is declared first because the instances take their paths from it, and it
// is destroyed last, after both of them.
class AddComputerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(here.start());
        ASSERT_TRUE(there.start());
        // Both run on the same network, so they need different ports to be told apart.
        ASSERT_NE(here.port, there.port);
    }

    TempDir dir;
    RunningApp here{dir / "here"};
    RunningApp there{dir / "there"};
};

TEST_F(AddComputerEndToEnd, LinkingByCodeStoresEachComputerOnTheOther) {
    const std::string code = askToLink(here, there);
    // The whole string must match: three digits, one space, three digits, as in "123 456".
    EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{3} [0-9]{3}"))) << code;
    // The other side has to agree first; only then can confirmLinked complete the link on both.
    ASSERT_TRUE(there.command("link yes\n"));
    ASSERT_TRUE(confirmLinked(here, there));
    const auto mine = here.state();
    // -1 stands for no open sheet; cancelling leaves the same value.
    EXPECT_EQ(mine["sheet"], -1);
    // A missing "computer" entry reads as false, so an entry stored as a plain phone fails here.
    EXPECT_TRUE(mine["phones"][0].value("computer", false));
    const auto theirs = there.state();
    ASSERT_EQ(theirs["phones"].size(), 1u);
    EXPECT_TRUE(theirs["phones"][0].value("computer", false));
    EXPECT_FALSE(theirs["promptOpen"].get<bool>());
}

TEST_F(AddComputerEndToEnd, APairWithTheOtherComputerSyncsBothWays) {
    ASSERT_TRUE(linkComputers(here, there));
    const auto theirHome = dir / "there" / "home";
    const auto remote = theirHome / "Shelf";
    const auto local = dir / "here" / "home" / "Mirror";
    // Written before the pair exists, so the first sync has something to fetch into the empty
    // local folder.
    writeFile(remote / "from-there.txt", "made there");
    std::filesystem::create_directories(local);

    ASSERT_TRUE(here.command("select 0\n"));
    ASSERT_TRUE(addPairWithComputer(here, theirHome, remote, local)) << here.state().dump();
    EXPECT_EQ(here.state()["sheet"], -1);

    // No sync command has been sent up to here: adding the pair must start the first sync by
    // itself. The transfer runs in other processes, hence the polling.
    ASSERT_TRUE(eventually([&] { return readFile(local / "from-there.txt") == "made there"; }))
        << here.state()["activity"].dump();

    // Now the opposite direction, with a file that appears after the first sync and is sent on
    // request.
    writeFile(local / "from-here.txt", "made here");
    ASSERT_TRUE(here.command("syncnow\n"));
    ASSERT_TRUE(eventually([&] { return readFile(remote / "from-here.txt") == "made here"; }))
        << here.state()["activity"].dump();
    // The second sync must leave the file that came from there as it was.
    EXPECT_EQ(readFile(remote / "from-there.txt"), "made there");
}

TEST_F(AddComputerEndToEnd, ANoThereLeavesNeitherSideLinked) {
    ASSERT_FALSE(askToLink(here, there).empty());
    ASSERT_TRUE(there.command("link no\n"));
    // The default is true, so a state without this entry counts as still open and can't end the
    // wait too early.
    ASSERT_TRUE(eventually([&] { return !there.state().value("promptOpen", true); }));
    // A Confirm here after the refusal has nothing to store.
    ASSERT_TRUE(here.command("sheet confirm\n"));
    // Neither side may keep half a link: the refusing computer stores nothing, and neither does
    // the one that asked.
    EXPECT_TRUE(here.state()["phones"].empty());
    EXPECT_TRUE(there.state()["phones"].empty());
}

TEST_F(AddComputerEndToEnd, CancellingTheSheetClosesThePromptThereAtOnce) {
    ASSERT_FALSE(askToLink(here, there).empty());
    ASSERT_TRUE(here.command("sheet cancel\n"));
    // Well before the prompt's limit of two minutes.
    ASSERT_TRUE(eventually([&] { return !there.state().value("promptOpen", true); }));
    // The command itself is still accepted; what matters is that it no longer adds an entry on
    // either side.
    ASSERT_TRUE(there.command("link yes\n"));  // too late: nothing is asked any more
    EXPECT_TRUE(there.state()["phones"].empty());
    EXPECT_TRUE(here.state()["phones"].empty());
    EXPECT_EQ(here.state()["sheet"], -1);
}

TEST_F(AddComputerEndToEnd, TheBrowseVerbLogsItsResultLine) {
    // Two commands in one write, separated by newlines.
    ASSERT_TRUE(here.command("browse\nshow\n"));
    // Reads the file again on every call, so the polling below sees lines as they are added.
    const auto log = [&] { return readFile(here.folders.hooks / "out.txt"); };
    // Without an mDNS daemon the browse fails at once, so only the presence of its line is certain.
    EXPECT_NE(log().find("ok browse\n"), std::string::npos) << log();
    ASSERT_TRUE(eventually([&] { return log().find("browse error=") != std::string::npos; })) << log();
    // The error may be negative and its value is left open, but both numbers must be there, with a
    // space after the count.
    EXPECT_TRUE(std::regex_search(log(), std::regex("browse error=-?[0-9]+ found=[0-9]+ "))) << log();
}

}  // namespace
}  // namespace tw::test
