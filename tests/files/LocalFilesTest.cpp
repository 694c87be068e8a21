/*
 * Exercises the LocalFiles helpers in two ways: tables of names with the expected answer, and real
 * files in a temporary folder. A table row carries its reason, which is printed on failure so that
 * the failing row can be told from the others. The disk tests each build their own TempDir, call
 * an operation and check what is left on disk besides the returned value, because a refused move
 * must also leave both files untouched. Only the deletion test relies on shared state: the
 * TrashHome environment, registered before any test runs, whose folder it reads to find what was
 * deleted.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "files/FolderScan.h"
#include "files/LocalFiles.h"
#include "support/TempDir.h"
#include "support/TrashHome.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

using test::TrashHome;
// Runs during static initialisation, so the environment is registered before the test run starts
// and its set-up precedes the first test. GoogleTest takes ownership of the object; deleting it
// here would free it twice.
const auto* const trashHome = ::testing::AddGlobalTestEnvironment(new TrashHome);

TEST(LocalFiles, IgnoreRule) {
    struct Case {
        const char* name;
        // Handed in by the caller rather than worked out from the name: "notes.txt" is kept with
        // false and ignored with true.
        bool hidden;
        bool ignored;
        const char* why;
    } cases[] = {
        {"", false, true, "empty"},
        {".DS_Store", false, true, "leading dot"},
        {".twsync-0123456789abcdef-1-2.tmp", false, true, "our partial file, by its dot"},
        {".Twinshelf Trash", false, true, "the network trash"},
        {"~$report.docx", false, true, "office owner file"},
        {"Icon\r", false, true, "custom folder icon"},
        {"icon\r", false, false, "icon file test is case-sensitive"},
        {"icon\r", true, true, "... and then the hidden flag decides"},
        {"Thumbs.DB", false, true, "thumbs.db in any case"},
        {"DESKTOP.INI", false, true, "desktop.ini in any case"},
        {"a.tmp", false, true, "five characters ending in .tmp"},
        {"A.TMP", false, true, ".tmp in capitals"},
        {"\xC3\xA9.tmp", false, true, "five user-perceived characters, six bytes"},
        {"film.CRDOWNLOAD", false, true, "partial download in capitals"},
        {"x.part", false, true, "partial download"},
        {"x.partial", false, true, ".partial"},
        {"x.opdownload", false, true, ".opdownload"},
        {"x.download", false, true, ".download"},
        {"notes.txt", false, false, "plain name kept"},
        {"notes.txt", true, true, "plain name with the hidden flag"},
        {"tmp", false, false, "no dot"},
        {"a.tmpx", false, false, "not an ending"},
        {"~report", false, false, "tilde alone is fine"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalFiles::ignored(c.name, c.hidden), c.ignored) << c.why << " [" << c.name << "]";
}

// The ending must have something before it, so ".part" with its five characters is refused and
// "a.part" with six is accepted. The comparison is exact, which leaves lower-casing to the caller;
// IgnoreRule shows that ignored() accepts "film.CRDOWNLOAD" all the same.
TEST(LocalFiles, PartialDownloadNeedsAStemAndLowerCase) {
    struct Case {
        const char* name;
        bool partial;
        const char* why;
    } cases[] = {
        {".part", false, "not longer than the ending"},
        {"a.part", true, "one letter before it"},
        {"A.PART", false, "callers lower-case first"},
        {"a.crdownload", true, ""},
        {".crdownload", false, ""},
        {"a.partial", true, ""},
        {"a.download", true, ""},
        {"a.opdownload", true, ""},
        {"a.parts", false, "other ending"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalFiles::partialDownload(c.name), c.partial) << c.name << " " << c.why;
}

// Narrower than partialDownload: "a.partial" passes there but has no target here. The ending is
// matched in any letter case, while the stem comes back byte for byte as it was written.
TEST(LocalFiles, DownloadTargetOfABrowsersPartialFile) {
    struct Case {
        std::string name;
        // Empty when the name is not a browser's partial file. The stem U+0130 shows why the cut
        // must be measured on the original name: it takes two bytes as written but three when
        // fully lower-cased, so a length taken from the lower-cased copy would be off by one.
        std::optional<std::string> target;
        const char* why;
    } cases[] = {
        {"film.mp4.part", "film.mp4", "Firefox's ending"},
        {"Setup.crdownload", "Setup", "Chrome's ending"},
        {"film.mp4.PART", "film.mp4", "the ending in capitals"},
        {"Setup.CrDownload", "Setup", "the ending in mixed case"},
        {"X.part", "X", "one letter is a stem"},
        {".part", std::nullopt, "no stem before the ending"},
        {".CRDOWNLOAD", std::nullopt, "no stem in capitals either"},
        {"x.parts", std::nullopt, "another ending"},
        {"report.part.txt", std::nullopt, "the ending in the middle"},
        {"a.partial", std::nullopt, "other tools' endings are not a browser's"},
        {"a.par\xCE\xA4", std::nullopt, "GREEK CAPITAL TAU is no t"},
        {"\xC4\xB0.part", "\xC4\xB0", "a stem that grows when lower-cased is kept as written"},
        {"\xFF.part", "\xFF", "not UTF-8, the ending exactly"},
        {"\xFF.PART", std::nullopt, "not UTF-8 is not lower-cased"},
    };
    for (const auto& c : cases) EXPECT_EQ(LocalFiles::downloadTarget(c.name), c.target) << c.why;
}

TEST(LocalFiles, PartialNamesMatchTheVectors) {
    // These are fixed expected values, so a change to the hash or to the layout of the name shows
    // up here, even if partialName and partialStem still agree with each other.
    EXPECT_EQ(LocalFiles::partialName("/Users/a/Docs/x.txt", 10, 1700000000000),
              ".twsync-88210153515fb90f-10-1700000000000.tmp");
    // The 16 hex digits depend on the path alone: "Docs/x.txt" gives the same ones with 0 and 0 as
    // with -5 and -7 below. That lets partialStem find the partial files of a path without knowing
    // the two numbers.
    EXPECT_EQ(LocalFiles::partialName("Docs/x.txt", 0, 0), ".twsync-59a40dc39f874ebd-0-0.tmp");
    EXPECT_EQ(LocalFiles::partialStem("Docs/x.txt"), ".twsync-59a40dc39f874ebd-");
    // 8 characters for ".twsync-", 16 hex digits and the closing dash make 25, for an empty path
    // too.
    EXPECT_EQ(LocalFiles::partialStem("").size(), 25u);
    // The minus sign follows the separating dash, so -5 appears as "--5"; splitting such a name at
    // each dash would give wrong parts.
    EXPECT_EQ(LocalFiles::partialName("Docs/x.txt", -5, -7), ".twsync-59a40dc39f874ebd--5--7.tmp");
}

TEST(LocalFiles, Join) {
    // An empty relative part means the folder itself, so no slash is added at the end.
    EXPECT_EQ(LocalFiles::join("/a", ""), "/a");
    EXPECT_EQ(LocalFiles::join("/a", "b/c"), "/a/b/c");
    EXPECT_EQ(LocalFiles::join("/a/", "b"), "/a/b");
    EXPECT_EQ(LocalFiles::join("/", "b"), "/b");
}

TEST(LocalFiles, SameContentsComparesEveryByte) {
    test::TempDir dir;
    const std::string large(200 * 1024, 'x');  // several pieces of the comparison
    std::string lastByteOther = large;
    // The size stays equal, so only a comparison that reads through to the last byte can tell the
    // two files apart.
    lastByteOther.back() = 'y';
    test::writeFile(dir / "large", large);
    test::writeFile(dir / "large copy", large);
    test::writeFile(dir / "large other", lastByteOther);
    test::writeFile(dir / "empty", "");
    test::writeFile(dir / "empty too", "");
    test::writeFile(dir / "short", "xx");
    fs::create_symlink(dir / "large", dir / "link");
    struct Case {
        const char *a, *b;
        bool same;
        const char* why;
    } cases[] = {
        {"large", "large copy", true, "the same bytes"},
        {"large", "large other", false, "only the last byte differs"},
        {"empty", "empty too", true, "two empty files"},
        {"large", "short", false, "another size"},
        {"large", "link", false, "a link is not followed"},
        {"large", "missing", false, "a file that is not there"},
    };
    // sameContents takes names relative to an open folder, so the descriptor has to stay open
    // until the last row is done.
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (const auto& c : cases) EXPECT_EQ(LocalFiles::sameContents(folder, c.a, c.b), c.same) << c.why;
    ::close(folder);
}

TEST(LocalFiles, MoveNeverReplaces) {
    test::TempDir dir;
    test::writeFile(dir / "a.txt", "A");
    test::writeFile(dir / "b.txt", "B");
    // A taken target makes the move fail, and both files must keep their contents: a check of the
    // result alone would miss a file that was replaced first.
    EXPECT_FALSE(LocalFiles::move((dir / "a.txt").string(), (dir / "b.txt").string()));
    EXPECT_EQ(test::readFile(dir / "a.txt"), "A");
    EXPECT_EQ(test::readFile(dir / "b.txt"), "B");

    EXPECT_FALSE(LocalFiles::move((dir / "a.txt").string(), (dir / "a.txt").string())) << "onto itself";
    EXPECT_TRUE(fs::exists(dir / "a.txt"));

    // On this case-sensitive volume "A.txt" is another file: a case-only move must not replace it.
    test::writeFile(dir / "A.txt", "other");
    EXPECT_FALSE(LocalFiles::move((dir / "a.txt").string(), (dir / "A.txt").string()));
    EXPECT_EQ(test::readFile(dir / "a.txt"), "A");
    EXPECT_EQ(test::readFile(dir / "A.txt"), "other");

    // Two names of one file that differ in case are still two names here: no plain rename.
    fs::create_hard_link(dir / "a.txt", dir / "A.lnk");
    // Both names now lead to one inode. POSIX rename does nothing in that case and still reports
    // success, so a move built on it would claim to have worked while "a.lnk" stayed where it was.
    fs::create_hard_link(dir / "a.txt", dir / "a.lnk");
    EXPECT_FALSE(LocalFiles::move((dir / "a.lnk").string(), (dir / "A.lnk").string()));
    EXPECT_TRUE(fs::exists(dir / "a.lnk"));

    // A case-only move to a free name goes through.
    EXPECT_TRUE(LocalFiles::move((dir / "b.txt").string(), (dir / "B.txt").string()));
    EXPECT_EQ(test::readFile(dir / "B.txt"), "B");
    EXPECT_FALSE(fs::exists(dir / "b.txt"));

    // Folders move too, and no parent is created.
    fs::create_directory(dir / "f");
    EXPECT_TRUE(LocalFiles::move((dir / "f").string(), (dir / "g").string()));
    // The missing parent makes the move fail instead of being created; callers that need it have
    // to call makeFolder first.
    EXPECT_FALSE(LocalFiles::move((dir / "g").string(), (dir / "missing/g").string()));
    EXPECT_FALSE(LocalFiles::move((dir / "none").string(), (dir / "x").string()));
}

TEST(LocalFiles, MakeFolder) {
    test::TempDir dir;
    // One call creates all three levels, and a folder that is already there counts as success, so
    // callers need not check first.
    EXPECT_TRUE(LocalFiles::makeFolder((dir / "a/b/c").string()));
    EXPECT_TRUE(LocalFiles::isDirectory((dir / "a/b/c").string()));
    EXPECT_TRUE(LocalFiles::makeFolder((dir / "a/b").string())) << "exists already";
    test::writeFile(dir / "file", "x");
    // A plain file at the path is a failure, both as the last component and as a parent on the
    // way.
    EXPECT_FALSE(LocalFiles::makeFolder((dir / "file").string()));
    EXPECT_FALSE(LocalFiles::makeFolder((dir / "file/sub").string()));
}

// lookup reports on the name itself, so a link to a folder is neither file nor folder in its
// answer. Code that walks a tree by these flags therefore does not descend through links, whereas
// isDirectory would answer true for the same path.
TEST(LocalFiles, LookupDescribesALinkItself) {
    test::TempDir dir;
    test::writeFile(dir / "f", "12345");
    fs::create_directory(dir / "d");
    fs::create_symlink(dir / "d", dir / "link");

    auto file = LocalFiles::lookup((dir / "f").string());
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->file);
    EXPECT_FALSE(file->dir);
    EXPECT_EQ(file->size, 5);
    struct stat st;
    ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
    EXPECT_EQ(file->node, static_cast<std::int64_t>(st.st_ino));
    EXPECT_FALSE(file->hidden);

    auto link = LocalFiles::lookup((dir / "link").string());
    ASSERT_TRUE(link);
    EXPECT_FALSE(link->dir);
    EXPECT_FALSE(link->file);
    ASSERT_EQ(::lstat((dir / "link").c_str(), &st), 0);
    EXPECT_EQ(link->node, static_cast<std::int64_t>(st.st_ino));
    // For a symbolic link this is the length of the path stored in it, not the size of what it
    // points to.
    EXPECT_EQ(link->size, static_cast<std::int64_t>(st.st_size));
    EXPECT_TRUE(LocalFiles::isDirectory((dir / "link").string())) << "isDirectory follows links";

    EXPECT_FALSE(LocalFiles::lookup((dir / "missing").string()));
}

TEST(LocalFiles, SetTimeRoundTripsMilliseconds) {
    test::TempDir dir;
    test::writeFile(dir / "f", "x");
    fs::create_symlink(dir / "f", dir / "link");
    // The negative value tests the split into seconds and nanoseconds. The nanosecond part must
    // lie between 0 and 999999999, so -1500 ms has to become -2 s plus 500000000 ns; plain
    // truncating division would give -1 s and a negative rest.
    for (std::int64_t ms : {std::int64_t{1700000000123}, std::int64_t{0}, std::int64_t{-1500}}) {
        ASSERT_TRUE(LocalFiles::setTime((dir / "f").string(), ms)) << ms;
        EXPECT_EQ(LocalFiles::lookup((dir / "f").string())->time, ms) << "before 1970 too";
    }
    // The link's own time changes, not its target's.
    ASSERT_TRUE(LocalFiles::setTime((dir / "link").string(), 1000));
    EXPECT_EQ(LocalFiles::lookup((dir / "link").string())->time, 1000);
    // -1500 is what the last round of the loop left on the target, so setting the link's time has
    // not reached through to it.
    EXPECT_EQ(LocalFiles::lookup((dir / "f").string())->time, -1500);
    EXPECT_FALSE(LocalFiles::setTime((dir / "missing").string(), 0));
}

TEST(LocalFiles, FreeSpaceAndCaseSensitivity) {
    test::TempDir dir;
    EXPECT_GT(LocalFiles::freeSpace(dir.path().string()), 0);
    // Failure is -1, which keeps it distinct from 0, a full volume.
    EXPECT_EQ(LocalFiles::freeSpace((dir / "missing").string()), -1);
    EXPECT_TRUE(LocalFiles::caseSensitive(dir.path().string())) << "ext4 or tmpfs";
    EXPECT_TRUE(LocalFiles::caseSensitive("/dev/shm"));
    // Without an answer from the system the result is false, so callers then treat names that
    // differ only in case as possibly the same file.
    EXPECT_FALSE(LocalFiles::caseSensitive((dir / "missing").string())) << "cannot tell";
}

TEST(LocalFiles, DeletionLandsInTheTrash) {
    test::TempDir dir;
    test::writeFile(dir / "doomed report.txt", "keep me findable");
    fs::create_directories(dir / "folder/inner");
    test::writeFile(dir / "folder/inner/x", "x");

    ASSERT_TRUE(LocalFiles::toTrash((dir / "doomed report.txt").string()));
    ASSERT_TRUE(LocalFiles::toTrash((dir / "folder").string()));
    EXPECT_FALSE(fs::exists(dir / "doomed report.txt"));
    EXPECT_FALSE(fs::exists(dir / "folder"));

    // The freedesktop.org layout: "files" holds the deleted item under its own name, and "info"
    // holds a .trashinfo file of the same name that records where it came from.
    fs::path trash = TrashHome::home->path() / "data/Trash";
    EXPECT_EQ(test::readFile(trash / "files/doomed report.txt"), "keep me findable");
    EXPECT_EQ(test::readFile(trash / "files/folder/inner/x"), "x");
    std::string info = test::readFile(trash / "info/doomed report.txt.trashinfo");
    EXPECT_NE(info.find("Path="), std::string::npos);
    // The search leaves out "doomed " because the Path value is percent-encoded, which turns the
    // space into "%20"; the full name would not be found.
    EXPECT_NE(info.find("report.txt"), std::string::npos);

    EXPECT_FALSE(LocalFiles::toTrash((dir / "missing").string()));
}

}  // namespace
}  // namespace tw
