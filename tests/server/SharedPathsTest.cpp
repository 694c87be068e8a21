/*
 * Checks how a path named by a linked peer is cleaned up, followed through symbolic links and
 * matched against the folders shared with that peer, and under which root, relative path and
 * folder name it is then reported. The first two tests call static functions and need no peer. The
 * rest build a real folder tree with links, store a list of shared folders and ask a SharedPaths
 * made anew for each check. The stored list decides; the list in the Phone passed along counts
 * only when no record of it is stored.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "server/RequestFixture.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

using test::RequestFixture;

// The paths need not exist, as the expected results follow from the text alone. In "/a/../../b"
// the first parent step removes "a", the second finds only the root and stays there, and "b" is
// added, which gives "/b".
TEST(SharedPaths, NormalStandardizesLikeThePlatform) {
    // getenv returns null when HOME is not set, and a std::string must not be built from null.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    struct Case {
        std::string in, out;
        const char* why;
    } cases[] = {
        {"", "", "empty stays empty"},
        {"/", "/", "the root keeps its slash"},
        {"/a//b/./c/", "/a/b/c", "doubled separators, dot components and a trailing slash go"},
        {"/a/b/../c", "/a/c", "a parent step removes the component before it"},
        {"/../..", "/", "nothing above the root"},
        {"/a/../../b", "/b", "a parent step at the root stays there"},
        {"a/../b", "a/../b", "a relative path keeps its parent steps"},
        {"~", home, "the home folder"},
        {"~/Docs/x", home + "/Docs/x", "a path in the home folder"},
        {"/a/~/b", "/a/~/b", "a tilde inside the path is a name"},
    };
    for (const auto& c : cases) EXPECT_EQ(SharedPaths::normal(c.in), c.out) << c.why;
}

TEST(SharedPaths, ResolvedFollowsLinksAsFarAsThePathExists) {
    test::TempDir dir;
    // The temporary folder may itself lie behind a link. Without canonical the expected paths
    // would keep that link while resolved() follows it.
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "real/sub");
    fs::create_symlink(root / "real", root / "link");
    // The target is never created, so the link exists but leads nowhere.
    fs::create_symlink(root / "nowhere", root / "real/dangling");
    // "link" leads to "real", so "link/sub" becomes "real/sub". In the next check "link" is still
    // followed, but "new" does not exist, so "new/deeper" is added to "real" unchanged.
    EXPECT_EQ(SharedPaths::resolved((root / "link/sub").string()), (root / "real/sub").string());
    // The tail that does not exist yet is appended as it is.
    EXPECT_EQ(SharedPaths::resolved((root / "link/new/deeper").string()),
              (root / "real/new/deeper").string());
    // A dangling link counts as missing: it stays in the tail, unresolved.
    EXPECT_EQ(SharedPaths::resolved((root / "link/dangling").string()), (root / "real/dangling").string());
    EXPECT_EQ(SharedPaths::resolved("/"), "/");
}

// Adds to the shared folder one link that leads out, one that stays inside and one that leads
// nowhere, and puts two folders beside it that are not shared.
struct SharedPathsTest : RequestFixture {
    const fs::path outside = root / "Outside";
    ServerStore stored{store};
    SharedPathsTest() {
        fs::create_directories(shared / "sub/deeper");
        // Its name begins with "Shared", so a plain comparison of prefixes, without regard to the
        // separator, would wrongly take it for the shared folder.
        fs::create_directories(root / "Sharedness");
        fs::create_directories(outside);
        fs::create_symlink(outside, shared / "escape");
        fs::create_symlink(shared / "sub", shared / "inward");
        fs::create_symlink(root / "nothing", shared / "dangling");
    }
};

TEST_F(SharedPathsTest, AllowedOnlyInsideTheSharedFolders) {
    struct Case {
        std::string path;
        bool allowed;
        const char* why;
    } cases[] = {
        {shared.string(), true, "the shared folder itself"},
        {at("sub/deeper"), true, "several levels below"},
        {at("sub/new/folders/file.txt"), true, "a tail that does not exist yet"},
        {at("inward/deeper"), true, "a link that stays inside"},
        {at("dangling"), true, "a dangling link is judged where it stands"},
        {root.string(), false, "the parent of the shared folder"},
        {(root / "Sharedness/x").string(), false, "a sibling whose name starts with the shared folder's"},
        {(root / "SHARED/sub").string(), false, "another letter case on a volume that tells case apart"},
        {at("escape"), false, "a link out of the shared folder"},
        {at("escape/file.txt"), false, "a path through a link out"},
        {SharedPaths::normal(at("sub/../../Outside")), false, "leaves through parent steps"},
        {SharedPaths::normal(at("sub/../deeper")), true, "parent steps that stay inside"},
        {"", false, "empty"},
        {fs::relative(shared, fs::current_path()).string(), false, "a relative path"},
        {at("sub") + std::string(1, '\0') + "/x", false, "a NUL byte"},
    };
    // Parent steps are removed by normal() before the question is asked: "sub/../../Outside" ends
    // beside the shared folder and is refused, while "sub/../deeper" ends inside it and is allowed
    // although nothing stands there. The NUL is appended as a string of length 1, because a
    // literal would end at it.
    for (const auto& c : cases)
        EXPECT_EQ(SharedPaths(stored).allowed(phone, c.path), c.allowed) << c.why << ": " << c.path;
}

TEST_F(SharedPathsTest, CaseVariantsMatchOnlyWhereTheVolumeIgnoresCase) {
    const std::string upper = (root / "SHARED/Sub/Deeper").string();
    EXPECT_FALSE(SharedPaths(stored).allowed(phone, upper));
    EXPECT_EQ(SharedPaths(stored).rootOf(phone, upper), std::nullopt);

    // Only the mount table the code reads is replaced; the files stay where they are. The answers
    // below therefore turn on the file system type listed for the shared folder.
    useMounts(test::rootMountLine + test::mountLine(60, shared.string(), "vfat"));
    EXPECT_TRUE(SharedPaths(stored).allowed(phone, upper));
    EXPECT_EQ(SharedPaths(stored).rootOf(phone, upper), shared.string()) << "the stored spelling";
    // The root comes back as it is stored, but the rest keeps the letters of the path asked for:
    // "Sub/Deeper", not "sub/deeper".
    EXPECT_EQ(SharedPaths(stored).relOf(phone, upper), "Sub/Deeper") << "the path's own spelling";
    EXPECT_EQ(SharedPaths(stored).folderOf(phone, upper), "Shared");
    EXPECT_FALSE(SharedPaths(stored).allowed(phone, (root / "SHAREDNESS").string())) << "still no sibling";

    // A shared folder that is missing cannot tell: spellings stay apart.
    fs::remove_all(shared);
    // The mount table still lists vfat, so it is the missing folder alone that turns the answer
    // from yes to no.
    EXPECT_FALSE(SharedPaths(stored).allowed(phone, upper));
}

// A place answers two separate questions: whether the item's folder was reached, and whether
// something stood at the name. For "sub/new.txt" the first is yes and the second no; for
// "missing/new.txt" both are no.
TEST_F(SharedPathsTest, APlaceHoldsTheItemsFolderAndWhatStoodAtItsName) {
    test::writeFile(shared / "sub/file.txt", "here");
    struct Case {
        std::string path;
        bool reached;   // the place holds the item's folder
        bool standing;  // and something stood at the name
        const char* why;
    } cases[] = {
        {at("sub/file.txt"), true, true, "a file"},
        {at("sub/deeper"), true, true, "a folder"},
        {at("sub/new.txt"), true, false, "nothing there yet"},
        {at("top.txt"), true, false, "right in the shared folder"},
        {at("inward"), false, false, "a link at the name is judged by itself"},
        {at("missing/new.txt"), false, false, "a folder on the way that does not exist"},
        {shared.string(), false, false, "the shared folder itself"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto place = SharedPaths(stored).place(phone, c.path);
        // A place comes back even when the folder was not reached, so having one does not mean
        // that the item can be used.
        ASSERT_TRUE(place);
        EXPECT_EQ(place->spot.reached(), c.reached);
        EXPECT_EQ(place->seen.has_value(), c.standing);
        if (c.standing) {
            // The very item: what the operation would have looked at itself.
            struct stat own;
            // lstat looks at the name itself and does not follow a link. Equal inode numbers then
            // show that the place saw the same item.
            ASSERT_EQ(::lstat(c.path.c_str(), &own), 0);
            EXPECT_EQ(place->seen->st_ino, own.st_ino);
            EXPECT_EQ(place->spot.name, fs::path(c.path).filename().string());
        }
    }
}

TEST_F(SharedPathsTest, ASharedLinkAllowsBothItsPathAndItsTarget) {
    fs::create_symlink(outside, root / "Alias");
    // setShared replaces the whole list, which is why the folder shared before is refused in the
    // last check.
    store.setShared(phone.id, {{(root / "Alias").string(), "", 0}});
    EXPECT_TRUE(SharedPaths(stored).allowed(phone, (root / "Alias/x").string()));
    // The target is allowed although only the link to it is in the list, so a path counts whether
    // or not its links have been followed.
    EXPECT_TRUE(SharedPaths(stored).allowed(phone, (outside / "x").string()));
    EXPECT_FALSE(SharedPaths(stored).allowed(phone, at("sub")));
}

// Outside every shared folder there is no root and the folder name is empty, but the relative path
// still gives the last component. The shared folder itself is reported by its own name and not as
// an empty path.
TEST_F(SharedPathsTest, NamesTheFolderAndTheRelativePath) {
    struct Case {
        std::string path;
        std::optional<std::string> root;
        std::string rel, folder;
        const char* why;
    } cases[] = {
        {at("sub/deeper"), shared.string(), "sub/deeper", "Shared", "two levels below"},
        {shared.string(), shared.string(), "Shared", "Shared", "the folder itself: its own name"},
        {(outside / "a.txt").string(), std::nullopt, "a.txt", "", "outside: the last component"},
        {(root / "Sharedness/a").string(), std::nullopt, "a", "", "a sibling is outside"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SharedPaths(stored).rootOf(phone, c.path), c.root) << c.why;
        EXPECT_EQ(SharedPaths(stored).relOf(phone, c.path), c.rel) << c.why;
        EXPECT_EQ(SharedPaths(stored).folderOf(phone, c.path), c.folder) << c.why;
    }
}

TEST_F(SharedPathsTest, NestedAndRootFolders) {
    const std::string inner = at("sub");
    // The outer folder listed first wins.
    store.setShared(phone.id, {{shared.string(), "", 0}, {inner, "", 0}});
    // Both folders contain the path, and the order of the list decides between them, not which is
    // the closer: the result is "sub/deeper" from the outer folder, not "deeper" from the inner
    // one.
    EXPECT_EQ(SharedPaths(stored).rootOf(phone, inner + "/deeper"), shared.string());
    EXPECT_EQ(SharedPaths(stored).folderOf(phone, inner + "/deeper"), "Shared");
    EXPECT_EQ(SharedPaths(stored).relOf(phone, inner + "/deeper"), "sub/deeper");
    // A folder the path merely equals does not end the search for a relative path.
    store.setShared(phone.id, {{inner, "", 0}, {shared.string() + "/", "", 0}});
    EXPECT_EQ(SharedPaths(stored).relOf(phone, inner), "sub");
    // For the root, a folder that equals the path does count, and here it comes first in the list.
    EXPECT_EQ(SharedPaths(stored).rootOf(phone, inner), inner);
    // Sharing the root itself.
    store.setShared(phone.id, {{"/", "", 0}});
    // With "/" shared, the relative path is the full path without its leading slash, hence
    // substr(1).
    EXPECT_EQ(SharedPaths(stored).relOf(phone, at("sub")), at("sub").substr(1));
    EXPECT_TRUE(SharedPaths(stored).allowed(phone, at("sub")));
}

TEST_F(SharedPathsTest, TheStoredListDecidesAndTheSessionCopyOnlyWhenNoneIsStored) {
    Phone stale = phone;
    // The id stays the same, so the stored record is still found; only the session's copy names
    // another folder than the store does.
    stale.shared = {{outside.string(), "", 0}};
    // Another session changed the stored list: it counts at once.
    EXPECT_FALSE(SharedPaths(stored).allowed(stale, (outside / "x").string()));
    EXPECT_TRUE(SharedPaths(stored).allowed(stale, at("x")));
    // Without a record the session's copy takes over, and both answers are reversed.
    store.removePhone(phone.id);
    EXPECT_TRUE(SharedPaths(stored).allowed(stale, (outside / "x").string()));
    EXPECT_FALSE(SharedPaths(stored).allowed(stale, at("x")));
    Phone none = stale;
    none.shared.clear();
    EXPECT_FALSE(SharedPaths(stored).allowed(none, at("x"))) << "sharing nothing allows nothing";
}

}  // namespace
}  // namespace tw
