/*
 * Runs whole passes of the pair sync between a local folder and a simulated device folder, and
 * checks the files, the stored base, the event texts and the requests sent. A test usually syncs
 * once to fill the base, changes one or both sides, syncs again and compares the two trees. The
 * base carries state from pass to pass: it tells an edit from a deletion or a rename, so the first
 * sync cannot be left out where a test depends on one of these. Device faults such as cut links,
 * refusals or little free space are set on the shared device object before the pass they should
 * affect. Many tests end with one more pass that must need just two requests, which shows that
 * everything was recorded.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "PairSyncFixture.h"
#include "support/DeviceStorage.h"
#include "sync/PairPlan.h"

namespace tw::test {
namespace {
namespace fs = std::filesystem;

// File times are offsets from this base, and tests that compare times or build partial file names
// rely on using the same value on both sides.
constexpr std::int64_t t0 = 1'700'000'000'000;
constexpr std::int64_t MiB = 1'048'576;

// Fills a string with bytes that repeat every 251 positions, starting at the seed. Since 1 MiB
// leaves a remainder of 149 when divided by 251, a block written 1 MiB too early or too late does
// not match its surroundings. A resumed transfer joined at the wrong offset therefore shows up in
// a plain comparison.
std::string pattern(std::size_t size, char seed) {
    std::string out(size, '\0');
    // The product is reduced before the seed is added: with seed 'a' (97), index 9 gives 279 % 251
    // = 28 and so byte 125. Larger sums wrap in the cast, which does no harm because only
    // repeatability counts.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i * 31 % 251);
    return out;
}

TEST_F(PairSyncTest, FirstSyncCopiesBothWaysThenRests) {
    const std::string big = pattern(3 * MiB + 5, 'a');
    put(deviceRoot() / "a.txt", "from the device", t0);
    put(deviceRoot() / "sub/big.bin", big, t0 + 1);
    put(localRoot() / "c.txt", "from here", t0 + 2);
    put(localRoot() / "l/d.txt", "deep", t0 + 3);
    // An empty folder has no file to carry it across, so it has to be created on the other side
    // for its own sake.
    fs::create_directories(localRoot() / "empty");

    RunResult first = sync();
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(first.state.text.starts_with("Synced at ")) << first.state.text;
    EXPECT_TRUE(first.state.lastSync.has_value());
    EXPECT_TRUE(first.touched);
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    // Folders count too: a.txt, c.txt, sub, sub/big.bin, l, l/d.txt and empty make seven. The base
    // below has the same seven entries.
    EXPECT_EQ(treeOf(localRoot()).size(), 7u);
    EXPECT_EQ(LocalFiles::lookup((localRoot() / "a.txt").string())->time, t0) << "the device's time is kept";
    EXPECT_EQ(LocalFiles::lookup((deviceRoot() / "c.txt").string())->time, t0 + 2);
    EXPECT_TRUE(first.hasText("Copied from the iPhone: a.txt"));
    EXPECT_TRUE(first.hasText("Copied from the iPhone: sub/big.bin"));
    EXPECT_TRUE(first.hasText("Copied to the iPhone: l/d.txt"));

    // The lengths of the three short texts and the large file add up to 15 + 3,145,733 + 9 + 4 =
    // 3,145,761 bytes. The plan and the progress reports must both arrive at this sum.
    const std::int64_t bytes = 15 + static_cast<std::int64_t>(big.size()) + 9 + 4;
    auto plans = first.ops("plan");
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(jsonInt(plans[0], "files", 0), 4);
    EXPECT_EQ(jsonInt(plans[0], "bytes", 0), bytes);
    ASSERT_GE(first.progress.size(), 2u);
    EXPECT_TRUE(first.progress.front().active);
    EXPECT_EQ(first.progress.front().filesTotal, 4);
    EXPECT_EQ(first.progress.front().bytesTotal, bytes);
    EXPECT_FALSE(first.progress.back().active) << "the last report ends the progress display";
    EXPECT_EQ(first.progress.back().filesDone, 4);
    EXPECT_EQ(first.progress.back().bytesDone, bytes);

    const Base base = store->loadBase(storedPair().id);
    EXPECT_EQ(base.size(), 7u);
    for (const auto& [key, entry] : base) {
        // A file's node is what lets a later pass recognise it under another name, so an entry
        // without one on either side could not be followed.
        EXPECT_NE(entry.phoneNode, 0) << key;
        EXPECT_NE(entry.localNode, 0) << key;
    }
    EXPECT_EQ(base.at("sub/big.bin").localSize, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(base.at("c.txt").phoneTime, t0 + 2);

    // Both sides are equal now: a rescan and a run from the cache find nothing to do.
    for (bool rescan : {true, false}) {
        RunResult again = sync(rescan);
        EXPECT_TRUE(again.ok);
        EXPECT_TRUE(again.state.text.starts_with("Synced at "));
        // The streamed part runs only when the check fails, and then there is at least one event,
        // so front() is not called on an empty list.
        EXPECT_TRUE(again.events.empty()) << again.texts().front();
        EXPECT_TRUE(again.progress.empty());
        EXPECT_FALSE(again.touched);
        EXPECT_EQ(again.requests.size(), 2u) << "tree and bye only";
        EXPECT_EQ(cache.size(), base.size()) << "the local listing goes back to the engine";
    }
}

TEST_F(PairSyncTest, ChangesArriveFromEitherSide) {
    // Paths longer than a short string's own room: a copy's target comes from the base entry.
    const std::string a = "Reports/the quarterly summary, first draft.txt";
    const std::string b = "Reports/the quarterly summary, second draft.txt";
    put(deviceRoot() / a, "one", t0);
    put(localRoot() / b, "one", t0);
    ASSERT_TRUE(sync().ok);

    put(deviceRoot() / a, "two from the device", t0 + 5000);
    put(localRoot() / b, "two from here", t0 + 5000);
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readFile(localRoot() / a), "two from the device");
    EXPECT_EQ(readFile(deviceRoot() / b), "two from here");
    // The file sent to the device sorts after the one fetched from it, so the order of these two
    // lines comes from the kind of action and not from the names.
    EXPECT_EQ(r.texts(),
              (std::vector<std::string>{"Copied to the iPhone: " + b, "Copied from the iPhone: " + a}))
        << "uploads run before downloads";
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    const Base base = store->loadBase(storedPair().id);
    // The fetched file is given the device's time, and the base records that time for this side.
    // Otherwise the next pass would take the fresh copy for a local edit.
    EXPECT_EQ(base.at(a).localTime, t0 + 5000);
    EXPECT_EQ(base.at(b).phonePath, b);
}

TEST_F(PairSyncTest, FileChangedOnBothSidesKeepsBothVersions) {
    put(deviceRoot() / "Notes.txt", "same", t0);
    // The same size and times 1,500 apart are accepted as one file on a first sync. The pair
    // enters the base without a transfer.
    put(localRoot() / "Notes.txt", "same", t0 + 1500);
    RunResult first = sync();
    ASSERT_TRUE(first.ok);
    EXPECT_TRUE(first.ops("read").empty() && first.ops("write").empty()) << "equal files meet without a copy";

    put(deviceRoot() / "Notes.txt", "the device's version", t0 + 10'000);
    // The two texts have different lengths, 20 and 23, so the sizes alone show that the versions
    // differ.
    put(localRoot() / "Notes.txt", "this computer's version", t0 + 20'000);
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    // The expected name is built from the same helpers that make a device title fit for a file
    // name. The rest of the name is left open, and only the extension is checked below.
    const auto copies = namesStarting(localRoot(), "Notes (from " + fileSafeName(phoneTitle(phone)) + " ");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_TRUE(copies[0].ends_with(").txt")) << copies[0];
    EXPECT_EQ(readFile(localRoot() / copies[0]), "the device's version");
    // This computer's version keeps the plain name on both sides, and the device's version is the
    // one that moves aside.
    EXPECT_EQ(readFile(localRoot() / "Notes.txt"), "this computer's version");
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    EXPECT_TRUE(
        r.hasText("“Notes.txt” was changed on both sides. Both versions are kept: the version from the "
                  "iPhone is now “" +
                  copies[0] + "”."));
    EXPECT_TRUE(r.state.text.starts_with("Synced at "));
    EXPECT_EQ(store->loadBase(storedPair().id).size(), 2u);

    RunResult again = sync();
    EXPECT_EQ(again.requests.size(), 2u) << "both versions are in the base";
}

TEST_F(PairSyncTest, BothSidesChangedToOneSizeAndTimeAreTheSameFileOnlyByTheirBytes) {
    struct Case {
        const char* name;
        const char* device;
        const char* here;
        bool same;
        const char* why;
    } cases[] = {
        {"Other", "version from the device", "version from this Mac!!", false,
         "another text of the same size"},
        {"Same", "the very same new text", "the very same new text", true, "the same change on both sides"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Guards the table itself: if the two texts had different lengths, the sizes would settle
        // the question and the byte comparison would not be reached.
        ASSERT_EQ(std::string_view(c.device).size(), std::string_view(c.here).size());
        const std::string file = std::string(c.name) + ".txt";
        put(deviceRoot() / file, "first", t0);
        put(localRoot() / file, "first", t0);
        ASSERT_TRUE(sync().ok);

        // Changed on both sides, a second apart, to one size.
        put(deviceRoot() / file, c.device, t0 + 10'000);
        // Equal sizes and times this close look like one file in the listings, just as on a first
        // sync. Here both sides have left the base, so the contents have to decide.
        put(localRoot() / file, c.here, t0 + 11'000);
        RunResult r = sync();
        ASSERT_TRUE(r.ok);
        const auto copies = namesStarting(localRoot(), std::string(c.name) + " (from ");
        // This holds in both cases: either the texts are equal, or the device's version has moved
        // aside and left the name to this one.
        EXPECT_EQ(readFile(localRoot() / file), c.here);
        EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
        if (c.same) {
            EXPECT_TRUE(copies.empty());
            EXPECT_TRUE(r.ops("write").empty()) << "nothing goes back";
        } else {
            ASSERT_EQ(copies.size(), 1u);
            EXPECT_EQ(readFile(localRoot() / copies[0]), c.device) << "the device's version is kept beside";
        }
        EXPECT_EQ(sync().requests.size(), 2u) << "and then at rest";
    }
}

TEST_F(PairSyncTest, DeletionsMoveTheOtherCopyAway) {
    put(deviceRoot() / "gone here.txt", "1", t0);
    put(deviceRoot() / "gone there.txt", "2", t0);
    put(deviceRoot() / "folder/inner.txt", "3", t0);
    ASSERT_TRUE(sync().ok);

    fs::remove(localRoot() / "gone here.txt");
    fs::remove(deviceRoot() / "gone there.txt");
    // The folder and its file both vanish here, but the device should receive a single request for
    // the folder.
    fs::remove_all(localRoot() / "folder");
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_FALSE(fs::exists(deviceRoot() / "gone here.txt"));
    EXPECT_FALSE(fs::exists(deviceRoot() / "folder"));
    EXPECT_FALSE(fs::exists(localRoot() / "gone there.txt"));
    EXPECT_EQ(readFile(TrashHome::files() / "gone there.txt"), "2")
        << "the local copy is in the user's Trash";
    EXPECT_TRUE(r.hasText("Moved to Recently Deleted on the iPhone: gone here.txt"));
    EXPECT_TRUE(r.hasText("Moved to Recently Deleted on the iPhone: folder"));
    EXPECT_TRUE(r.hasText("Moved to the Trash: gone there.txt"));
    EXPECT_EQ(r.ops("delete").size(), 2u) << "one request for the folder and all below it";
    // The entries go together with the files. A leftover entry would describe something that
    // exists on neither side.
    EXPECT_TRUE(store->loadBase(storedPair().id).empty());
    EXPECT_TRUE(r.state.text.starts_with("Synced at "));
}

TEST_F(PairSyncTest, LargeBatchOfDeletionsWaitsForTheUser) {
    // Twelve files are enough to be held back, while the few deletions of the previous test go
    // through without asking.
    for (int i = 0; i < 12; ++i) put(deviceRoot() / ("batch " + std::to_string(i) + ".txt"), "x", t0);
    ASSERT_TRUE(sync().ok);
    for (int i = 0; i < 12; ++i) fs::remove(deviceRoot() / ("batch " + std::to_string(i) + ".txt"));

    RunResult held = sync();
    // Waiting for the user is a normal end of a pass, so the run reports success and the state
    // text carries the question.
    ASSERT_TRUE(held.ok);
    EXPECT_EQ(held.state.text, "12 deletions wait for confirmation");
    EXPECT_EQ(held.state.pendingDeletes, 12);
    EXPECT_TRUE(
        held.hasText("12 files were deleted on one side. Nothing is deleted until you confirm (pair menu > "
                     "Allow Deletions)."));
    EXPECT_EQ(treeOf(localRoot()).size(), 12u) << "nothing moved to the Trash yet";
    EXPECT_FALSE(fs::exists(TrashHome::files() / "batch 0.txt"));

    // The permission is given for the number of deletions that was shown to the user, here 12.
    store->setAllowDeletes(storedPair().id, 12);
    RunResult allowed = sync();
    ASSERT_TRUE(allowed.ok);
    EXPECT_TRUE(allowed.state.text.starts_with("Synced at ")) << allowed.state.text;
    EXPECT_EQ(allowed.state.pendingDeletes, 0);
    EXPECT_TRUE(treeOf(localRoot()).empty());
    EXPECT_TRUE(fs::exists(TrashHome::files() / "batch 11.txt"));
    // Once spent, the permission must go back to zero, or a later batch of deletions could pass
    // without a new question.
    EXPECT_EQ(storedPair().allowDeletes, 0) << "the allowance is used up";
}

TEST_F(PairSyncTest, RenamesAreFollowedWithoutCopies) {
    put(deviceRoot() / "a.txt", "renamed on the device", t0);
    put(deviceRoot() / "f/x.txt", "x", t0);
    put(deviceRoot() / "f/y.txt", "y", t0);
    put(localRoot() / "l/z.txt", "z", t0);
    ASSERT_TRUE(sync().ok);

    fs::create_directories(deviceRoot() / "moved");
    // The file changes both folder and name at once, so nothing in its path links it to the old
    // entry. It has to be recognised by its node, and the new folder has to exist here before the
    // file can move into it.
    fs::rename(deviceRoot() / "a.txt", deviceRoot() / "moved/renamed.txt");
    // Where letter case is ignored, both names lead to the same folder, so the other side must
    // treat this as a rename and not as a name that is already taken.
    fs::rename(deviceRoot() / "f", deviceRoot() / "F");  // letter case only
    fs::rename(localRoot() / "l", localRoot() / "l2");
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.ops("read").empty());
    EXPECT_TRUE(r.ops("write").empty());
    auto moves = r.ops("move");
    ASSERT_EQ(moves.size(), 1u) << "one move for the folder, none for its file";
    EXPECT_EQ(jsonString(moves[0], "path", ""), "/Docs/l");
    EXPECT_EQ(jsonString(moves[0], "to", ""), "/Docs/l2");
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    EXPECT_EQ(readFile(localRoot() / "moved/renamed.txt"), "renamed on the device");
    EXPECT_TRUE(r.hasText("Renamed here like on the iPhone: “a.txt” is now “moved/renamed.txt”"));
    EXPECT_TRUE(r.hasText("Renamed here like on the iPhone: “f” is now “F”"));
    EXPECT_TRUE(r.hasText("Renamed on the iPhone like here: “l” is now “l2”"));

    const Base base = store->loadBase(storedPair().id);
    EXPECT_TRUE(base.contains("F/x.txt") && base.contains("l2/z.txt") && base.contains("moved/renamed.txt"));
    // The old keys have to go along with the new ones coming in. A stale key would look like a
    // file deleted on both sides, and its node would match a second name.
    EXPECT_FALSE(base.contains("a.txt") || base.contains("f") || base.contains("l"));
    EXPECT_EQ(sync().requests.size(), 2u);
}

TEST_F(PairSyncTest, AFileCopiedHereThenRenamedHereIsRenamedThere) {
    // Followed by the node the copy had when it was put in place.
    put(deviceRoot() / "from the device.txt", "copied here", t0);
    ASSERT_TRUE(sync().ok);
    // The rename comes right after the download, with no pass in between. The base entry written
    // by that download is all the next pass has to connect the two names.
    fs::rename(localRoot() / "from the device.txt", localRoot() / "renamed here.txt");
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    // Without a matching node this would become an upload under the new name and a deletion of the
    // old one.
    EXPECT_TRUE(r.ops("read").empty() && r.ops("write").empty());
    EXPECT_TRUE(
        r.hasText("Renamed on the iPhone like here: “from the device.txt” is now “renamed here.txt”"));
    EXPECT_EQ(readFile(deviceRoot() / "renamed here.txt"), "copied here");
}

TEST_F(PairSyncTest, CutOffTransfersResume) {
    const std::string down = pattern(5 * MiB, 'd');
    const std::string up = pattern(5 * MiB + 3, 'u');
    put(deviceRoot() / "down.bin", down, t0);
    // The link breaks partway through the 5 MiB file, so part of the content is already on disk
    // when the run ends.
    device.setCutAfter(2 * MiB);
    RunResult cut = sync();
    EXPECT_FALSE(cut.ok);
    EXPECT_EQ(cut.state.text, "Connection lost");
    EXPECT_FALSE(cut.progress.back().active);
    ASSERT_EQ(namesStarting(localRoot(), ".twsync-").size(), 1u) << "the partial file stays for a resume";

    RunResult resumed = sync();
    ASSERT_TRUE(resumed.ok);
    auto reads = resumed.ops("read");
    ASSERT_EQ(reads.size(), 1u);
    // The exact offset is left open, because how much reached the disk before the cut is not part
    // of the promise. Anything above zero proves that the partial file was used, and the
    // comparison below proves that the two parts fit.
    EXPECT_GT(jsonInt(reads[0], "offset", 0), 0) << "the download resumed";
    EXPECT_EQ(readFile(localRoot() / "down.bin"), down);

    put(localRoot() / "up.bin", up, t0 + 1);
    device.setCutAfter(3 * MiB);
    EXPECT_FALSE(sync().ok);
    // For an upload the partial file lies on the receiving side, which this time is the device.
    EXPECT_EQ(namesStarting(deviceRoot(), ".twsync-").size(), 1u);

    RunResult done = sync();
    ASSERT_TRUE(done.ok);
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    EXPECT_TRUE(namesStarting(localRoot(), ".twsync-").empty());
    EXPECT_TRUE(namesStarting(deviceRoot(), ".twsync-").empty());
    const Base base = store->loadBase(storedPair().id);
    ASSERT_EQ(base.size(), 2u);
    // One file came down and the other went up, and both were interrupted. Their entries must
    // describe the finished files, with matching sizes and times and the nodes of the files in
    // their final places, as if nothing had been cut.
    for (const auto& [key, entry] : base) {
        EXPECT_EQ(entry.phoneSize, entry.localSize) << key;
        EXPECT_EQ(entry.phoneTime, entry.localTime) << key;
        EXPECT_EQ(entry.phoneNode, DeviceStorage::node(deviceRoot() / key)) << key;
        EXPECT_EQ(entry.localNode, LocalFiles::lookup((localRoot() / key).string())->node) << key;
    }
    EXPECT_EQ(sync().requests.size(), 2u);
}

TEST_F(PairSyncTest, DevicePathsNeverLeadOutsideThePair) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    Json evil = Json::array();
    // Each name breaks a different rule: climbing out, an absolute path, a zero byte, climbing out
    // after going down, a dot component and an empty component. The length of 12 is passed so that
    // the string does not end at its zero byte. In "ok/../../x.txt" the first ".." cancels "ok"
    // and the second leaves the folder.
    for (std::string p :
         std::vector<std::string>{"../escaped.txt", "/etc/evil.txt", std::string("nul\0byte.txt", 12),
                                  "ok/../../x.txt", "./dot.txt", "a//b.txt"})
        evil.push_back({{"p", p}, {"d", false}, {"s", 4}, {"m", t0}, {"i", 77}});
    evil.push_back({{"p", "../up"}, {"d", true}, {"s", 0}, {"m", 0}, {"i", 78}});
    device.setExtraTreeItems(evil);
    // The local name "link" leads outside the pair, while the device has a real folder with that
    // name. Writing to link/evil.txt by path alone would put the file in the outside folder.
    fs::create_directory_symlink(outside, localRoot() / "link");
    put(deviceRoot() / "link/evil.txt", "evil", t0);
    put(deviceRoot() / "fine.txt", "fine", t0);

    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing went through the link";
    EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
    EXPECT_FALSE(fs::exists(dir / "up"));
    EXPECT_FALSE(fs::exists(dir / "x.txt"));
    EXPECT_EQ(readFile(localRoot() / "fine.txt"), "fine");
    // The listed names that break the rules must be dropped before any request is made for them.
    // Asking for link/evil.txt is allowed, since that path is proper on the device; what counts is
    // that its content does not land outside.
    for (const Json& read : r.ops("read")) {
        const std::string path = jsonString(read, "path", "");
        EXPECT_TRUE(path == "/Docs/fine.txt" || path == "/Docs/link/evil.txt") << path;
    }
    // The link occupies the name, so the folder cannot be made. This costs a warning, and fine.txt
    // still arrives in the same pass.
    EXPECT_TRUE(r.hasText("Could not create folder “link” on this Mac."));
    EXPECT_TRUE(r.state.text.starts_with("Synced with warnings at ")) << r.state.text;
}

TEST_F(PairSyncTest, DeviceRefusalsBecomeWarnings) {
    put(deviceRoot() / "del.txt", "d", t0);
    put(deviceRoot() / "both.txt", "b", t0);
    ASSERT_TRUE(sync().ok);
    fs::remove(localRoot() / "del.txt");
    put(deviceRoot() / "both.txt", "the device's side", t0 + 5000);
    put(localRoot() / "both.txt", "this computer's side", t0 + 6000);
    // Not the deleted file's size: a reused inode must not look like a rename.
    put(localRoot() / "up.txt", "up", t0);
    device.setOpError("write", "noSpace");
    device.setOpError("move", "exists");
    device.setOpError("delete", "failed");

    RunResult refused = sync();
    // A refusal by the device concerns one action, not the link, so the run carries on with the
    // rest and still ends as successful.
    ASSERT_TRUE(refused.ok);
    // The whole list is compared, which also fixes the order: the upload first, then the conflict,
    // then the deletion.
    EXPECT_EQ(refused.texts(),
              (std::vector<std::string>{"Not enough space on the iPhone for “up.txt”.",
                                        "Could not keep both versions of “both.txt”: exists",
                                        "Could not delete “del.txt” on the iPhone: failed"}));
    EXPECT_TRUE(refused.state.text.starts_with("Synced with warnings at ")) << refused.state.text;
    Base base = store->loadBase(storedPair().id);
    EXPECT_TRUE(base.contains("del.txt")) << "a failed action leaves its base entry";
    EXPECT_FALSE(base.contains("up.txt"));
    // The entry still describes the first version, so both sides keep counting as changed and the
    // next pass takes up the conflict again.
    EXPECT_EQ(base.at("both.txt").localTime, t0);

    // Already gone on the device counts as deleted.
    device.setOpError("delete", "notFound");
    device.setOpError("move", "");
    device.setOpError("write", "");
    RunResult served = sync();
    ASSERT_TRUE(served.ok);
    // The file is in fact still on the device, but the reply says it is gone. The wanted state
    // counts as reached, so the event and the removal from the base are those of a normal
    // deletion.
    EXPECT_TRUE(served.hasText("Moved to Recently Deleted on the iPhone: del.txt"));
    EXPECT_FALSE(store->loadBase(storedPair().id).contains("del.txt"));
    EXPECT_TRUE(served.state.text.starts_with("Synced at ")) << served.state.text;
}

TEST_F(PairSyncTest, PartialDownloadsResumeOnlyWhenTheyFit) {
    const std::string content = "12345678";
    put(deviceRoot() / "p.bin", content, t0);
    // A partial file's name is made from the device path, the size and the time, so it belongs to
    // one version of one file. This one fits p.bin by name but holds 10 bytes where the file has
    // 8.
    writeFile(localRoot() / LocalFiles::partialName("/Docs/p.bin", 8, t0), "1234567890");
    writeFile(localRoot() / LocalFiles::partialName("/Docs/p.bin", 9, t0), "outdated");
    writeFile(localRoot() / LocalFiles::partialName("/Docs/other", 8, t0), "another file's");
    RunResult longer = sync();
    ASSERT_TRUE(longer.ok);
    EXPECT_EQ(jsonInt(longer.ops("read").at(0), "offset", -1), 0) << "longer than the file: start over";
    EXPECT_EQ(readFile(localRoot() / "p.bin"), content);
    // The partial file for a size of 9 belongs to a version of p.bin that is no longer offered, so
    // it is removed. The one below belongs to another path, whose download may still resume, and
    // stays.
    EXPECT_FALSE(fs::exists(localRoot() / LocalFiles::partialName("/Docs/p.bin", 9, t0)));
    EXPECT_TRUE(fs::exists(localRoot() / LocalFiles::partialName("/Docs/other", 8, t0)));

    put(deviceRoot() / "q.bin", content, t0);
    // The five bytes are a true beginning of the content. The read has to start at offset 5, and
    // the remaining "678" completes the file.
    writeFile(localRoot() / LocalFiles::partialName("/Docs/q.bin", 8, t0), "12345");
    RunResult fits = sync();
    ASSERT_TRUE(fits.ok);
    EXPECT_EQ(jsonInt(fits.ops("read").at(0), "offset", -1), 5);
    EXPECT_EQ(readFile(localRoot() / "q.bin"), content);
    // Five bytes from the earlier attempt and three from this one make 8. Counting just the new
    // ones would leave the display short of its total.
    EXPECT_EQ(fits.progress.back().bytesDone, 8) << "the resumed part counts as done";
    EXPECT_EQ(fits.progress.back().bytesTotal, 8);
}

TEST_F(PairSyncTest, UploadWithoutReadyIsNotCounted) {
    put(localRoot() / "c.txt", "c", t0);
    // The reply says yes but does not say that the device is ready for the data. The upload must
    // not be treated as done on the strength of that alone.
    device.setOpReply("write", {{"ok", true}});
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.hasText("Could not copy “c.txt” to the iPhone: notReady."));
    EXPECT_TRUE(r.state.text.starts_with("Synced with warnings at "));
    // Recording the file would make its absence on the device look like a deletion there, and the
    // only copy here would be moved away.
    EXPECT_FALSE(store->loadBase(storedPair().id).contains("c.txt"));
    EXPECT_FALSE(fs::exists(deviceRoot() / "c.txt"));
}

TEST_F(PairSyncTest, LocalChangesAfterTheListingAreNeverOverwritten) {
    put(deviceRoot() / "a.txt", "one", t0);
    ASSERT_TRUE(sync().ok);
    ASSERT_TRUE(sync().ok);  // a quiet run leaves a cache that matches the folder

    // Both change while the cached listing still shows the old state here.
    put(deviceRoot() / "a.txt", "the device's two", t0 + 5000);
    put(localRoot() / "a.txt", "this computer's two", t0 + 6000);
    put(deviceRoot() / "n.txt", "new on the device", t0);
    put(localRoot() / "n.txt", "new here, unlisted", t0 + 9000);
    // Without a rescan the plan rests on the cached listing, which shows the old a.txt and no
    // n.txt at all. Both look like simple downloads, so the local files must be checked again
    // before anything is put in their place.
    RunResult r = sync(false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(readFile(localRoot() / "a.txt"), "this computer's two");
    EXPECT_EQ(readFile(localRoot() / "n.txt"), "new here, unlisted");
    // The planned download became a conflict within the same pass: the device's text went into a
    // copy and this computer's text took the plain name on both sides.
    EXPECT_EQ(readFile(deviceRoot() / "a.txt"), "this computer's two");
    const auto copies = namesStarting(localRoot(), "a (from ");
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(localRoot() / copies[0]), "the device's two");
    // A file missing from the listing gets the same protection as one listed with an old state.
    ASSERT_EQ(namesStarting(localRoot(), "n (from ").size(), 1u);
    EXPECT_EQ(treeOf(localRoot()), treeOf(deviceRoot()));
    EXPECT_TRUE(namesStarting(localRoot(), ".twsync-").empty());
    EXPECT_EQ(sync().requests.size(), 2u);
}

TEST_F(PairSyncTest, MovedDeviceFolderIsFollowed) {
    Pair pair = storedPair();
    // The folder's node is stored in the pair so that the folder can be found again after its path
    // stops working.
    pair.phoneFolder = DeviceStorage::node(deviceRoot());
    store->putPair(pair);
    put(deviceRoot() / "a.txt", "a", t0);
    fs::rename(deviceRoot(), dir / "device/Elsewhere");

    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.hasText("The folder on the iPhone is now at /Elsewhere. Following it."));
    EXPECT_EQ(storedPair().phonePath, "/Elsewhere");
    EXPECT_EQ(readFile(localRoot() / "a.txt"), "a");
    // The first listing fails at the old path, and the second one reads the folder where it was
    // found.
    EXPECT_EQ(r.ops("tree").size(), 2u);
}

TEST_F(PairSyncTest, MissingFoldersStopTheRunWithoutDeleting) {
    put(deviceRoot() / "a.txt", "a", t0);
    ASSERT_TRUE(sync().ok);

    // A missing root must not be read as an empty folder. Every entry in the base would then count
    // as deleted here, and the device's files would follow.
    fs::rename(localRoot(), dir / "away");
    RunResult noLocal = sync();
    // The link itself worked, so the run is not a failure of the connection. The problem appears
    // in the state text and as an error event.
    EXPECT_TRUE(noLocal.ok);
    EXPECT_EQ(noLocal.state.text, "Folder on this computer not found");
    EXPECT_EQ(noLocal.texts(),
              (std::vector<std::string>{"Folder on this computer not found: " + localRoot().string() +
                                        ". Nothing is deleted on the iPhone."}));
    EXPECT_EQ(noLocal.events[0].kind, EventKind::error);
    EXPECT_EQ(noLocal.requests.size(), 1u) << "bye only";
    // The folder has to be back before the second half, or the pass would stop at the local side
    // again and not reach the device's.
    fs::rename(dir / "away", localRoot());

    fs::rename(deviceRoot(), dir / "device/Away");
    RunResult noDevice = sync();
    EXPECT_TRUE(noDevice.ok);
    EXPECT_EQ(noDevice.state.text, "Folder on the iPhone not found");
    EXPECT_EQ(
        noDevice.texts(),
        (std::vector<std::string>{"Folder on the iPhone not found: /Docs. Nothing is deleted on this Mac."}));
    // This pair was stored without the folder's node, unlike in the test of the moved folder, so
    // there is nothing to search by and the run just stops.
    EXPECT_TRUE(noDevice.ops("locate").empty()) << "no folder id to look for";
    EXPECT_EQ(readFile(localRoot() / "a.txt"), "a");
}

TEST_F(PairSyncTest, BothSidesChangedWaitForRoomForBothVersions) {
    put(deviceRoot() / "notes.txt", "first", t0);
    put(localRoot() / "notes.txt", "first", t0);
    ASSERT_TRUE(sync().ok);
    put(deviceRoot() / "notes.txt", "version from the device", t0 + 10'000);
    put(localRoot() / "notes.txt", "version from this Mac!!", t0 + 11'000);
    put(localRoot() / "up.txt", "up", t0);
    // One byte is left above the reserve. That is too little even for the two bytes of up.txt, and
    // far too little for the 23 bytes of a second version of the notes.
    device.setFreeSpace(spaceReserve + 1);
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.ops("read").empty()) << "nothing fetched to compare";
    // The size of 5 is that of "first". Keeping the old entry means both sides still count as
    // changed, so the decision is put off and not lost.
    EXPECT_EQ(store->loadBase(storedPair().id).at("notes.txt").phoneSize, 5) << "nor recorded";

    device.setFreeSpace(std::nullopt);
    ASSERT_TRUE(sync().ok);
    EXPECT_EQ(namesStarting(localRoot(), "notes (from ").size(), 1u) << "both versions once there is room";
    EXPECT_EQ(readFile(localRoot() / "notes.txt"), "version from this Mac!!");
}

TEST_F(PairSyncTest, UploadsWaitForSpaceWhileDownloadsRun) {
    put(localRoot() / "up.txt", "up", t0);
    put(deviceRoot() / "down.txt", "down", t0);
    // The upload needs two bytes and one is available above the reserve. The limit concerns the
    // device alone, so the download does not have to wait.
    device.setFreeSpace(spaceReserve + 1);
    RunResult r = sync();
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.ops("write").empty());
    EXPECT_EQ(readFile(localRoot() / "down.txt"), "down");
    // The amounts are two bytes and one byte, and both are shown as 0 KB.
    EXPECT_TRUE(
        r.hasText("Not enough space on the iPhone: 0 KB needed, 0 KB available. Nothing is copied to the "
                  "iPhone until there is space."));
    EXPECT_TRUE(r.state.text.starts_with("Synced with warnings at "));
    // The held upload is left out of the announced work, so the count covers down.txt alone and
    // the progress can reach its end.
    EXPECT_EQ(jsonInt(r.ops("plan").at(0), "files", 0), 1) << "only what may go is announced";
}

}  // namespace
}  // namespace tw::test
