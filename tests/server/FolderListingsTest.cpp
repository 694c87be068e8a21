/*
 * Checks the folder listings against real files, links, permissions and process limits in
 * temporary folders. Each test builds a small tree, runs a walk, a children list or the roots list
 * over it, and compares the outcome with a table written beside it; the helpers turn results into
 * Json, keyed by path or reduced to names. The tests share process-wide state: the home folder,
 * GLib's cached user folders and the mount table file. A test that changes the user folders puts
 * the standard ones back, and a test that asks for roots first sets its own mount table.
 */
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/LocalFiles.h"
#include "link/PeerLink.h"
#include "link/Requests.h"
#include "platform/Mounts.h"
#include "server/DeepChain.h"
#include "server/FolderListings.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;

namespace tw {
namespace {

// GLib reads HOME and XDG_CONFIG_HOME once per process, so every test of
// this program shares one home, set before anything asks GLib.
class PickerHome : public ::testing::Environment {
public:
    // Order matters: dir must exist before home() can use it, and both variables must be set
    // before useDirs makes the first GLib call.
    void SetUp() override {
        dir = std::make_unique<test::TempDir>();
        ::setenv("HOME", home().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir->path() / "config").c_str(), 1);
        fs::create_directories(home());
        useDirs(standardDirs);
    }
    void TearDown() override {
        // The tests leave the table pointing into their own temporary folders, so the live one is
        // put back here.
        mounts::setTableFile("/proc/self/mountinfo");
        dir.reset();
    }

    // Valid only between SetUp and TearDown, as dir is null outside them.
    static fs::path home() { return dir->path() / "home"; }

    // An empty home holding only the given folders.
    static fs::path freshHome(std::initializer_list<const char*> folders) {
        // Names may be nested, such as "Pictures/Holidays". The home itself comes back only as the
        // parent of a named folder, so the list must name at least one. The config folder lies
        // beside home, not in it, and survives the wipe.
        fs::remove_all(home());
        for (const char* name : folders) fs::create_directories(home() / name);
        return home();
    }

    // Writes the user-dirs file and makes GLib read it again.
    static void useDirs(const std::string& lines) {
        // The file must be written before the reload, because GLib answers from its cache until
        // told to drop it.
        test::writeFile(dir->path() / "config/user-dirs.dirs", lines);
        g_reload_user_special_dirs_cache();
    }

    // No Videos folder, and Music set to a place that does not exist.
    static constexpr const char* standardDirs =
        "# written by the test\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
        "XDG_MUSIC_DIR=\"$HOME/Music\"\n";

    // Static so that tests can call the helpers without holding the environment object, which
    // GoogleTest owns.
    static inline std::unique_ptr<test::TempDir> dir;
};

// The variable is there for its initializer, which registers the environment before main runs the
// tests. GoogleTest takes ownership and deletes the object.
const auto* pickerHome = ::testing::AddGlobalTestEnvironment(new PickerHome);

// The calling thread without the capabilities that let root read any folder,
// so that permission bits count as they do for a user; restored at the end.
class WithoutReadOverride {
public:
    // Only the effective set is lowered. The permitted set keeps both capabilities, which is what
    // allows the destructor to raise them again.
    WithoutReadOverride() {
        ::syscall(SYS_capget, &header, saved);
        // Version 3 of the interface spreads 64 capability bits over two structs, so both are read
        // and written back even though only the first changes.
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        // The two capabilities are numbers 1 and 2, so the mask clears bits 1 and 2 of the first
        // word: an effective set of 0b1111 becomes 0b1001.
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        ::syscall(SYS_capset, &header, reduced);
    }
    ~WithoutReadOverride() { ::syscall(SYS_capset, &header, saved); }
    // A copy would restore the saved set a second time, at a moment of its own.
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    // Process id 0 stands for the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2] = {};
};

// Uses lstat, so a link yields its own inode and not its target's. A missing path gives -1, which
// matches no real entry.
std::int64_t inode(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_ino) : -1;
}

