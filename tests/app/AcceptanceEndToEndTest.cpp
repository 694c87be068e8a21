// The whole product on real instances: two computers in a network namespace of
// their own, sharing one unlocked keyring so that each keeps its identity across
// restarts, and a test phone on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RunningApp.h"
#include "support/DeviceTestServer.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

std::size_t filesIn(const fs::path& folder) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) count += entry.is_regular_file();
    return count;
}

class Acceptance : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(here.start());
        ASSERT_TRUE(there.start());
    }

    // Links the two and pairs `local` here with `remote` there; waits until the
    // seed file made there has arrived.
    void pairUp() {
        writeFile(remote / "seed.txt", "seed");
        fs::create_directories(local);
        ASSERT_TRUE(linkComputers(here, there));
        ASSERT_TRUE(here.command("select 0\n"));
        ASSERT_TRUE(addPairWithComputer(here, there.folders.home, remote, local)) << here.state().dump();
        ASSERT_TRUE(eventually([&] { return readFile(local / "seed.txt") == "seed"; }))
            << here.state()["activity"].dump();
    }

    // The notices `there` sent and `here` received, as their state dumps count them.
    std::pair<int, int> notices() const {
        return {there.state().value("changedSent", -1), here.state().value("changedReceived", -1)};
    }

    TempDir dir;
    RunningApp here{dir / "here"};
    RunningApp there{dir / "there"};
    const fs::path remote = dir / "there" / "home" / "Shelf";
    const fs::path local = dir / "here" / "home" / "Mirror";
};

TEST_F(Acceptance, ChangesTravelOnTheirOwnAndEachBurstSendsOneNotice) {
    ASSERT_NO_FATAL_FAILURE(pairUp());
    EXPECT_EQ(notices(), std::make_pair(0, 0)) << "nothing changed there since the pair was made";

    // A change there reaches here through the notice, without anyone asking for a sync.
    writeFile(remote / "one.txt", "one");
    ASSERT_TRUE(eventually([&] { return readFile(local / "one.txt") == "one"; }));
    eventually([&] { return notices() == std::make_pair(1, 1); });
    EXPECT_EQ(notices(), std::make_pair(1, 1)) << "sent there, received here";

    // Several files changed at once: one notice for all of them.
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(remote / name, name);
    ASSERT_TRUE(eventually([&] { return filesIn(local) == 5; }));
    eventually([&] { return notices() == std::make_pair(2, 2); });
    EXPECT_EQ(notices(), std::make_pair(2, 2));

    // A change here reaches there through the watch of the folder; what it writes
    // there is the pair's own doing and sends no notice back.
    writeFile(local / "back.txt", "back");
    ASSERT_TRUE(eventually([&] { return readFile(remote / "back.txt") == "back"; }));
    // A notice would follow the end of that session by 2 to 2.5 s.
    eventually([&] { return notices() != std::make_pair(2, 2); }, 4s);
    EXPECT_EQ(notices(), std::make_pair(2, 2));
}

TEST_F(Acceptance, QuitAndRelaunchKeepTheLinkAndThePair) {
    ASSERT_NO_FATAL_FAILURE(pairUp());
    // The status line moves on with the clock; the rest of the device stays as stored.
    const auto stored = [&] {
        auto state = here.state();
        for (auto& device : state["phones"]) device.erase("status");
        return state;
    };
    const auto before = stored();
    ASSERT_TRUE(here.quit());

    writeFile(remote / "while-away.txt", "made while here was closed");
    ASSERT_TRUE(here.start()) << "the quit freed the lock";
    const auto after = stored();
    EXPECT_EQ(after["phones"], before["phones"]) << after.dump();
    ASSERT_EQ(after["pairs"].size(), 1u) << after.dump();
    EXPECT_EQ(after["pairs"][0]["local"], before["pairs"][0]["local"]);
    // The relaunch is still the same computer to the other one: the exchange is accepted.
    EXPECT_TRUE(eventually([&] {
        return readFile(local / "while-away.txt") == "made while here was closed";
    })) << here.state()["activity"].dump();
}

TEST_F(Acceptance, ManyDeletionsWaitUntilAllowed) {
    constexpr int files = 12;  // enough to be held: at least 11, and more than half of what was synced
    for (int i = 0; i < files; ++i) writeFile(remote / ("file" + std::to_string(i) + ".txt"), "kept");
    ASSERT_NO_FATAL_FAILURE(pairUp());
    ASSERT_TRUE(eventually([&] { return filesIn(local) == files + 1; }));

    for (int i = 0; i < files; ++i) fs::remove(local / ("file" + std::to_string(i) + ".txt"));
    nlohmann::json card;
    ASSERT_TRUE(eventually([&] {
        card = here.state()["pairs"][0];
        return card.value("action", "") == "Allow deletions";
    })) << card.dump();
    EXPECT_EQ(card["status"], "Needs attention");
    EXPECT_TRUE(
        card["warning"].get<std::string>().starts_with("12 files and folders were deleted on one side."))
        << card.dump();
    EXPECT_EQ(filesIn(remote), files + 1u) << "nothing is deleted there before the user allows it";

    ASSERT_TRUE(here.command("allow 0\n"));
    ASSERT_TRUE(eventually([&] { return filesIn(remote) == 1; })) << here.state()["pairs"].dump();
    EXPECT_EQ(readFile(remote / "seed.txt"), "seed");
    EXPECT_EQ(filesIn(there.folders.home / "share" / "Trash" / "files"), files + 0u)
        << "deleted into the Trash";
    EXPECT_TRUE(eventually([&] {
        card = here.state()["pairs"][0];
        return card.value("status", "").starts_with("Synced") && card.value("warning", "x").empty();
    })) << card.dump();
}

