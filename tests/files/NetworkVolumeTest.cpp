/*
 * Checks how mounts are recognised, how NetworkVolume remembers a share and reports it gone, and
 * how its dated trash is filled and cleaned. Most share tests need no real mount: the fixture
 * writes a mount table in the format of /proc/self/mountinfo and points the process-wide table
 * path at it, so replacing the text mounts or unmounts a share. The memory file lies in the test's
 * own folder, which lets a second NetworkVolume play a later process. The trash tests work on
 * ordinary folders, and the last test mounts a real file system that does not answer, to bound the
 * waiting time.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "files/LocalFiles.h"
#include "files/NetworkVolume.h"
#include "platform/Mounts.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tw {
namespace {

// Builds one table line, for example "50 1 0:50 / /tmp/x rw,relatime shared:50 - nfs4 nas:/export
// rw". The mount point goes in unescaped, so it must not contain a space; the parser expects that
// as "\040".
std::string mountLine(int id, const std::string& point, const std::string& type, const std::string& source,
                      const std::string& options = "rw") {
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + point +
           " rw,relatime shared:" + std::to_string(id) + " - " + type + " " + source + " " + options + "\n";
}

// Part of every table used here, so that a path below no other mount still resolves to a local
// ext4 volume.
const std::string rootLine = "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

// Points the mount table and the memory at files of the test, and the table back at the system afterwards.
class NetworkVolumeTest : public ::testing::Test {
protected:
    // today() and daysAgo() work in UTC. Fixing the zone makes the local calendar day the same
    // one, so the expected folder names hold on a machine in any time zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // The table path outlives the fixture. Left as it was, later tests would read a table in a
    // folder that belonged to this one.
    void TearDown() override { mounts::setTableFile("/proc/self/mountinfo"); }
    // Only names the file; nothing creates it here, which lets a test check that no memory was
    // written.
    fs::path memoryFile() const { return dir / "data/network.json"; }
    // May be called repeatedly within a test. Each call replaces the whole table, so a mount that
    // is left out of the new text counts as unmounted.
    void useTable(const std::string& text) {
        test::writeFile(dir / "mountinfo", text);
        mounts::setTableFile(dir / "mountinfo");
    }
    // Must stay above volume: members are initialised in the order of declaration, and
    // memoryFile() reads dir.
    test::TempDir dir;
    NetworkVolume volume{memoryFile()};
};

TEST(Mounts, ParsesMountInfoAndFindsTheMountOfAPath) {
    // The lines differ in the number of optional fields before the lone "-": two for the share,
    // none for the others below it. The file system type can therefore be found only by looking
    // for that dash, not by counting columns.
    const std::string text =
        rootLine +
        "40 27 0:40 / /mnt/my\\040share rw,relatime shared:3 master:1 - cifs //nas/s rw,nounix\n"
        "41 27 0:41 / /mnt/a/b rw - nfs4 nas:/x rw\n"
        "42 27 0:42 / /mnt/a/b rw - tmpfs tmpfs rw\n"  // mounted on top of it
        "garbage line\n"
        "43 27 0:43 / /mnt/a/bc rw - fuse.sshfs me@host: rw\n";
    auto table = mounts::parse(text);
    // Six lines go in and five mounts come out: the line that cannot be parsed is skipped without
    // losing the one after it.
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1].point, "/mnt/my share");
    EXPECT_EQ(table[1].type, "cifs");
    EXPECT_EQ(table[1].source, "//nas/s");
    EXPECT_EQ(table[1].options, "rw,nounix");

    struct Case {
        const char* path;
        const char* point;
        const char* type;
    } cases[] = {
        {"/home/me", "/", "ext4"},
        {"/mnt/my share/docs", "/mnt/my share", "cifs"},
        {"/mnt/a/b", "/mnt/a/b", "tmpfs"},  // the last mount at a point covers the earlier
        {"/mnt/a/b/c", "/mnt/a/b", "tmpfs"},
        {"/mnt/a/bc/d", "/mnt/a/bc", "fuse.sshfs"},  // not below /mnt/a/b
        {"/mnt/a", "/", "ext4"},
    };
    // The deepest mount point that contains the path wins, compared by whole components.
    // "/mnt/a/bc/d" begins with the text "/mnt/a/b" but lies under "/mnt/a/bc", and "/mnt/a" is
    // above both and falls back to "/".
    for (const auto& c : cases) {
        auto m = mounts::mountOf(table, c.path);
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->point, c.point) << c.path;
        EXPECT_EQ(m->type, c.type) << c.path;
    }
    EXPECT_FALSE(mounts::mountOf({}, "/x"));
}

// Types are matched as whole names: "nfsd" is local although it begins with "nfs", and plain
// "fuse" is local while "fuse.sshfs" is not.
TEST(Mounts, NetworkTypesAndCaseSensitivity) {
    for (const char* type :
         {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "afs", "ceph", "fuse.sshfs", "davfs"})
        EXPECT_TRUE(mounts::isNetworkType(type)) << type;
    for (const char* type : {"ext4", "tmpfs", "btrfs", "fuse", "fuseblk", "vfat", "overlay", "nfsd"})
        EXPECT_FALSE(mounts::isNetworkType(type)) << type;

    struct Case {
        const char* type;
        const char* options;
        bool sensitive;
        const char* why;
    } cases[] = {
        {"ext4", "rw", true, "Linux file systems tell case apart"},
        {"nfs4", "rw", true, "NFS is POSIX"},
        {"vfat", "rw,shortname=mixed", false, "FAT folds case"},
        {"exfat", "rw", false, "exFAT folds case"},
        {"cifs", "rw,nounix", false, "a Windows-style share folds case"},
        {"cifs", "rw,unix", true, "Unix extensions keep case"},
        {"smb3", "rw,posix", true, "POSIX extensions keep case"},
        {"cifs", "rw,posix,nocase", false, "nocase asks for folding"},
    };
    // The options matter for the Windows-style shares: they fold case unless "unix" or "posix" is
    // present, and "nocase" outweighs "posix" when both are given.
    for (const auto& c : cases)
        EXPECT_EQ(mounts::caseSensitive({"/m", c.type, "src", c.options}), c.sensitive) << c.why;
}

TEST(Mounts, ACheckAfterAFolderAppearsSeesIt) {
    // Each round asks right after the previous answer, while its helper may
    // still be finishing: the answer must be a fresh look.
    test::TempDir dir;
    // Each round takes a name not used before, so the first check has to fail and the second,
    // right after the folder is made, has to succeed. An answer carried over from the first check
    // would show as "failed". Many rounds are needed because the overlap depends on timing.
    for (int round = 0; round < 300; ++round) {
        const std::string path = (dir / ("f" + std::to_string(round))).string();
        ASSERT_EQ(mounts::resolveWithin(path, mounts::checkLimit).status, mounts::Resolved::Status::failed);
        fs::create_directory(path);
        ASSERT_EQ(mounts::resolveWithin(path, mounts::checkLimit).status, mounts::Resolved::Status::ok)
            << "round " << round;
    }
}

TEST_F(NetworkVolumeTest, LocalFoldersAreNotNetwork) {
    // A second local volume besides the temporary folder. The process id keeps runs at the same
    // time apart, and the folder is removed by hand because TempDir does not cover it.
    fs::path shm = fs::path("/dev/shm") / ("twinshelf-" + std::to_string(::getpid()));
    fs::create_directories(shm);
    for (const fs::path& folder : {dir.path(), shm}) {
        EXPECT_FALSE(volume.isNetwork(folder.string())) << folder;
        EXPECT_FALSE(volume.unavailable(folder.string())) << folder;
    }
    EXPECT_FALSE(volume.isNetwork((dir / "missing").string()));
    EXPECT_FALSE(fs::exists(memoryFile())) << "nothing remembered";
    fs::remove_all(shm);
}

TEST_F(NetworkVolumeTest, RemembersTheShareAndNoticesItGone) {
    // The table has to hold the real path. If the temporary folder is reached through a link, the
    // mount point would otherwise not match the resolved root.
    const fs::path share = fs::canonical(dir.path()) / "share";
    const std::string root = (share / "docs").string();
    fs::create_directories(share / "docs");
    fs::create_directories(dir / "data");
    const std::string mounted = rootLine + mountLine(50, share.string(), "nfs4", "nas:/export");
    useTable(mounted);

    EXPECT_TRUE(volume.isNetwork(root));
    // The memory maps the root to its mount point, not to the server. Later answers compare that
    // point with the current table.
    EXPECT_EQ(test::readFile(memoryFile()), "{\"" + root + "\":\"" + share.string() + "\"}");
    EXPECT_TRUE(LocalFiles::caseSensitive(root)) << "NFS keeps letter case";

    // A FAT stick folds letter case.
    useTable(mounted + mountLine(52, fs::canonical(dir / "data").string(), "vfat", "/dev/sdb1"));
    EXPECT_FALSE(LocalFiles::caseSensitive((dir / "data").string()));
    useTable(mounted);

    // The same mount point again: the file is not written again.
    struct stat before, after;
    // The inode number serves as the witness: a file put in place by a rename would have a
    // different one.
    ASSERT_EQ(::stat(memoryFile().c_str(), &before), 0);
    EXPECT_TRUE(volume.isNetwork(root));
    ASSERT_EQ(::stat(memoryFile().c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_FALSE(volume.unavailable(root));

    // Unmounted: a plain folder stands at the mount point.
    useTable(rootLine);
    // The folder still exists on the local disk, so a mere existence check would take the share
    // for present and empty. The remembered mount point, now missing from the table, gives it
    // away.
    EXPECT_TRUE(volume.unavailable(root));
    // Mounted again.
    useTable(mounted);
    EXPECT_FALSE(volume.unavailable(root));
    // Mounted elsewhere while the root names the old place: still unavailable.
    fs::create_directories(dir / "elsewhere");
    useTable(rootLine + mountLine(51, fs::canonical(dir / "elsewhere").string(), "nfs4", "nas:/export"));
    EXPECT_TRUE(volume.unavailable(root));
    // The mount point folder itself is gone.
    useTable(rootLine);
    fs::remove_all(share);
    EXPECT_TRUE(volume.unavailable(root));

    // A later process reads the memory back from the file.
    EXPECT_FALSE(NetworkVolume(dir / "other.json").unavailable(root));
    // The pair shows that the answer rests on the memory: the root is gone from disk in both
    // cases, but without an entry for it the first object does not call it unavailable.
    EXPECT_TRUE(NetworkVolume(memoryFile()).unavailable(root));
}

TEST_F(NetworkVolumeTest, AMalformedMemoryCountsAsEmpty) {
    fs::create_directories(dir / "share");
    useTable(rootLine);
    // In the first text the entry for "/r" is well formed and "/share" is not mounted, so keeping
    // it would give true. One value of the wrong type discards the whole memory.
    for (const char* text : {"{\"/r\":\"/share\",\"/s\":5}", "[\"/r\"]", "not json"}) {
        test::writeFile(memoryFile(), text);
        EXPECT_FALSE(NetworkVolume(memoryFile()).unavailable("/r")) << text;
    }
    // The counterpart: with a valid file the same root is unavailable, so the answers above do
    // come from the rejected text.
    test::writeFile(memoryFile(), "{\"/r\":\"/nowhere-mounted\"}");
    EXPECT_TRUE(NetworkVolume(memoryFile()).unavailable("/r"));
}

std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}

// Goes back by whole days of 86400 seconds, which is exact in UTC since no day there is shortened
// or lengthened by a clock change.
std::string daysAgo(int days) {
    std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm t{};
    ::gmtime_r(&then, &t);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}

TEST_F(NetworkVolumeTest, DeletionsGoToTheDatedTrashWithFreeNames) {
    const fs::path root = dir / "root";
    // Deleted items keep their path relative to the root below a folder named after the day, so
    // "a/b/report.txt" can be traced back to where it was.
    const fs::path trash = root / ".Twinshelf Trash" / today();
    test::writeFile(root / "a/b/report.txt", "1");
    auto moved = NetworkVolume::toTrash(root.string(), (root / "a/b/report.txt").string());
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, (trash / "a/b/report.txt").string());
    EXPECT_EQ(test::readFile(trash / "a/b/report.txt"), "1");
    EXPECT_FALSE(fs::exists(root / "a/b/report.txt"));

    // The same name again, with the root written with a trailing "/".
    test::writeFile(root / "a/b/report.txt", "2");
    // The number goes before the extension and counts up from 2 until a name is free, so earlier
    // deletions of the same day are not overwritten.
    EXPECT_EQ(NetworkVolume::toTrash(root.string() + "/", (root / "a/b/report.txt").string()),
              (trash / "a/b/report (2).txt").string());
    test::writeFile(root / "a/b/report.txt", "3");
    EXPECT_EQ(NetworkVolume::toTrash(root.string(), (root / "a/b/report.txt").string()),
              (trash / "a/b/report (3).txt").string());
    // No extension: the number goes at the end; a whole folder moves too.
    test::writeFile(root / "Makefile", "x");
    test::writeFile(trash / "Makefile", "taken");
    EXPECT_EQ(NetworkVolume::toTrash(root.string(), (root / "Makefile").string()),
              (trash / "Makefile (2)").string());
    test::writeFile(root / "a/inner.txt", "x");
    // The folder "a" already exists in today's trash as the parent of the reports, so the whole
    // folder becomes "a (2)" instead of being merged into it.
    EXPECT_EQ(NetworkVolume::toTrash(root.string(), (root / "a").string()), (trash / "a (2)").string());
    EXPECT_EQ(test::readFile(trash / "a (2)/inner.txt"), "x");
}

TEST_F(NetworkVolumeTest, TrashRefusesWhatIsNotBelowTheRoot) {
    const fs::path root = dir / "root";
    test::writeFile(root / "x.txt", "x");
    test::writeFile(dir / "outside.txt", "x");
    std::string upper = root.string();
    // Turns "root" into "rooT", which names a different folder here; a prefix test that ignores
    // case would accept it.
    upper.back() = static_cast<char>(std::toupper(upper.back()));
    struct Case {
        // A std::string because one row carries a NUL byte: the explicit length 9 covers "/x.txt",
        // the NUL and ".y". As a C string it would end at "x.txt", a file that exists and would be
        // moved by mistake.
        std::string path;
        const char* why;
    } cases[] = {
        {root.string(), "the root itself"},
        {root.string() + "/", "the root with a slash"},
        {(dir / "outside.txt").string(), "outside"},
        {root.string() + "x/x.txt", "a sibling that shares the prefix"},
        {upper + "/x.txt", "another folder on a case-sensitive volume"},
        {root.string() + "/../outside.txt", "climbs out"},
        {(root / "link/outside.txt").string(), "a linked folder leads out"},
        {root.string() + std::string("/x.txt\0.y", 9), "a NUL byte would cut the name short"},
    };
    fs::create_directory_symlink(dir.path(), root / "link");
    for (const auto& c : cases) EXPECT_FALSE(NetworkVolume::toTrash(root.string(), c.path)) << c.why;
    EXPECT_TRUE(fs::exists(root / "x.txt"));
    EXPECT_TRUE(fs::exists(dir / "outside.txt"));

    // A trash folder that is a link leading out of the root is not used.
    fs::create_directories(dir / "elsewhere");
    fs::create_symlink(dir / "elsewhere", root / ".Twinshelf Trash");
    // The file itself is a legitimate one below the root; only the trash location is refused. The
    // deletion then fails and leaves the file in place rather than moving it outside.
    EXPECT_FALSE(NetworkVolume::toTrash(root.string(), (root / "x.txt").string()));
    EXPECT_TRUE(fs::exists(root / "x.txt"));
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(NetworkVolumeTest, CleaningRemovesDayFoldersOlderThanThirtyDaysOncePerDay) {
    const fs::path root = dir / "root";
    const fs::path trash = root / ".Twinshelf Trash";
    // 31 days is the first age to be removed and 30 the last to be kept, so these two folders pin
    // the limit from both sides.
    test::writeFile(trash / daysAgo(31) / "deep/old.txt", "x");
    test::writeFile(trash / daysAgo(400) / "older.txt", "x");
    fs::create_directories(trash / daysAgo(30));
    fs::create_directories(trash / today());
    test::writeFile(trash / daysAgo(45), "a file named like a date stays");
    fs::create_directories(trash / "2020-13-01");  // not a date
    fs::create_directories(trash / "2020-02-30");  // not a date either
    fs::create_directories(trash / "notes");
    fs::create_directories(dir / "precious");
    test::writeFile(dir / "precious/keep.txt", "x");
    // The link's name is an expired date, so only its being a link protects the folder behind it.
    fs::create_symlink(dir / "precious", trash / daysAgo(60));

    volume.clean(root.string());
    EXPECT_FALSE(fs::exists(trash / daysAgo(31)));
    EXPECT_FALSE(fs::exists(trash / daysAgo(400)));
    for (const std::string& kept : {daysAgo(30), today(), daysAgo(45), std::string("2020-13-01"),
                                    std::string("2020-02-30"), std::string("notes")})
        EXPECT_TRUE(fs::exists(trash / kept)) << kept;
    EXPECT_TRUE(fs::exists(dir / "precious/keep.txt")) << "a link is never followed out of the trash";

    // Within 24 hours a second cleaning does nothing.
    fs::create_directories(trash / daysAgo(50));
    volume.clean(root.string());
    EXPECT_TRUE(fs::exists(trash / daysAgo(50)));
    volume.clean((dir / "no-trash-here").string());  // nothing to do, no failure
}

// A FUSE mount whose server never answers stands in for a dead network share.
// It needs root and its own mount namespace, so it runs in a child process.
TEST_F(NetworkVolumeTest, ADeadServerNeverHoldsTheCallerLong) {
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "needs root and /dev/fuse";
    const fs::path point = fs::canonical(dir.path()) / "dead";
    fs::create_directories(point);
    const std::string root = (point / "docs").string();
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Runs in the child only. Exit code 3 means that the namespace could not be set up, 4 that the
    // mount failed, and 1 that an answer was wrong or late, so a failure tells its stage.
    auto checkDeadShare = [&] {
        // Mounts are made private before anything is mounted. With shared propagation the dead
        // mount could also appear outside the child and block other programs.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            std::_Exit(3);
        // Nothing ever reads requests from this descriptor, so a file system call that needs the
        // server waits until the descriptor is closed.
        int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
        if (fuse < 0 ||
            ::mount("dead", point.c_str(), "fuse.sshfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            std::_Exit(4);
        auto started = std::chrono::steady_clock::now();
        // Two questions are asked, each allowed one checkLimit, with five seconds on top for a
        // busy machine.
        auto slow = [&] { return std::chrono::steady_clock::now() - started > 2 * mounts::checkLimit + 5s; };
        bool network = volume.isNetwork(root);
        bool gone = volume.unavailable(root);
        bool tooSlow = slow();
        ::umount2(point.c_str(), MNT_DETACH);
        ::close(fuse);  // ends the stuck helpers
        std::fprintf(stderr, "network %d, unavailable %d, slow %d\n", network, gone, tooSlow);
        // Leaves without running destructors or exit handlers, so the child does none of the usual
        // test clean-up.
        std::_Exit(network && gone && !tooSlow ? 0 : 1);
    };
    EXPECT_EXIT(checkDeadShare(), ::testing::ExitedWithCode(0), "network 1, unavailable 1, slow 0");
}

}  // namespace
}  // namespace tw