// listings::walk with its items as the "tree" reply writes them.
bool walk(const fs::path& root, const std::string& relative, Json& items) {
    // Items are copied over even when the walk reports an incomplete listing, so a test can check
    // both the result and what was found up to then.
    std::vector<requests::TreeItem> found;
    const bool complete = listings::walk(root.string(), relative, found);
    for (const requests::TreeItem& item : found) items.push_back(requests::toJson(item));
    return complete;
}

// Two items with the same path collapse into one here, so a test that must rule out duplicates
// also compares the size of the array.
std::map<std::string, Json> byPath(const Json& items) {
    std::map<std::string, Json> out;
    for (const Json& item : items) out[item["p"].get<std::string>()] = item;
    return out;
}

// Keeps the order of the entries, so comparing the result checks sorting as well as content.
std::vector<std::string> names(const Json& entries) {
    std::vector<std::string> out;
    for (const Json& entry : entries) out.push_back(entry["name"].get<std::string>());
    return out;
}

TEST(FolderListings, WalkListsFoldersAndFilesWithBusyMarks) {
    test::TempDir dir;
    const fs::path& root = dir.path();
    test::writeFile(root / "F.bin", "12345");
    // Set after the content is written, since writing would change the time again. The value does
    // not end in 000, so a walk that rounded it to whole thousands would fail the last check.
    ASSERT_TRUE(LocalFiles::setTime((root / "F.bin").string(), 1700000000123));
    test::writeFile(root / "F.bin.part", "partial");
    test::writeFile(root / "sub/inner.txt", "x");
    test::writeFile(root / "song.mp3", "");
    test::writeFile(root / "song.mp3.CRDOWNLOAD", "");  // capitals mark it too
    test::writeFile(root / "Report.PDF", "");
    test::writeFile(root / "report.pdf.part", "");  // the name is compared ignoring case
    fs::create_directories(root / "X");
    test::writeFile(root / "X.part", "");  // a folder is never marked busy
    // Has no finished file beside it, and must not be listed itself either.
    test::writeFile(root / "orphan.crdownload", "");
    // From here on nothing may show up in the listing: hidden and temporary names, the program's
    // own partial file, names that are not valid UTF-8, and links.
    test::writeFile(root / ".hidden/inside.txt", "x");
    test::writeFile(root / "~$lock.docx", "x");
    test::writeFile(root / "THUMBS.DB", "x");
    test::writeFile(root / "Desktop.ini", "x");
    test::writeFile(root / "a.TMP", "x");
    test::writeFile(root / LocalFiles::partialName("sub/new.bin", 3, 4), "x");
    test::writeFile(root / "bad\xff name.txt", "x");
    // Neither 0xfe nor 0xff can occur in UTF-8. The space after the escape is needed, because a
    // hex escape runs on as long as hex digits follow, and the "f" of "folder" is one.
    test::writeFile(root / "bad\xfe folder/inside.txt", "x");
    fs::create_symlink(root / "sub", root / "sub-link");
    fs::create_symlink("/etc/hostname", root / "outside");

    Json items = Json::array();
    EXPECT_TRUE(walk(root, "", items));
    auto found = byPath(items);

    struct Expected {
        const char* p;
        bool d;
        std::int64_t s;
        bool b;
    } expected[] = {
        {"F.bin", false, 5, true},    {"sub", true, 0, false},        {"sub/inner.txt", false, 1, false},
        {"song.mp3", false, 0, true}, {"Report.PDF", false, 0, true}, {"X", true, 0, false},
    };
    // The exact count together with the lookups below shows that nothing else was listed and
    // nothing twice.
    EXPECT_EQ(items.size(), std::size(expected)) << items.dump();
    for (const auto& e : expected) {
        // Must be an ASSERT: indexing the map with a missing path would insert an empty item and
        // blur the failure.
        ASSERT_EQ(found.count(e.p), 1u) << e.p;
        const Json& item = found[e.p];
        EXPECT_EQ(item["d"], e.d) << e.p;
        EXPECT_EQ(item["s"], e.s) << e.p;
        EXPECT_EQ(item["i"], inode(root / e.p)) << e.p;
        // "b" is written only when true.
        EXPECT_EQ(item.contains("b"), e.b) << e.p;
        EXPECT_EQ(item.value("b", false), e.b) << e.p;
        // Folders carry no time of their own in the reply; the field is 0, like their size.
        if (e.d) {
            EXPECT_EQ(item["m"], 0) << e.p;
        }
    }
    EXPECT_EQ(found["F.bin"]["m"], 1700000000123);
}

