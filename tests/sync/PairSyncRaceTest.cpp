// Changes made on either side while a pass of the pair sync is under way.
#include <filesystem>
#include <set>

#include "PairSyncFixture.h"
#include "support/Waiting.h"

namespace tw::test {
namespace {
namespace fs = std::filesystem;

// The times in these tests are offsets from this one, so a later version of a file differs from
// the recorded one by time as well as by text.
constexpr std::int64_t t0 = 1'700'000'000'000;

// Our partial files anywhere below the folder.
std::vector<std::string> partialsBelow(const fs::path& root) {
    std::vector<std::string> out;
    std::error_code ec;
    // Both the constructor and the increment take the error code, so a folder that is missing or
    // disappears during the walk ends it without an exception. A missing root gives an empty list,
    // which lets a caller poll before anything has been created.
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with(LocalFiles::partialPrefix))
            out.push_back(it->path().lexically_relative(root).generic_string());
    return out;
}

TEST_F(PairSyncTest, ADeviceFileEditedAfterTheListingIsNotOverwritten) {
    put(deviceRoot() / "a.txt", "one", t0);
    put(deviceRoot() / "b.txt", "one", t0);
    ASSERT_TRUE(sync().ok);

    put(localRoot() / "a.txt", "this computer's two", t0 + 5000);
    put(localRoot() / "b.txt", "only changed here", t0 + 5000);
    put(localRoot() / "c.txt", "new here", t0 + 5000);
    // The upload of a.txt is planned from a listing that still shows "one" on the device. The hook
    // then makes that listing outdated, so the difference can be found only by the look taken just
    // before the upload.
    device.changeAfter("tree",
                       [&] { put(deviceRoot() / "a.txt", "one, and the device's append", t0 + 6000); });
    RunResult r = sync();
    ASSERT_TRUE(r.ok);

    EXPECT_EQ(readFile(deviceRoot() / "a.txt"), "this computer's two");
    const auto copies = namesStarting(localRoot(), "a (from ");
    // The size is asserted, not just expected, because the checks below index the first copy and
    // build the expected event text and paths from its name.
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(localRoot() / copies[0]), "one, and the device's append");
    EXPECT_EQ(readFile(deviceRoot() / "b.txt"), "only changed here");
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    EXPECT_TRUE(
        r.hasText("“a.txt” was changed on both sides. Both versions are kept: the version from the iPhone is "
                  "now “" +
                  copies[0] + "”."));
    EXPECT_TRUE(r.state.text.starts_with("Synced at ")) << "both versions are kept: nothing was skipped";
    // A conflict discovered midway brings a download that the plan did not foresee. The counts
    // still have to meet at the end, or the progress display would finish short of its total.
    EXPECT_EQ(r.progress.back().filesDone, r.progress.back().filesTotal);

    // One look per uploaded file (a, b and the new c), one download of the device's copy, one look
    // before the conflict's own upload.
    std::vector<std::string> reads;
    for (const Json& read : r.ops("read")) reads.push_back(jsonString(read, "path", ""));
    EXPECT_EQ(reads, (std::vector<std::string>{"/Docs/a.txt", "/Docs/" + copies[0], "/Docs/a.txt",
                                               "/Docs/b.txt", "/Docs/c.txt"}));
    // The two requests of a quiet pass are the listing and the goodbye. A version left out of the
    // base would cause further requests here.
    EXPECT_EQ(sync().requests.size(), 2u) << "both versions are in the base";
}

