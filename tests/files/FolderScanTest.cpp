/*
 * Runs LocalFiles::scan on real temporary trees and checks the listing it fills and the list of
 * folders it could not read. Each test builds its tree, sets times where they matter, scans, and
 * compares both results. Together they fix what is listed, how keys differ from disk paths, which
 * leftovers a scan deletes, and that a folder that can't be read is reported rather than taken for
 * empty. The permission test scans in a child process, since giving up root can't be undone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "files/FolderScan.h"
#include "files/LocalFiles.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

std::int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void touch(const fs::path& path, std::int64_t ms) {
    ASSERT_TRUE(LocalFiles::setTime(path.string(), ms));
}

TEST(FolderScan, ListsTheTreeWithSizesTimesAndBusyMarks) {
    test::TempDir dir;
    const fs::path& root = dir.path();
    test::writeFile(root / "a.txt", "hello");
    // Set after the write, which would otherwise replace it with the current time. The odd 123 ms
    // shows that times keep their milliseconds.
    touch(root / "a.txt", 1700000000123);
    test::writeFile(root / "docs/b.bin", std::string(1000, 'x'));
    touch(root / "docs/b.bin", 1600000000000);
    fs::create_directories(root / "docs/empty");
    // A browser download: the placeholder becomes busy, the partial file stays out.
    test::writeFile(root / "docs/movie.mp4", "");
    // The partial file's name minus its suffix names the file to mark: movie.mp4.part makes
    // movie.mp4 busy. orphan.crdownload has no such partner, so it leaves no trace in the listing.
    test::writeFile(root / "docs/movie.mp4.part", "partial");
    test::writeFile(root / "song.mp3", "");
    test::writeFile(root / "song.mp3.CRDOWNLOAD", "");  // capitals mark it too
    fs::create_directories(root / "folder");
    test::writeFile(root / "folder.part", "");  // a folder is never marked
    test::writeFile(root / "orphan.crdownload", "");
    // Left out: hidden, ignored, links, special files, names that are not UTF-8.
    test::writeFile(root / ".hidden/inside.txt", "x");
    test::writeFile(root / "Thumbs.db", "x");
    test::writeFile(root / "~$lock.docx", "x");
    // The byte 0xff never occurs in valid UTF-8.
    test::writeFile(root / "bad\xff name.txt", "x");
    // If links were followed, the contents of docs would be listed a second time under docs-link.
    fs::create_symlink(root / "docs", root / "docs-link");
    fs::create_symlink("/etc/hostname", root / "outside");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);

    Listing items;
    std::vector<std::string> unreadable;
    LocalFiles::scan(root.string(), "", items, &unreadable);
    EXPECT_TRUE(unreadable.empty());

    struct Expected {
        const char* key;
        bool dir;
        std::int64_t size;
        std::int64_t time;
        bool busy;
    } expected[] = {
        {"a.txt", false, 5, 1700000000123, false},
        {"docs", true, 0, 0, false},
        {"docs/b.bin", false, 1000, 1600000000000, false},
        {"docs/empty", true, 0, 0, false},
        {"docs/movie.mp4", false, 0, -1, true},
        {"song.mp3", false, 0, -1, true},
        {"folder", true, 0, 0, false},
    };
    // The equal count rules out extra entries, and the loop below proves that each expected one is
    // there.
    EXPECT_EQ(items.size(), std::size(expected));
    for (const auto& e : expected) {
        auto it = items.find(e.key);
        ASSERT_NE(it, items.end()) << e.key;
        const Item& item = it->second;
        EXPECT_EQ(item.path, e.key);
        EXPECT_EQ(item.dir, e.dir) << e.key;
        EXPECT_EQ(item.size, e.size) << e.key;
        // A time of -1 marks a file whose time the test did not set, so there is no fixed value to
        // compare. Folders are expected with size and time 0.
        if (e.time >= 0) {
            EXPECT_EQ(item.time, e.time) << e.key;
        }
        EXPECT_EQ(item.node, 0) << "a local scan leaves nodes to lookup()";
        EXPECT_EQ(item.busy, e.busy) << e.key;
    }
    // The time of a file is its lookup() time, to the millisecond.
    EXPECT_EQ(items.at("docs/movie.mp4").time, LocalFiles::lookup((root / "docs/movie.mp4").string())->time);
}

TEST(FolderScan, KeysAreNfcWhilePathsKeepTheDiskSpelling) {
    test::TempDir dir;
    // Both spellings show as the same name but differ in bytes: "e" followed by CC 81 here, the
    // single character C3 A9 below. The key uses the composed form in every part of the path,
    // while path keeps the bytes needed to open the file on disk.
    const std::string decomposed = "Cafe\xCC\x81";  // e + combining acute
    const std::string composed = "Caf\xC3\xA9";
    test::writeFile(dir / (decomposed + "/menu.txt"), "x");
    Listing items;
    LocalFiles::scan(dir.path().string(), "", items);
    ASSERT_EQ(items.count(composed), 1u);
    EXPECT_EQ(items.at(composed).path, decomposed);
    ASSERT_EQ(items.count(composed + "/menu.txt"), 1u);
    EXPECT_EQ(items.at(composed + "/menu.txt").path, decomposed + "/menu.txt");
}

// A scan has a side effect: it deletes partial files whose time lies more than 72 hours back. The
// three files lie a second past the limit, a second old, and a minute short of the limit.
TEST(FolderScan, StalePartialFilesGoAfterSeventyTwoHours) {
    test::TempDir dir;
    const std::int64_t limit = 72LL * 3600 * 1000;
    const std::string stale = LocalFiles::partialName("x/old.bin", 10, 1);
    const std::string fresh = LocalFiles::partialName("x/new.bin", 10, 1);
    const std::string edge = LocalFiles::partialName("x/edge.bin", 10, 1);
    test::writeFile(dir / "x" / stale, "old");
    test::writeFile(dir / "x" / fresh, "new");
    test::writeFile(dir / "x" / edge, "edge");
    // Carries the prefix of a partial file and is made twice as old as the limit, so only its
    // being a folder can save it.
    fs::create_directories(dir / "x/.twsync-folder");
    const std::int64_t now = nowMs();
    touch(dir / "x" / stale, now - limit - 1000);
    touch(dir / "x" / fresh, now - 1000);
    // Not yet more than 72 hours when the scan looks (it runs within the minute).
    touch(dir / "x" / edge, now - limit + 60'000);
    touch(dir / "x/.twsync-folder", now - 2 * limit);

    Listing items;
    LocalFiles::scan(dir.path().string(), "", items);
    EXPECT_FALSE(fs::exists(dir / "x" / stale));
    EXPECT_TRUE(fs::exists(dir / "x" / fresh));
    EXPECT_TRUE(fs::exists(dir / "x" / edge));
    EXPECT_TRUE(fs::exists(dir / "x/.twsync-folder")) << "only files are deleted";
    EXPECT_EQ(items.size(), 1u) << "partial files are never listed";
    EXPECT_EQ(items.count("x"), 1u);
}

TEST(FolderScan, ARootThatIsNotAFolderIsReportedNotEmpty) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    for (const fs::path& root : {dir / "file", dir / "missing"}) {
        Listing items;
        std::vector<std::string> unreadable;
        LocalFiles::scan(root.string(), "", items, &unreadable);
        EXPECT_TRUE(items.empty());
        // The root's own relative path is the empty string, so this single entry says that the
        // root itself could not be read. Without it, a missing folder would look just like an
        // empty one.
        EXPECT_EQ(unreadable, std::vector<std::string>{""}) << root;
    }
    // An empty folder is a success with nothing in it.
    Listing items;
    std::vector<std::string> unreadable;
    fs::create_directory(dir / "empty");
    LocalFiles::scan((dir / "empty").string(), "", items, &unreadable);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(unreadable.empty());
}

TEST(FolderScan, ARelativeStartStaysBelowTheRoot) {
    test::TempDir dir;
    test::writeFile(dir / "root/sub/in.txt", "x");
    test::writeFile(dir / "elsewhere/secret.txt", "x");
    fs::create_symlink(dir / "elsewhere", dir / "root/jump");

    Listing items;
    std::vector<std::string> unreadable;
    LocalFiles::scan((dir / "root").string(), "sub", items, &unreadable);
    // Keys and paths count from the root, not from the start folder, so the entry is "sub/in.txt"
    // and not "in.txt".
    ASSERT_EQ(items.count("sub/in.txt"), 1u);
    EXPECT_EQ(items.at("sub/in.txt").path, "sub/in.txt");

    // Two ways out of the root: through a link, and by climbing with "..". Both lead to the
    // existing folder elsewhere, so an empty result can't come from a missing target.
    for (const char* relative : {"jump", "sub/../../elsewhere"}) {
        Listing none;
        std::vector<std::string> failed;
        LocalFiles::scan((dir / "root").string(), relative, none, &failed);
        EXPECT_TRUE(none.empty()) << relative << " leads out of the root";
        EXPECT_EQ(failed, std::vector<std::string>{relative});
    }
}

// Root reads every folder regardless of permissions, so the scan runs in a
// child that has given up root for "nobody".
TEST(FolderScan, AnUnreadableSubfolderKeepsItsEntryAndIsReported) {
    test::TempDir dir;
    const fs::path root = dir / "tree";
    test::writeFile(root / "open/seen.txt", "x");
    test::writeFile(root / "locked/unseen.txt", "x");
    test::writeFile(root / "nosearch/unseen.txt", "x");
    // The child is no longer the owner, so it needs the "others" bits on each folder it passes
    // through, starting with the temporary folder itself.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The empty name stands for root itself.
    for (const char* folder : {"", "open"})
        fs::permissions(root / folder,
                        fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root / "open/seen.txt", fs::perms::owner_all | fs::perms::others_read);
    fs::permissions(root / "locked", fs::perms::none);
    // Names can be read but not examined: still not an empty folder.
    fs::permissions(root / "nosearch", fs::perms::owner_all | fs::perms::others_read);

    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    auto scanAsNobody = [&] {
        // The group has to go first: after setuid the process may no longer change it. Exit code 3
        // keeps a failed switch apart from a wrong listing, which gives 1.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(3);
        Listing items;
        std::vector<std::string> unreadable;
        LocalFiles::scan(root.string(), "", items, &unreadable);
        // Sorted so that the comparison does not depend on the order in which the scan meets the
        // folders.
        std::sort(unreadable.begin(), unreadable.end());
        // The four are open, open/seen.txt, locked and nosearch. The two unreadable folders keep
        // their entries, but nothing inside them is listed.
        bool right = items.size() == 4 && items.count("open/seen.txt") && items.count("locked") &&
                     items.count("nosearch") && items.count("open") &&
                     unreadable == std::vector<std::string>{"locked", "nosearch"};
        std::fprintf(stderr, "%zu items, %zu unreadable\n", items.size(), unreadable.size());
        // Ends the child on the spot, without running destructors or the rest of the test.
        std::_Exit(right ? 0 : 1);
    };
    // The threadsafe style starts the test program anew, so the child builds its own tree before
    // it gets here. The text is matched against the child's stderr, which shows the actual counts
    // on a mismatch.
    EXPECT_EXIT(scanAsNobody(), ::testing::ExitedWithCode(0), "4 items, 2 unreadable");
}

}  // namespace
}  // namespace tw