TEST(FolderListings, ADownloadMarksEveryNameItMatchesInItsOwnFolderOnly) {
    test::TempDir dir;
    const fs::path& root = dir.path();
    // The first two names differ only in case, so this needs a file system that keeps them apart.
    // The single .part file has to mark both, but not the same name one folder down.
    for (const char* name : {"Report.pdf", "REPORT.PDF", "report.pdf.part", "sub/report.pdf", "other.pdf"})
        test::writeFile(root / name, "");

    Json items = Json::array();
    EXPECT_TRUE(walk(root, "", items));
    auto found = byPath(items);
    const std::pair<const char*, bool> expected[] = {
        {"Report.pdf", true}, {"REPORT.PDF", true}, {"sub/report.pdf", false}, {"other.pdf", false}};
    for (const auto& [path, busy] : expected) {
        ASSERT_EQ(found.count(path), 1u) << path;
        EXPECT_EQ(found[path].value("b", false), busy) << path;
    }
}

TEST(FolderListings, WalkListsAFoldersOwnEntriesBeforeItsSubfolders) {
    test::TempDir dir;
    test::writeFile(dir / "a/deep/x.txt", "x");
    test::writeFile(dir / "a/y.txt", "y");
    test::writeFile(dir / "b/z.txt", "z");
    test::writeFile(dir / "top.txt", "t");

    Json items = Json::array();
    walk(dir.path(), "", items);
    std::vector<std::string> paths;
    for (const Json& item : items) paths.push_back(item["p"]);
    // Seven entries: a, b, top.txt, a/deep, a/y.txt, a/deep/x.txt and b/z.txt. Checked first
    // because the loop below indexes the list.
    ASSERT_EQ(paths.size(), 7u);
    // Counts slashes, so "top.txt" has depth 0 and "a/deep/x.txt" has depth 2.
    auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
    // Gives the position in the listing, or the list's size when the path is absent. The system
    // may return a and b in either order, so the last check compares two orderings with each other
    // and expects no fixed one.
    auto at = [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) - paths.begin(); };
    // The root's entries first; each folder's entries before its subfolders' contents.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(depth(paths[i]), 0) << paths[i];
    EXPECT_LT(at("a/deep"), at("a/deep/x.txt"));
    EXPECT_LT(at("a/y.txt"), at("a/deep/x.txt"));
    // Subfolders' contents follow in the order the subfolders were listed.
    EXPECT_EQ(at("a") < at("b"), at("a/y.txt") < at("b/z.txt"));
}

TEST(FolderListings, WalkStaysBelowTheRootAndListsNothingForWhatItCannotOpen) {
    test::TempDir dir;
    test::writeFile(dir / "root/sub/in.txt", "x");
    test::writeFile(dir / "elsewhere/secret.txt", "x");
    fs::create_symlink(dir / "elsewhere", dir / "root/jump");

    // The folders behind "jump" and "../elsewhere" exist and hold a file, so a count of 0 there
    // means the walk refused them, not that there was nothing to find.
    const struct {
        const char* relative;
        std::size_t count;
    } cases[] = {
        {"sub", 1},   // paths keep the relative start
        {"jump", 0},  // a link below the root is never followed
        {"../elsewhere", 0},
        {"missing", 0},
    };
    for (const auto& c : cases) {
        Json items = Json::array();
        walk(dir / "root", c.relative, items);
        EXPECT_EQ(items.size(), c.count) << c.relative;
        if (c.count) {
            // The path is relative to the root, not to the folder where the walk began, which
            // would give "in.txt".
            EXPECT_EQ(items[0]["p"], "sub/in.txt");
        }
    }
    Json items = Json::array();
    walk(dir / "nothing-here", "", items);
    EXPECT_TRUE(items.empty());
}