TEST_F(Acceptance, RenameRemovePairUnlinkAndForgetKeySurviveRestarts) {
    const fs::path otherRemote = there.folders.home / "Other", otherLocal = here.folders.home / "Other here";
    writeFile(otherRemote / "other.txt", "other");
    fs::create_directories(otherLocal);
    ASSERT_NO_FATAL_FAILURE(pairUp());
    ASSERT_TRUE(addPairWithComputer(here, there.folders.home, otherRemote, otherLocal));
    const auto sharedThere = [&] { return there.state()["phones"][0]["shared"].size(); };
    ASSERT_TRUE(eventually([&] { return sharedThere() == 2; })) << there.state().dump();
    const auto restart = [&] { return here.quit() && here.start(); };

    const auto cards = here.state()["pairs"];
    ASSERT_EQ(cards.size(), 2u);
    ASSERT_TRUE(here.command("rename Desk\nremovepair 1\n"));
    EXPECT_TRUE(eventually([&] { return sharedThere() == 1; })) << "the other computer stops keeping it";
    ASSERT_TRUE(restart());
    auto state = here.state();
    ASSERT_EQ(state["phones"].size(), 1u);
    EXPECT_EQ(state["phones"][0]["title"], "Desk");
    ASSERT_EQ(state["pairs"].size(), 1u);
    EXPECT_EQ(state["pairs"][0]["local"], cards[0]["local"]);

    ASSERT_TRUE(here.command("select 0\nunlink\n"));
    EXPECT_TRUE(here.state()["phones"].empty());
    EXPECT_TRUE(eventually([&] { return sharedThere() == 0; })) << "told that no pairs remain";
    ASSERT_EQ(there.state()["phones"].size(), 1u) << "there, this computer stays linked";
    ASSERT_TRUE(restart());
    state = here.state();
    EXPECT_TRUE(state["phones"].empty());
    EXPECT_TRUE(state["pairs"].empty());

    // With its key forgotten, the next run is a new computer to the other one.
    const std::string oldId = there.state()["phones"][0]["id"];
    ASSERT_TRUE(here.command("forgetkey\n"));
    ASSERT_TRUE(restart());
    ASSERT_TRUE(linkComputers(here, there));
    const auto theirs = there.state()["phones"];
    ASSERT_EQ(theirs.size(), 2u) << theirs.dump();
    EXPECT_EQ(theirs[0]["id"], oldId);
    EXPECT_NE(theirs[1]["id"], oldId);
}

// A phone linked through its sheet, then a pair with one of its folders.
TEST(AcceptancePhone, APairWithALinkedPhoneSyncsBothWays) {
    TempDir dir;
    DeviceTestServer phone{dir / "phone"};
    const fs::path onPhone = dir / "phone" / "Docs", linkFile = dir / "link.txt";
    writeFile(onPhone / "from-phone.txt", "phone");
    RunningApp app(dir / "app", {"--testlink=" + linkFile.string(),
                                 "--testhost=127.0.0.1:" + std::to_string(phone.port())});
    const fs::path local = app.folders.home / "Phone docs";
    fs::create_directories(local);
    ASSERT_TRUE(app.start());
    ASSERT_FALSE(linkTestPhone(app, phone, linkFile).empty());

    ASSERT_TRUE(app.command("addpair\nsheet local:" + local.string() + "\n"));
    ASSERT_TRUE(eventually([&] {
        app.command("sheet tree:/Docs\nsheet add\n");
        return app.state()["pairs"].size() == 1;
    })) << app.state().dump();
    ASSERT_TRUE(eventually([&] { return readFile(local / "from-phone.txt") == "phone"; }))
        << app.state()["activity"].dump();

    writeFile(local / "from-mac.txt", "mac");
    EXPECT_TRUE(eventually([&] { return readFile(onPhone / "from-mac.txt") == "mac"; }))
        << app.state()["activity"].dump();
    writeFile(onPhone / "later.txt", "later");
    ASSERT_TRUE(app.command("syncnow\n"));
    EXPECT_TRUE(eventually([&] { return readFile(local / "later.txt") == "later"; }))
        << app.state()["activity"].dump();
}

}  // namespace
}  // namespace tw::test
