/*
 * Runs FolderWatch against real folders and checks which paths it reports, how it gathers them,
 * and when it counts as dead. A Recorder collects the callbacks, which come from the watch's own
 * thread, and the test thread waits on it with a time limit. To prove that something is not
 * reported, tests write a marker file last and wait for it, or sleep past the gathering time where
 * no marker can help. Recorders and locks are declared before the watch, so they outlive its
 * callbacks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "files/FolderWatch.h"
#include "files/LocalFiles.h"
#include "platform/FileHandle.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace tw {
namespace {

// Collects what a watch reports; waits with generous deadlines, since the
// machine is shared.
struct Recorder {
    std::mutex lock;  // guards everything below
    std::condition_variable changed;
    int changes = 0;
    int batches = 0;
    bool full = false;
    std::vector<std::string> paths;

    FolderWatch::OnChange onChange() {
        // Wakes nobody: the conditions given to waitFor look only at what onPaths records.
        return [this] {
            std::lock_guard<std::mutex> hold(lock);
            ++changes;
        };
    }
    FolderWatch::OnPaths onPaths() {
        return [this](const std::vector<std::string>& p, bool f) {
            std::lock_guard<std::mutex> hold(lock);
            ++batches;
            // Stays true once set, so a later ordinary batch can't hide that everything had to be
            // looked at.
            full = full || f;
            paths.insert(paths.end(), p.begin(), p.end());
            changed.notify_all();
        };
    }
    // The condition runs with lock held. It may therefore read the fields and call saw(), but not
    // count(), which would take the same lock again.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, limit, condition);
    }
    // Takes no lock itself; the caller must hold it, as waitFor does for its condition. Paths are
    // compared as whole strings, with the watched folder in front.
    bool saw(const fs::path& path) {
        return std::find(paths.begin(), paths.end(), path.string()) != paths.end();
    }
    int count() {
        std::lock_guard<std::mutex> hold(lock);
        return batches;
    }
};

TEST(FolderWatch, ReportsChangesInAFolderMadeAfterTheStart) {
    test::TempDir dir;
    Recorder r;
    FolderWatch watch(dir.path().string(), r.onChange(), r.onPaths());
    ASSERT_TRUE(watch.ok());
    EXPECT_EQ(watch.folder(), dir.path().string());

    fs::create_directories(dir / "new");
    test::writeFile(dir / "new/early.txt", "written before the folder's watch may exist");
    // early.txt may be written before the new folder has a watch, so no event is sure to come for
    // it. It has to be reported all the same.
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "new") && r.saw(dir / "new/early.txt"); }));

    // Now surely through the new folder's own watch.
    test::writeFile(dir / "new/later.txt", "x");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "new/later.txt"); }));
    fs::create_directories(dir / "new/deeper");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "new/deeper"); }));
    test::writeFile(dir / "new/deeper/deepest.txt", "x");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "new/deeper/deepest.txt"); }));
    // A folder moved within the tree is watched at its new place.
    fs::rename(dir / "new/deeper", dir / "moved");
    // A watch that kept the old place would report this as new/deeper/after-move.txt, and the wait
    // would run out.
    test::writeFile(dir / "moved/after-move.txt", "x");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "moved/after-move.txt"); }));

    std::lock_guard<std::mutex> hold(r.lock);
    EXPECT_EQ(r.changes, r.batches) << "onChange comes with every batch";
    EXPECT_FALSE(r.full);
    EXPECT_TRUE(watch.ok());
}

TEST(FolderWatch, RemovalOrRenameOfTheRootOrAFolderAboveKillsIt) {
    // Each act gets the temporary folder, with the watched root at a/root below it. Renaming a
    // leaves root itself untouched, but the path the watch was given no longer leads there.
    struct Case {
        const char* why;
        std::function<void(const fs::path& base)> act;
    } cases[] = {
        {"root removed", [](const fs::path& base) { fs::remove_all(base / "a/root"); }},
        {"root renamed", [](const fs::path& base) { fs::rename(base / "a/root", base / "a/other"); }},
        {"folder above renamed", [](const fs::path& base) { fs::rename(base / "a", base / "b"); }},
    };
    for (const auto& c : cases) {
        test::TempDir dir;
        test::writeFile(dir / "a/root/sub/file.txt", "x");
        Recorder r;
        FolderWatch watch((dir / "a/root").string(), r.onChange(), r.onPaths());
        ASSERT_TRUE(watch.ok()) << c.why;
        c.act(dir.path());
        // The end of the root arrives as a full report, and by then ok() must already be false.
        ASSERT_TRUE(r.waitFor([&] { return r.full; })) << c.why;
        EXPECT_FALSE(watch.ok()) << c.why;
    }
}

TEST(FolderWatch, IgnoredNamesAloneCallNothing) {
    test::TempDir dir;
    Recorder r;
    FolderWatch watch(dir.path().string(), r.onChange(), r.onPaths());
    ASSERT_TRUE(watch.ok());
    test::writeFile(dir / ".hidden", "x");
    test::writeFile(dir / "movie.crdownload", "x");
    test::writeFile(dir / "Thumbs.db", "x");
    // Nothing marks a batch that never comes, and a later change could share one with these:
    // a grace well past the 0.3 s gathering.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(r.count(), 0);

    test::writeFile(dir / "real.txt", "x");
    test::writeFile(dir / "desktop.ini", "x");
    // Changes come in order: once the last one is in, one about the ignored name would be too.
    test::writeFile(dir / "last.txt", "x");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "last.txt"); }));
    std::lock_guard<std::mutex> hold(r.lock);
    // With desktop.ini written between the two real files, anything other than those two paths is
    // a failure.
    for (const auto& path : r.paths)
        EXPECT_TRUE(path == (dir / "real.txt").string() || path == (dir / "last.txt").string()) << path;
}

TEST(FolderWatch, AFileWrittenUnnamedShowsOnlyOnceNamed) {
    test::TempDir dir;
    // Linux can show a file without a name in events as "#" and its inode number. A real file
    // called that must still be reported, so dropping names by their look alone would fail here.
    test::writeFile(dir / "#12", "a real file of such a name");
    Recorder r;
    FolderWatch watch(dir.path().string(), r.onChange(), r.onPaths());
    ASSERT_TRUE(watch.ok());
    const FileHandle folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    FileHandle unnamed(openUnnamed(folder.get(), 0644));
    ASSERT_GE(unnamed.get(), 0);
    ASSERT_TRUE(writeOnce(unnamed.get(), bytesOf("written before it has a name")));
    // Contents and time are complete before the file gets its name, so landed.txt never appears
    // half written.
    ASSERT_TRUE(LocalFiles::setTimeOf(unnamed.get(), 1'600'000'000'000));
    test::writeFile(dir / "#12", "written to");
    ASSERT_TRUE(nameUnnamed(unnamed.get(), folder.get(), "landed.txt"));
    // Closed before the marker is written, so an event caused by closing comes before last.txt and
    // would be caught below.
    unnamed.reset();
    // Changes come in order: once the last one is in, one about the unnamed file would be too.
    test::writeFile(dir / "last.txt", "x");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "last.txt"); }));
    std::lock_guard<std::mutex> hold(r.lock);
    EXPECT_TRUE(r.saw(dir / "landed.txt"));
    EXPECT_TRUE(r.saw(dir / "#12"));
    for (const auto& path : r.paths)
        EXPECT_TRUE(path == (dir / "landed.txt").string() || path == (dir / "#12").string() ||
                    path == (dir / "last.txt").string())
            << path;
}

TEST(FolderWatch, BurstsAreGatheredIntoFewBatches) {
    test::TempDir dir;
    Recorder r;
    FolderWatch watch(dir.path().string(), r.onChange(), r.onPaths());
    for (int i = 0; i < 300; ++i) test::writeFile(dir / ("f" + std::to_string(i)), "x");
    // Waits for all 300 paths, so gathering may delay changes but not drop them. At 0.3 s a batch,
    // 15 batches would take about 4.5 s.
    ASSERT_TRUE(r.waitFor([&] {
        for (int i = 0; i < 300; ++i)
            if (!r.saw(dir / ("f" + std::to_string(i)))) return false;
        return true;
    }));
    // Writing 300 files takes far less than a second; one batch per 0.3 s.
    EXPECT_LT(r.count(), 15);
}

// Holds a thread until opened; remembers whether one arrived.
struct Gate {
    std::mutex lock;  // guards opened and arrived
    std::condition_variable changed;
    bool opened = false;
    bool arrived = false;

    void pass() {
        std::unique_lock<std::mutex> hold(lock);
        arrived = true;
        changed.notify_all();
        // Waiting on the flag rather than on the signal means an open() that came first is not
        // missed. Once opened, the gate holds nobody again.
        changed.wait(hold, [&] { return opened; });
    }
    bool waitForArrival() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, 10s, [&] { return arrived; });
    }
    void open() {
        std::lock_guard<std::mutex> hold(lock);
        opened = true;
        changed.notify_all();
    }
};

TEST(FolderWatch, LostEventsMeanLookAtEverything) {
    test::TempDir dir;
    Gate gate;
    Recorder r;
    // The first callback holds the watch thread while the kernel's queue overflows.
    FolderWatch watch(
        dir.path().string(),
        [&, first = true]() mutable {
            // Only the first call is held; later ones must go through for the full report to
            // arrive.
            if (first) {
                first = false;
                gate.pass();
            }
        },
        r.onPaths());
    // Declared after the watch and so destroyed before it. If an ASSERT below returns early, the
    // watch's thread is let go first, and stopping the watch does not wait on a thread still held
    // at the gate.
    struct Release {
        Gate& gate;
        ~Release() { gate.open(); }  // before the watch is stopped, whatever fails
    } release{gate};
    test::writeFile(dir / "start", "x");
    ASSERT_TRUE(gate.waitForArrival());
    // Two events per file (create, close); the default queue holds 16384.
    for (int i = 0; i < 12000; ++i) {
        // With the thread held nothing empties the queue: 12000 files make at least 24000 events,
        // well over 16384, so the kernel drops some. Each file is closed at once, for its second
        // event and to keep descriptors from running out.
        int fd = ::open((dir / ("n" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    gate.open();
    ASSERT_TRUE(r.waitFor([&] { return r.full; }));
    EXPECT_TRUE(watch.ok()) << "lost events do not kill the watch";
}

TEST(FolderWatch, AMissingFolderOrAFileGivesADeadWatch) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    // Construction must not throw for a bad target; the failure shows only in ok(), and stop()
    // must still work on such a watch.
    for (const fs::path& target : {dir / "missing", dir / "file"}) {
        Recorder r;
        FolderWatch watch(target.string(), r.onChange(), r.onPaths());
        EXPECT_FALSE(watch.ok()) << target;
        watch.stop();
    }
}

TEST(FolderWatch, NothingAfterStop) {
    test::TempDir dir;
    Recorder r;
    FolderWatch watch(dir.path().string(), r.onChange(), r.onPaths());
    test::writeFile(dir / "one", "x");
    ASSERT_TRUE(r.waitFor([&] { return r.saw(dir / "one"); }));
    watch.stop();
    EXPECT_FALSE(watch.ok());
    // Read after stop(), so a batch delivered while stopping is already counted.
    int before = r.count();
    test::writeFile(dir / "two", "x");
    // Nothing marks a callback that never comes: a grace of twice the 0.3 s gathering.
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ(r.count(), before);
    watch.stop();  // harmless
}

TEST(FolderWatch, ChangeOnlyOwnersNeedNoPathsCallback) {
    test::TempDir dir;
    std::mutex lock;
    std::condition_variable cv;
    int changes = 0;
    FolderWatch watch(dir.path().string(), [&] {
        std::lock_guard<std::mutex> hold(lock);
        ++changes;
        cv.notify_all();
    });
    test::writeFile(dir / "x", "x");
    // Declared after the watch, so the lock is released before the watch is destroyed; a callback
    // waiting for it can then finish. The predicate also covers a change that came before the wait
    // began.
    std::unique_lock<std::mutex> hold(lock);
    EXPECT_TRUE(cv.wait_for(hold, 10s, [&] { return changes > 0; }));
}

}  // namespace
}  // namespace tw