TEST(FolderListings, AnUnreadableSubfolderIsListedWithNothingBelowIt) {
    const struct {
        const char* what;
        mode_t mode;
    } cases[] = {
        {"a folder that cannot be opened", 0},
        // Its names can be read but not examined: the failure comes mid-folder.
        {"a folder whose entries cannot be examined", 0444},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "locked/secret.txt", "x");
        // A readable sibling, to show that the walk goes on after the folder it could not read.
        test::writeFile(dir / "open/visible.txt", "x");
        ::chmod((dir / "locked").c_str(), c.mode);

        Json items = Json::array();
        {
            // Lives only in this block, so the capabilities are back before the results are
            // checked.
            WithoutReadOverride asAUser;
            struct stat st;
            // Probes whether the permissions really bind this process, since dropping the
            // capabilities may not be enough everywhere. GTEST_SKIP returns from the whole test,
            // so the mode has to be put back before it for the folder to be removable.
            if (::stat((dir / "locked/secret.txt").c_str(), &st) == 0) {
                ::chmod((dir / "locked").c_str(), 0755);
                GTEST_SKIP() << "this process reads any folder whatever its permissions";
            }
            EXPECT_FALSE(walk(dir.path(), "", items)) << c.what << ": an incomplete listing says so";
        }
        ::chmod((dir / "locked").c_str(), 0755);
        auto found = byPath(items);
        // The three are locked, open and open/visible.txt.
        EXPECT_EQ(found.size(), 3u) << c.what << ": " << items.dump();
        EXPECT_EQ(found.count("locked"), 1u) << c.what;
        EXPECT_EQ(found.count("open/visible.txt"), 1u) << c.what;
        EXPECT_EQ(found.count("locked/secret.txt"), 0u) << c.what;
    }
}

TEST(FolderListings, ADeepTreeIsWalkedWithoutADescriptorPerLevel) {
    test::TempDir dir;
    constexpr int depth = 500;
    ASSERT_TRUE(test::makeChain(dir.path(), "d", depth));
    test::writeFile(dir / "d/d/file.txt", "x");  // a file on the way is listed in its place
    std::vector<requests::TreeItem> items;
    bool whole = false;
    {
        // Far fewer descriptors than levels.
        rlimit saved{};
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // Only the soft limit is lowered; with the hard limit untouched, an ordinary process may
        // raise it again afterwards.
        rlimit few = saved;
        few.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &few);
        whole = listings::walk(dir.path().string(), "", items);
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    // The file goes first so that the chain is again nothing but nested folders. The clean-up
    // comes before the checks, because a failing ASSERT returns at once and would leave the chain
    // behind.
    fs::remove(dir / "d/d/file.txt");
    test::removeChain(dir.path(), "d");
    EXPECT_TRUE(whole);
    // One item for each level and one for the file: 501.
    ASSERT_EQ(items.size(), static_cast<std::size_t>(depth) + 1);
    EXPECT_EQ(items[0].p, "d");
    EXPECT_EQ(items[1].p, "d/d");
    EXPECT_EQ(items[2].p, "d/d/file.txt");
    EXPECT_EQ(items[3].p, "d/d/d");
    // The deepest path has 500 letters and 499 slashes between them, 999 characters.
    EXPECT_EQ(items.back().p.size(), 2u * depth - 1);
}

TEST(FolderListings, ChildrenAreVisibleSubfoldersInNaturalOrder) {
    test::TempDir dir;
    const fs::path& root = dir.path();
    for (const char* name : {"b", "A", "a10", "a9"}) fs::create_directories(root / name);
    fs::create_directories(root / "b/inner");              // "more" from a real subfolder
    test::writeFile(root / "a9/file.txt", "x");            // files are no subfolders
    fs::create_directories(root / "a10/.git");             // neither are ignored names
    fs::create_symlink(root / "b", root / "A/link-to-b");  // nor links to folders
    fs::create_directories(root / ".config");
    fs::create_directories(root / "~$owner");
    fs::create_directories(root / "bad\xff");
    test::writeFile(root / "file.txt", "x");
    fs::create_symlink(root / "b", root / "link");

    const Json entries = listings::children(root.string());
    // Digits compare by value: plain byte order would put a10 before a9. The exact list also shows
    // that hidden, "~$" and badly encoded names, files and links are left out.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"A", "a9", "a10", "b"}));
    const std::map<std::string, bool> more = {{"A", false}, {"a9", false}, {"a10", false}, {"b", true}};
    for (const Json& entry : entries) {
        const std::string name = entry["name"];
        // Unlike the items of a walk, entries here carry the full path.
        EXPECT_EQ(entry["path"], (root / name).string());
        EXPECT_EQ(entry["depth"], 0);
        EXPECT_EQ(entry["id"], inode(root / name)) << name;
        EXPECT_EQ(entry["more"], more.at(name)) << name;
    }
    EXPECT_TRUE(listings::hasSubfolders(root.string()));
    EXPECT_FALSE(listings::hasSubfolders((root / "A").string()));
    // A file, like a folder without subfolders, gives false, and a missing folder gives an empty
    // list.
    EXPECT_FALSE(listings::hasSubfolders((root / "file.txt").string()));
    EXPECT_TRUE(listings::children((root / "missing").string()).empty());
}