TEST_F(PairSyncTest, ADeviceFileMadeAfterTheListingIsNotOverwritten) {
    // Both listings done, no transfer yet: the device makes a file where the upload goes.
    struct Case {
        bool synced;  // the file was in sync once and then deleted on the device
        const char* why;
    } cases[] = {
        {false, "new here, never on the device"},
        {true, "deleted on the device, changed here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from two empty folders, but nothing here clears the stored base.
        // Entries of the first case therefore meet the second one with their files missing on both
        // sides.
        fs::remove_all(deviceRoot());
        fs::remove_all(localRoot());
        fs::create_directories(deviceRoot());
        fs::create_directories(localRoot());
        if (c.synced) {
            put(localRoot() / "report.txt", "first", t0);
            ASSERT_TRUE(sync().ok);
            // The file is in the base but gone from the device, and the put below changes it here.
            // An edit wins over a deletion, so the plan is an upload to a name that the listing
            // showed as free.
            fs::remove(deviceRoot() / "report.txt");
        }
        put(localRoot() / "report.txt", "this computer's version", t0 + 5000);
        // The plan request follows both listings, so a file made at this point is in neither of
        // them. Without a fresh look, the upload would replace text that exists nowhere else.
        device.changeAfter("plan", [&] { put(deviceRoot() / "report.txt", "the device's own", t0 + 6000); });
        RunResult r = sync();
        ASSERT_TRUE(r.ok);

        EXPECT_EQ(readFile(deviceRoot() / "report.txt"), "this computer's version");
        const auto copies = namesStarting(localRoot(), "report (from ");
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(localRoot() / copies[0]), "the device's own");
        EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
        EXPECT_TRUE(r.hasText(
            "“report.txt” was changed on both sides. Both versions are kept: the version from the iPhone is "
            "now “" +
            copies[0] + "”."));
        // The planned upload turned into a conflict, which reports itself in one line of its own.
        // The usual line for a plain copy must not appear as well.
        EXPECT_FALSE(r.hasText("Copied to the iPhone: report.txt"));
        EXPECT_EQ(r.progress.back().filesDone, r.progress.back().filesTotal);
        EXPECT_EQ(sync().requests.size(), 2u) << "both versions are in the base";
    }
}

TEST_F(PairSyncTest, AConflictsUploadLeavesAFileTheDeviceMadeMeanwhile) {
    put(deviceRoot() / "a.txt", "one", t0);
    ASSERT_TRUE(sync().ok);
    put(localRoot() / "a.txt", "this computer's two", t0 + 5000);
    // Both sides now differ from the base, so this conflict is known from the listings. The
    // device's version is moved aside, fetched, and then this computer's version goes up under the
    // old name.
    put(deviceRoot() / "a.txt", "the device's two", t0 + 6000);
    // The device's version has moved aside; while its copy comes here, the device saves the file again.
    device.changeAfter("move", [&] { put(deviceRoot() / "a.txt", "the device's three", t0 + 7000); });
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    // The move was meant to free the name, but the device has used it again. The upload has to
    // give way, because the third version has no copy anywhere yet.
    EXPECT_EQ(readFile(deviceRoot() / "a.txt"), "the device's three");
    EXPECT_EQ(readFile(localRoot() / "a.txt"), "this computer's two");
    // This copy holds "the device's two", the version that was moved aside. The third version is
    // still unknown here and waits for the next pass.
    ASSERT_EQ(namesStarting(localRoot(), "a (from ").size(), 1u);

    // The next pass meets two new versions and keeps both again.
    RunResult next = sync();
    ASSERT_TRUE(next.ok);
    const auto copies = namesStarting(deviceRoot(), "a (from ");
    // One copy comes from each pass: "the device's two" from the first and "the device's three"
    // from the second. This computer's version keeps the plain name throughout.
    ASSERT_EQ(copies.size(), 2u);
    // A set of contents checks that all three texts survive without depending on which copy's name
    // holds which text.
    std::set<std::string> versions;
    for (const auto& copy : copies) versions.insert(readFile(deviceRoot() / copy));
    versions.insert(readFile(deviceRoot() / "a.txt"));
    EXPECT_EQ(versions,
              (std::set<std::string>{"the device's two", "the device's three", "this computer's two"}));
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
}

TEST_F(PairSyncTest, DeviceItemsEditedAfterTheListingAreNotDeleted) {
    put(deviceRoot() / "gone.txt", "one", t0);
    put(deviceRoot() / "F/x.txt", "x", t0);
    put(deviceRoot() / "quiet.txt", "q", t0);
    ASSERT_TRUE(sync().ok);

    fs::remove(localRoot() / "gone.txt");
    fs::remove_all(localRoot() / "F");
    fs::remove(localRoot() / "quiet.txt");
    // All three deletions are planned from the old listing. The hook then edits one file and adds
    // another inside the doomed folder, while quiet.txt stays as listed and serves as the control.
    device.changeAfter("tree", [&] {
        put(deviceRoot() / "gone.txt", "edited on the device", t0 + 5000);
        put(deviceRoot() / "F/new.txt", "new on the device", t0);
    });
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readFile(deviceRoot() / "gone.txt"), "edited on the device");
    // Deleting a folder takes everything below it, so one new file inside is reason to keep the
    // whole folder, including x.txt, which did not change.
    EXPECT_TRUE(fs::exists(deviceRoot() / "F/x.txt") && fs::exists(deviceRoot() / "F/new.txt"));
    EXPECT_FALSE(fs::exists(deviceRoot() / "quiet.txt")) << "an unchanged file is still deleted";
    ASSERT_EQ(r.ops("delete").size(), 1u);
    EXPECT_EQ(r.ops("tree").size(), 2u) << "the listing and one look into the folder";
    for (const char* path : {"gone.txt", "F"})
        EXPECT_TRUE(r.hasText("“" + std::string(path) +
                              "” was changed on the iPhone after it was deleted here. It is kept and will be "
                              "copied here again."))
            << path;
    EXPECT_TRUE(r.state.text.starts_with("Synced with warnings at ")) << r.state.text;

    RunResult next = sync();
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(readFile(localRoot() / "gone.txt"), "edited on the device");
    EXPECT_EQ(readFile(localRoot() / "F/new.txt"), "new on the device");
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
}

