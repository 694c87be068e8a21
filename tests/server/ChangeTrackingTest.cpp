/*
 * Checks how a server decides that a change in a shared folder concerns a linked computer. Most
 * tests store computers with their folders, record the paths a computer wrote itself and the state
 * of its session, and then report a change: directly, by a real write that a watch sees, or by a
 * pass of the network poll. Session and touched paths come before the change, because they decide
 * whether it is taken for an echo. The outcome is read from the computer's mark and from whether
 * its touched paths are still remembered. The last test compares listings without a server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/MonotonicClock.h"
#include "platform/Mounts.h"
#include "platform/Unicode.h"
#include "server/ListingChanges.h"
#include "server/PeerServerProbe.h"
#include "support/TempDir.h"
#include "support/Waiting.h"

namespace fs = std::filesystem;

namespace tw::test {
namespace {

// Ids are as long as a SHA-256 digest in hex, 64 digits.
const std::string computerA(64, 'a');
const std::string computerB(64, 'b');

// One line in the format of /proc/self/mountinfo, a child of mount 27, which useMounts writes as
// the root. With 40, /t/net and nfs4 it reads "40 27 0:40 / /t/net rw,relatime - nfs4 src rw".
std::string mountLine(int id, const fs::path& point, const std::string& type) {
    return std::to_string(id) + " 27 0:" + std::to_string(id) + " / " + point.string() + " rw,relatime - " +
           type + " src rw\n";
}

// A server over a store of linked computers, with the stop flag down so that
// watches are kept, but none of its threads running.
struct Tracking : ::testing::Test {
    // Declared first and so destroyed last: the store keeps its data in this folder, and the
    // server works on the store.
    TempDir dir;
    Store store{StorePlace::given(dir / "data")};
    std::shared_ptr<PeerServer> server;

    Tracking() { restart(); }
    // The mount table is set for the whole process, and useMounts points it at a file inside dir,
    // which goes away with the test.
    ~Tracking() override { mounts::setTableFile("/proc/self/mountinfo"); }

    // Made anew on each call, because restart replaces the server and a probe kept from before
    // would still refer to the old one.
    PeerServerProbe probe() { return {*server}; }

    // A fresh server over the same store, its watches in line with the store.
    void restart() {
        server = std::make_shared<PeerServer>(store);
        probe().setStopFlag(false);
        probe().updateWatches();
    }

    std::string folder(const std::string& name) const {
        fs::create_directories(dir / name);
        return (dir / name).string();
    }

    // Stores the computer sharing exactly these folders here and updates the watches.
    void share(const std::string& id, const std::vector<std::string>& folders, bool computer = true) {
        // The computer is stored on the first call for an id only, so `computer` has no effect on
        // later calls, which just replace the folder list. An empty list leaves it linked but
        // sharing nothing.
        if (!store.findPhone(id))
            store.putPhone(Phone{id, "Studio", "", "Mac", Bytes(32, 7), "127.0.0.1", 1, computer, {}});
        std::vector<SharedFolder> shared;
        for (const std::string& path : folders) shared.push_back({path, "/elsewhere" + path, 0});
        store.setShared(id, shared);
        probe().updateWatches();
    }

    // Nothing is mounted: only the table the server reads is replaced, by a root volume on ext4
    // plus the given lines.
    void useMounts(const std::string& lines) {
        writeFile(dir / "mountinfo", "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + lines);
        mounts::setTableFile(dir / "mountinfo");
    }

    bool marked(const std::string& id) { return probe().dirtyPeers().contains(id); }
};

// A touched path covers itself, the folders above it and whatever lies below it. The comparison
// goes by whole path components, so /s/made covers /s/made/inner/file.txt but not
// /s/made2/file.txt.
TEST_F(Tracking, TouchedPathsCoverTheirFoldersAndWhatLiesInsideThem) {
    probe().touch(computerA, "/s/docs/new.txt");
    probe().touch(computerA, "/s/made");
    struct Case {
        const char* why;
        const std::string& id;
        std::string path;
        bool touched;
    };
    const Case cases[] = {
        {"the path itself", computerA, "/s/docs/new.txt", true},
        {"the folder whose content changed", computerA, "/s/docs", true},
        {"every folder above, up to the root", computerA, "/", true},
        {"inside a folder the computer made", computerA, "/s/made/inner/file.txt", true},
        {"a sibling it never touched", computerA, "/s/docs/other.txt", false},
        {"a name that only begins like a touched folder", computerA, "/s/made2/file.txt", false},
        {"another computer", computerB, "/s/docs/new.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(probe().isTouched(c.id, c.path), c.touched) << c.why;
}

// While a session is open or has only just ended, a change marks the computer only if it names a
// path the computer did not touch, lost events mark nothing, and the touched paths are kept.
// Outside that window the touched paths are dropped each time; a watch then marks for whatever it
// reports, but a poll still only for a foreign path.
TEST_F(Tracking, ChangesMarkOrDropByGuardAndEcho) {
    const std::string shared = folder("shared");
    const std::string mine = shared + "/mine.txt";
    const std::string other = shared + "/other.txt";
    // "Just now" is 3 s ago and "long ago" 20 s, one on either side of the end of the echo window.
    enum class Guard { never, open, endedJustNow, endedLongAgo };
    struct Case {
        const char* why;
        // True for a report of the network poll, false for one of a watch.
        bool scan;
        Guard guard;
        std::vector<std::string> paths;
        // True when events were lost, so that the paths cannot be relied on to be complete.
        bool full;
        bool mark;
        bool drop;
    };
    const Case cases[] = {
        {"watch, session open, lost events only", false, Guard::open, {}, true, false, false},
        {"watch, session open, lost events beside a foreign path",
         false,
         Guard::open,
         {other},
         true,
         false,
         false},
        {"watch, session open, its own write", false, Guard::open, {mine}, false, false, false},
        {"watch, session just ended, its write and the folder",
         false,
         Guard::endedJustNow,
         {mine, shared},
         false,
         false,
         false},
        {"watch, session open, a foreign change beside its own",
         false,
         Guard::open,
         {mine, other},
         false,
         true,
         false},
        {"watch, session long over, its own write", false, Guard::endedLongAgo, {mine}, false, true, true},
        {"watch, no session ever, lost events", false, Guard::never, {}, true, true, true},
        {"poll, session open, its own write", true, Guard::open, {mine}, false, false, false},
        {"poll, session open, a foreign change", true, Guard::open, {other}, false, true, false},
        {"poll, no session, its own write", true, Guard::endedLongAgo, {mine}, false, false, true},
        {"poll, no session, nothing listed", true, Guard::never, {}, false, false, true},
        {"poll, no session, a foreign change", true, Guard::never, {other}, false, true, true},
    };
    share(computerA, {shared});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Marks, sessions and touched paths of the case before must not carry over; the shared
        // folder does, since it is in the store.
        restart();
        probe().touch(computerA, mine);
        const std::int64_t now = monotonicMs();
        // The arguments after the id are the number of open sessions and the time the last one
        // ended, in monotonic ms. For Guard::never nothing is set at all.
        if (c.guard == Guard::open) probe().setSession(computerA, 1, 0);
        if (c.guard == Guard::endedJustNow) probe().setSession(computerA, 0, now - 3000);
        if (c.guard == Guard::endedLongAgo) probe().setSession(computerA, 0, now - 20000);
        probe().folderChanged(shared, c.paths, c.full, c.scan);
        EXPECT_EQ(marked(computerA), c.mark);
        EXPECT_EQ(!probe().isTouched(computerA, mine), c.drop);
    }
}

TEST_F(Tracking, AChangeOneComputerMadeMarksOnlyTheOtherOwner) {
    const std::string shared = folder("shared");
    share(computerA, {shared});
    share(computerB, {shared});
    probe().setSession(computerA, 1, 0);
    probe().setSession(computerB, 1, 0);
    probe().touch(computerA, shared + "/from-a.txt");
    // Both computers are in session, so only the touched path tells them apart: the same report is
    // an echo for A and news for B.
    probe().folderChanged(shared, {shared + "/from-a.txt"}, false, false);
    EXPECT_FALSE(marked(computerA));
    EXPECT_TRUE(marked(computerB));
}

TEST_F(Tracking, OneWatchPerSharedFolderForAsLongAsItHasOwners) {
    const std::string both = folder("both");
    const std::string onlyA = folder("only-a");
    const std::string missing = (dir / "missing").string();
    share(computerA, {both, onlyA, missing});
    share(computerB, {both});
    share(std::string(64, 'c'), {onlyA + "-phone"}, false);  // a phone shares nothing here
    // A folder that does not exist has its entry too, and one shared by two computers has a single
    // entry with two owners.
    EXPECT_EQ(probe().watchKeys(), (std::set<std::string>{both, onlyA, missing}));
    EXPECT_EQ(probe().watchOwners()[both], (std::set<std::string>{computerA, computerB}));

    // A gives up two folders: the missing one loses its last owner and its watch, while the other
    // stays for B.
    share(computerA, {onlyA});
    EXPECT_EQ(probe().watchKeys(), (std::set<std::string>{both, onlyA}));
    EXPECT_EQ(probe().watchOwners()[both], (std::set<std::string>{computerB}));

    share(computerB, {});
    EXPECT_EQ(probe().watchKeys(), (std::set<std::string>{onlyA}));
    EXPECT_EQ(probe().watchOwners().size(), 1u);
}

TEST_F(Tracking, LetterCaseJoinsFoldersOnlyWhereTheVolumeIgnoresIt) {
    const std::string upper = folder("cased/Share");
    const std::string lower = folder("cased/share");
    // The whole path is lowered, including the part above the volume, since that is the form the
    // watch key takes.
    const std::string lowered = unicode::lowercased(upper);

    share(computerA, {upper, lower});
    EXPECT_EQ(probe().watchKeys(), (std::set<std::string>{upper, lower}));
    probe().touch(computerA, upper + "/A.txt");
    EXPECT_TRUE(probe().isTouched(computerA, upper + "/A.txt"));
    EXPECT_FALSE(probe().isTouched(computerA, lower + "/a.txt"));

    // The watches made under the old table are given up first; the fresh server then sees the
    // folders for the first time with the volume as vfat.
    share(computerA, {});
    useMounts(mountLine(40, dir / "cased", "vfat"));
    restart();
    share(computerA, {upper, lower});
    EXPECT_EQ(probe().watchKeys(), (std::set<std::string>{lowered}));
    // An open session is needed here: without one a watch report would mark the computer even for
    // its own file.
    probe().setSession(computerA, 1, 0);
    probe().touch(computerA, upper + "/A.txt");
    probe().folderChanged(lowered, {lower + "/a.TXT"}, false, false);
    EXPECT_FALSE(marked(computerA)) << "the same file on a volume that ignores letter case";
    probe().folderChanged(lowered, {lower + "/b.txt"}, false, false);
    EXPECT_TRUE(marked(computerA));
}

TEST_F(Tracking, ALocalChangeInASharedFolderMarksItsComputer) {
    const std::string shared = folder("shared");
    // A second computer in session in the same folder tells when the watch got to the last change:
    // it wrote what A wrote too, but not the last file, which A wrote alone.
    share(computerA, {shared});
    share(computerB, {shared});
    for (const std::string& id : {computerA, computerB}) {
        probe().setSession(id, 1, 0);
        probe().touch(id, shared + "/from-peer.txt");
        probe().touch(id, shared + "/made");
    }
    probe().touch(computerA, shared + "/last.txt");
    writeFile(dir / "shared/from-peer.txt", "its own write");
    fs::create_directories(dir / "shared/made");
    // This path was never touched itself; it counts as an echo because it lies in the touched
    // folder "made".
    writeFile(dir / "shared/made/inside.txt", "placed in a folder it made");
    writeFile(dir / "shared/last.txt", "A's last write");
    ASSERT_TRUE(eventually([&] { return marked(computerB); }, 5s));
    EXPECT_FALSE(marked(computerA)) << "echoes of the computer's own changes";

    writeFile(dir / "shared/local.txt", "edited here");
    EXPECT_TRUE(eventually([&] { return marked(computerA); }, 5s));
    EXPECT_TRUE(probe().isTouched(computerA, shared + "/from-peer.txt")) << "kept while the session is open";
}

TEST_F(Tracking, OutsideTheEchoWindowEveryChangeMarksAndForgetsTheTouchedPaths) {
    const std::string shared = folder("shared");
    share(computerA, {shared});
    // The end of the session is set 20 s into the past, which spares the test from waiting until
    // the echo window is over.
    probe().setSession(computerA, 0, monotonicMs() - 20000);
    probe().touch(computerA, shared + "/from-peer.txt");
    writeFile(dir / "shared/from-peer.txt", "long after the session");
    EXPECT_TRUE(eventually([&] { return marked(computerA); }, 5s));
    EXPECT_FALSE(probe().isTouched(computerA, shared + "/from-peer.txt"));
}

TEST_F(Tracking, TheNetworkPollReportsWhatChangedBetweenPasses) {
    const fs::path net = dir / "net";
    const std::string key = net.string();
    useMounts(mountLine(40, net, "nfs4"));
    share(computerA, {key});  // missing for now: a dead watch that never reports
    share(computerB, {key});
    std::map<std::string, Listing> snapshots;

    writeFile(net / "first.txt", "1");
    // There is no earlier snapshot to compare with, so first.txt is recorded and not reported as
    // new.
    probe().pollNetwork(snapshots);
    EXPECT_TRUE(snapshots.contains(key));
    EXPECT_TRUE(probe().dirtyPeers().empty()) << "the first pass only looks";

    // Only A gets a session and a touched path. B has neither, so the same new file marks B.
    probe().setSession(computerA, 1, 0);
    probe().touch(computerA, key + "/from-a.txt");
    writeFile(net / "from-a.txt", "written through the server");
    probe().pollNetwork(snapshots);
    EXPECT_FALSE(marked(computerA)) << "its own write";
    EXPECT_TRUE(marked(computerB));

    // Events the watch reported since the last pass reached the owners already.
    probe().folderChanged(key, {}, true, false);
    writeFile(net / "first.txt", "changed");
    probe().pollNetwork(snapshots);
    EXPECT_FALSE(marked(computerA));
    writeFile(net / "second.txt", "2");
    probe().pollNetwork(snapshots);
    EXPECT_TRUE(marked(computerA));

    fs::remove_all(net);
    probe().pollNetwork(snapshots);
    EXPECT_FALSE(snapshots.contains(key)) << "a folder that is gone loses its snapshot";
}

TEST_F(Tracking, TheNetworkPollLeavesLocalFoldersToTheirWatches) {
    const std::string shared = folder("shared");
    share(computerA, {shared});
    std::map<std::string, Listing> snapshots;
    // The process's own mount table is in use here, so this relies on the temporary folder not
    // lying on a network volume.
    probe().pollNetwork(snapshots);
    EXPECT_TRUE(snapshots.empty());
}

TEST(ListingChanges, NamesWhatWasAddedChangedOrRemoved) {
    const Item file{.path = "a/file.txt", .size = 10, .time = 1000, .node = 5};
    struct Case {
        const char* why;
        Item after;
        bool changed;
    };
    // Apart from the first, each case alters one field of `file`; the folder case also clears size
    // and time.
    const Case cases[] = {
        {"the same", file, false},
        {"still downloading is no change", {"a/file.txt", false, true, 10, 1000, 5}, false},
        {"another size", {"a/file.txt", false, false, 11, 1000, 5}, true},
        {"another time", {"a/file.txt", false, false, 10, 2000, 5}, true},
        {"another node", {"a/file.txt", false, false, 10, 1000, 6}, true},
        {"now a folder", {"a/file.txt", true, false, 0, 0, 5}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(listingChanges("/f", {{"a/file.txt", file}}, {{"a/file.txt", c.after}}),
                  c.changed ? std::vector<std::string>{"/f/a/file.txt"} : std::vector<std::string>{})
            << c.why;
    }
    // The results carry the path stored in the item ("Gone"), not the key it is listed under
    // ("gone"). They are compared as sets, so their order does not matter.
    const auto paths = listingChanges("/f", {{"gone", {"Gone", false, false, 1, 1, 0}}},
                                      {{"new", {"New", false, false, 1, 1, 0}}});
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()),
              (std::set<std::string>{"/f/Gone", "/f/New"}));
}

}  // namespace
}  // namespace tw::test