TEST(FolderListings, ProtectedFoldersAreNeverLookedInto) {
    const fs::path home = PickerHome::freshHome({"Desktop", "Documents", "Downloads", "Pictures"});
    // Follows from the standard user-dirs file, so a test that swaps that file has to restore it.
    const std::set<std::string> expected = {(home / "Desktop").string(), (home / "Documents").string(),
                                            (home / "Downloads").string()};
    EXPECT_EQ(listings::protectedFolders(), expected);

    const Json entries = listings::children(home.string());
    // Nothing lies below any of the four, so "more" tells whether a folder was examined: Pictures
    // was and says false, while the protected ones are assumed to hold something and say true.
    ASSERT_EQ(names(entries), (std::vector<std::string>{"Desktop", "Documents", "Downloads", "Pictures"}));
    // Empty all four; only Pictures is looked into.
    for (const Json& entry : entries) EXPECT_EQ(entry["more"], entry["name"] != "Pictures") << entry["name"];
}

TEST(FolderListings, RootsAreStandardFoldersThenHomeThenRemovableVolumes) {
    const fs::path home = PickerHome::freshHome(
        {"Desktop", "Documents", "Downloads", "Pictures/Holidays"});  // probed: has a subfolder
    // Asked from GLib so that the made-up mount points carry the name of whoever runs the test.
    const std::string user = g_get_user_name();
    test::TempDir tables;
    // The fifth field of each line is the mount point. The doubled backslash leaves \040 in the
    // file, the octal form in which the kernel writes a space, so the name must come out as "USB
    // STICK". Of the nine mounts only three volumes should remain: those directly below /media, or
    // below the user's own folder in /media or /run/media.
    test::writeFile(tables / "mountinfo",
                    "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                    "2 1 8:2 / /home rw - ext4 /dev/sda2 rw\n"
                    "3 1 8:17 / /media/" +
                        user +
                        "/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
                        "4 1 8:33 / /media/usb0 rw - vfat /dev/sdc1 rw\n"
                        "5 1 8:34 / /media/usb0 rw - vfat /dev/sdc2 rw\n"  // mounted over: one volume
                        "6 1 8:49 / /run/media/" +
                        user +
                        "/Card rw - exfat /dev/sdd1 rw\n"
                        "7 1 0:50 / /media/" +
                        user +
                        " rw - tmpfs tmpfs rw\n"  // the user's folder itself
                        "8 1 8:65 / /media/someone-else/Theirs rw - vfat /dev/sde1 rw\n"
                        "9 1 8:81 / /media/" +
                        user + "/USB/inner rw - vfat /dev/sdf1 rw\n");
    mounts::setTableFile(tables / "mountinfo");

    const Json entries = listings::roots();
    // Music is missing because its folder does not exist. The volumes appear in the order of the
    // table; sorted by name, Card would come first.
    const std::vector<std::string> expected = {
        "Desktop",   "Documents", "Downloads", "Pictures", home.filename().string(),
        "USB STICK", "usb0",      "Card"};
    // Must stop the test on a mismatch, as the loops below index paths by the number of entries.
    ASSERT_EQ(names(entries), expected) << entries.dump();
    const std::vector<std::string> paths = {(home / "Desktop").string(),
                                            (home / "Documents").string(),
                                            (home / "Downloads").string(),
                                            (home / "Pictures").string(),
                                            home.string(),
                                            "/media/" + user + "/USB STICK",
                                            "/media/usb0",
                                            "/run/media/" + user + "/Card"};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i]["path"], paths[i]);
        EXPECT_EQ(entries[i]["depth"], 0);
        // Volumes that are not there here have no node id.
        EXPECT_EQ(entries[i]["id"], i < 5 ? inode(paths[i]) : 0) << paths[i];
    }
    // Empty Desktop, Documents, Downloads and absent volumes are assumed to
    // hold folders; Pictures and home are probed and do.
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]["more"], true) << paths[i];

    // The same table and home are asked again, so the changed answer shows that "more" is worked
    // out anew on each call. Index 3 is Pictures.
    fs::remove(home / "Pictures/Holidays");
    EXPECT_EQ(listings::roots()[3]["more"], false) << "an empty Pictures folder has nothing below";
}