TEST_F(PairSyncTest, WhatLiesInAHiddenDeviceFolderIsNeitherCopiedNorDeleted) {
    put(deviceRoot() / ".h/a.txt", "hidden", t0);
    put(deviceRoot() / "seen.txt", "seen", t0);
    // Unlike the test device, a phone may list what its hidden folders hold.
    device.setExtraTreeItems(Json::array(
        {{{"p", ".h"}, {"d", true}, {"i", DeviceStorage::node(deviceRoot() / ".h")}},
         {{"p", ".h/a.txt"}, {"s", 6}, {"m", t0}, {"i", DeviceStorage::node(deviceRoot() / ".h/a.txt")}}}));

    // The second pass matters because of the base. Had the first pass recorded the hidden items,
    // they would now look deleted here, and the device's originals would be deleted to match.
    for (int pass = 1; pass <= 2; ++pass) {
        RunResult r = sync();
        ASSERT_TRUE(r.ok) << pass;
        EXPECT_FALSE(fs::exists(localRoot() / ".h")) << pass;
        EXPECT_EQ(readFile(deviceRoot() / ".h/a.txt"), "hidden") << pass;
        EXPECT_TRUE(r.ops("delete").empty()) << pass;
        EXPECT_TRUE(r.state.text.starts_with("Synced at ")) << pass << ": " << r.state.text;
    }
    EXPECT_EQ(readFile(localRoot() / "seen.txt"), "seen");
}

TEST_F(PairSyncTest, AFolderRenamedDuringADownloadKeepsNoPartialFile) {
    // A synced file puts the folder in the base, which the next pass needs to recognise G as the
    // renamed F.
    put(deviceRoot() / "F/seed.txt", "seed", t0);
    ASSERT_TRUE(sync().ok);

    const std::string big(300'000, 'a');
    put(deviceRoot() / "F/a.bin", big, t0);
    put(deviceRoot() / "F/b.txt", "b", t0);
    device.changeDuringRead([&] {
        // The partial file is open by now: its folder gets another name.
        EXPECT_TRUE(eventually([&] { return !partialsBelow(localRoot() / "F").empty(); }));
        fs::rename(localRoot() / "F", localRoot() / "G");
    });
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    // The search covers the whole local folder because an open partial file moves along with its
    // folder and would now lie below G.
    EXPECT_TRUE(partialsBelow(localRoot()).empty());
    EXPECT_FALSE(fs::exists(localRoot() / "F")) << "the old name is not made again";
    EXPECT_FALSE(fs::exists(localRoot() / "G/b.txt")) << "nothing goes on into the folder under its new name";
    EXPECT_EQ(readFile(localRoot() / "G/seed.txt"), "seed");
    // The message names the path as planned, since the run does not learn the new folder name
    // until the next listing.
    EXPECT_TRUE(r.hasText("Could not save “F/a.bin” on this Mac. It will be copied again later."));
    EXPECT_TRUE(r.state.text.starts_with("Synced with warnings at ")) << r.state.text;

    RunResult next = sync();
    ASSERT_TRUE(next.ok);
    // The rename is followed on the device before the missing files are fetched, so they arrive
    // below G and F does not come back.
    EXPECT_TRUE(next.hasText("Renamed on the iPhone like here: “F” is now “G”"));
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 300,000
    // characters.
    EXPECT_TRUE(readFile(localRoot() / "G/a.bin") == big);
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    EXPECT_TRUE(partialsBelow(localRoot()).empty());
}

}  // namespace
}  // namespace tw::test
