#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "server/RequestFixture.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

using test::RequestFixture;

// Deletions land in the temporary Trash that FileOpsTest.cpp sets up for this program.
constexpr int attempts = 100;

// A folder "p" holding the relative link "lnk -> ../../Outside": in place it
// leads out of the shared folder; moved one level down ("x/p") it leads to
// "Shared/Outside", inside. Another session of the same computer could move
// it back and forth while this one's requests are checked and served.
struct PathRaceTest : RequestFixture {
    const fs::path outside = root / "Outside";
    const fs::path inPlace = shared / "p";
    const fs::path movedAway = shared / "x/p";
    const std::string through = at("p/lnk");

    PathRaceTest() {
        test::writeFile(outside / "secret.txt", "outside secret");
        fs::create_directories(inPlace);
        fs::create_directories(shared / "x");
        fs::create_directories(shared / "Outside");
        fs::create_symlink("../../Outside", inPlace / "lnk");
    }

    // Runs `attempt` over and over while a thread moves "p" in and out of place.
    template <typename Attempt>
    void whileRacing(Attempt attempt) {
        std::atomic<bool> stop = false;
        std::thread racer([&] {
            while (!stop) {
                std::rename(inPlace.c_str(), movedAway.c_str());
                std::rename(movedAway.c_str(), inPlace.c_str());
            }
        });
        for (int i = 0; i < attempts; ++i) attempt();
        stop = true;
        racer.join();
        std::rename(movedAway.c_str(), inPlace.c_str());
    }

    std::vector<std::string> outsideNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(outside)) names.push_back(entry.path().filename());
        return names;
    }
};

TEST_F(PathRaceTest, NoOperationFollowsALinkOutWhateverItWasWhenChecked) {
    whileRacing([&] {
        test::writeFile(shared / "Outside/secret.txt", "inside");
        auto done = handleLater("read", {{"path", through + "/secret.txt"}, {"offset", 0}});
        auto first = nextReply();
        ASSERT_TRUE(first);
        while (!first->contains("error")) {
            auto message = links.client.receiveMessage();
            ASSERT_TRUE(message);
            if (message->kind != static_cast<std::uint8_t>(PeerLink::Kind::data)) break;
            ASSERT_NE(test::textOf(message->payload), "outside secret");
        }
        ASSERT_TRUE(done.get());

        ask("delete", {{"path", through + "/secret.txt"}});
        test::writeFile(shared / "a.txt", "a");
        ask("move", {{"path", through + "/secret.txt"}, {"to", at("stolen.txt")}});
        ask("move", {{"path", at("a.txt")}, {"to", through + "/planted.txt"}});
        std::error_code error;
        fs::remove(shared / "stolen.txt", error);
    });
    EXPECT_EQ(outsideNames(), std::vector<std::string>{"secret.txt"});
    EXPECT_EQ(test::readFile(outside / "secret.txt"), "outside secret");
}

TEST_F(PathRaceTest, MkdirNeverCreatesAFolderOutside) {
    whileRacing([&] {
        ask("mkdir", {{"path", through + "/made"}});
        // Made while "p" was away, a real "p" now blocks the racer: out of its way.
        std::error_code error;
        if (!fs::is_symlink(inPlace / "lnk", error)) fs::remove_all(inPlace, error);
    });
    EXPECT_EQ(outsideNames(), std::vector<std::string>{"secret.txt"});
}

TEST_F(PathRaceTest, AnUploadNeverMakesItsPartialFileOrItsFileOutside) {
    whileRacing([&] {
        auto done = handleLater("write", {{"path", through + "/upload.txt"}, {"size", 4}, {"m", 0}});
        auto first = nextReply();
        ASSERT_TRUE(first);
        if (!first->contains("error")) {
            ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::data, bytesOf("data")));
            ASSERT_TRUE(links.client.sendMessage(PeerLink::Kind::end, {}));
            ASSERT_TRUE(nextReply());
        }
        ASSERT_TRUE(done.get());
    });
    EXPECT_EQ(outsideNames(), std::vector<std::string>{"secret.txt"});
}

}  // namespace
}  // namespace tw