TEST(FolderListings, RootsSkipStandardFoldersThatAreMissingOffOrNotFolders) {
    const fs::path home = PickerHome::freshHome({"Desktop", "Videos"});
    test::writeFile(home / "Pictures", "a file");
    PickerHome::useDirs(
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"          // switched off by pointing home
        "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"  // missing
        "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"   // a file
        "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    test::TempDir tables;
    // Only the root file system is mounted, so no volume follows the home folder.
    test::writeFile(tables / "mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
    mounts::setTableFile(tables / "mountinfo");

    const Json entries = listings::roots();
    // Put back right after the call and before any check, so that no early return can leave these
    // folders to later tests.
    PickerHome::useDirs(PickerHome::standardDirs);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"Desktop", "Videos", home.filename().string()}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1]["more"], false);  // Videos stands in for Movies and is probed
    EXPECT_EQ(entries[2]["more"], true);   // the home folder holds Desktop
}

#if defined(__SANITIZE_ADDRESS__)
// A constant rather than a conditional around the test, so the test is compiled in both kinds of
// build and skipped at run time.
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif

// Heap of this process in bytes as the kernel counts it against RLIMIT_DATA.
std::size_t dataBytes() {
    // The line looks like "VmData:   2048 kB". Cutting 7 characters removes the label, stoull
    // skips the blanks and stops at the unit, and 2048 becomes 2097152 bytes. Gives 0 when there
    // is no such line.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmData:")) return std::stoull(line.substr(7)) * 1024;
    return 0;
}

// Walks the folder with `room` bytes of heap to spare; true when the walk ends as too large.
bool walksPastTheLimitWithin(const fs::path& folder, std::size_t room) {
    // The limit covers what the process already uses, so the present usage is added to the room.
    // It is not lifted again, so this must run in a child process that ends right after.
    const rlimit data{dataBytes() + room, RLIM_INFINITY};
    ::setrlimit(RLIMIT_DATA, &data);
    std::vector<requests::TreeItem> items;
    return listings::walkOpen(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), items) ==
           listings::Walked::tooLarge;
}

TEST(FolderListings, AWalkPastTheReplyLimitStopsWithoutHoldingMuchMore) {
    if (underAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer's own mappings count against the data limit";
    test::TempDir dir;
    // Each level repeats the long names above it: some 730 levels pass 64 MiB of item paths.
    const std::string name(255, 'n');
    // Level k has a path of 256k - 1 characters, so all 1000 levels add up to about 122 MiB. Such
    // a path is far beyond what one system call accepts, which is why helpers build and remove the
    // chain.
    ASSERT_TRUE(test::makeChain(dir.path(), name, 1000));
    // With a limit of 64 MiB the child gets 96 MiB, too little for the paths of the whole chain:
    // the walk has to stop early to finish. _Exit skips static destructors in the child, among
    // them the one of PickerHome::dir, which the parent still uses.
    constexpr std::size_t limit = PeerLink::messageFrameLimit;
    // In a child with room for the reply's worth of paths and half as much again, no more.
    EXPECT_EXIT(std::_Exit(walksPastTheLimitWithin(dir.path(), limit + limit / 2) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
    // Reached even when the check fails, since EXPECT_EXIT does not return from the test. The
    // parent's own data limit was never lowered.
    test::removeChain(dir.path(), name);
}

}  // namespace
}  // namespace tw
