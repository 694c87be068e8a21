/*
 * Tests the steps of an update one by one: judging an archive by its entries, finding the install
 * root, unpacking and switching versions, deciding which addresses may be fetched, streaming a
 * download and replacing the process. Archives are made with the system's tar, whose options
 * produce entries that a normal release would not have. Functions that can fail return a Problem,
 * which is empty on success, so tests look for its absence or for a part of its text. Tests that
 * touch the disk work in a temporary folder of their own.
 */
#include "updates/ArchiveCheck.h"
#include "updates/HttpFetch.h"
#include "updates/Install.h"

#include "EndlessServer.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <algorithm>

#include <sys/wait.h>
#include <unistd.h>

using namespace tw;

namespace {

// EXPECT is used because ASSERT cannot return from a function with a result; the path comes back
// even if tar failed. The arguments keep their order, which matters as -C applies to the names
// after it.
QString writeArchive(const QTemporaryDir& dir, const QString& name, const QStringList& tarArguments) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(runTool("tar", QStringList{"-czf", path} + tarArguments)) << name.toStdString();
    return path;
}

TEST(CheckArchive, RefusesEntriesThatLeaveTheFolderOrAreNotFilesFoldersOrInnerLinks) {
    QTemporaryDir dir;
    const QString release = dir.filePath("release");
    makeRelease(release, "new");
    // A link to its neighbour in the same folder has to be accepted, so this release shows that
    // links as such are not refused.
    ASSERT_TRUE(QFile::link("twinshelf", release + "/bin/alias"));
    EXPECT_EQ(checkArchive(writeArchive(dir, "good.tgz", {"-C", release, "."})), std::nullopt);

    QDir().mkpath(dir.filePath("w/inner"));
    QFile(dir.filePath("w/x")).open(QIODevice::WriteOnly);
    QDir().mkpath(dir.filePath("odd"));
    ASSERT_TRUE(QFile::link("../../etc", dir.filePath("odd/escape")));
    ASSERT_TRUE(QFile::link("/etc/passwd", dir.filePath("odd/absolute")));
    ASSERT_TRUE(runTool("mkfifo", {dir.filePath("odd/fifo")}));
    ASSERT_TRUE(QFile::copy(release + "/bin/twinshelf", dir.filePath("odd/file")));
    // When both names are packed, tar stores the first as a file and the second as a hard link to
    // it. That is why "file" comes before "hard" in the table.
    ASSERT_TRUE(runTool("ln", {dir.filePath("odd/file"), dir.filePath("odd/hard")}));
    // Links that stay inside as text but not on disk, where "d/a" leads back to the top: one
    // whose target steps back out through that link, and one that sits behind a link itself.
    QDir().mkpath(dir.filePath("chain/d"));
    ASSERT_TRUE(QFile::link("..", dir.filePath("chain/d/a")));
    // As text this is six folders deep and goes up four, ending at d/a/etc, inside. On disk each
    // d/a returns to the top, so the four steps up start from there and leave the folder.
    ASSERT_TRUE(QFile::link("d/a/d/a/d/a/../../../../etc", dir.filePath("chain/esc")));
    ASSERT_TRUE(QFile::link(".", dir.filePath("chain/x")));
    QDir().mkpath(dir.filePath("chain/x2"));
    // Packed under the name x/y, this entry lies behind the link x. Since x is the top folder
    // itself, "../etc" then points outside, though x/../etc looks harmless as text. The folder
    // needs another name on disk because x is already taken by the link.
    ASSERT_TRUE(QFile::link("../etc", dir.filePath("chain/x2/y")));

    // The expected text names the entry as well as the reason, so a refusal of some other entry
    // does not pass. For the absolute path only the leading slash is compared, because the
    // temporary folder's name varies.
    const struct {
        const char* name;
        QStringList arguments;
        const char* why;
    } refused[] = {
        {"dotdot.tgz", {"-P", "-C", dir.filePath("w/inner"), "../x"}, "outside its folder: ../x"},
        {"absolute.tgz", {"-P", dir.filePath("w/x")}, "outside its folder: /"},
        {"escape.tgz", {"-C", dir.filePath("odd"), "escape"}, "link pointing outside: escape"},
        {"abslink.tgz", {"-C", dir.filePath("odd"), "absolute"}, "link pointing outside: absolute"},
        {"fifo.tgz", {"-C", dir.filePath("odd"), "fifo"}, "refused kind: fifo"},
        {"hard.tgz", {"-C", dir.filePath("odd"), "file", "hard"}, "refused kind: hard"},
        {"chained.tgz", {"-C", dir.filePath("chain"), "d", "esc"}, "link pointing outside: esc"},
        {"behind-link.tgz",
         {"-C", dir.filePath("chain"), "--no-recursion", "--transform", "s,^x2/,x/,", "x", "x2/y"},
         "entry behind a link: x/y"},
    };
    for (const auto& c : refused) {
        const Problem p = checkArchive(writeArchive(dir, c.name, c.arguments));
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_TRUE(p->contains(c.why)) << c.name << ": " << p->toStdString();
    }
    // An archive that cannot be read is a problem, not an empty archive without faults.
    EXPECT_TRUE(checkArchive(dir.filePath("missing.tgz")).has_value());
}

TEST(CheckArchive, BoundsTheEntriesAndTheUnpackedSizeFromTheListingAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile(dir.filePath("f")).open(QIODevice::WriteOnly));
    // Names the same empty file many times, which gives tar thousands of entries without thousands
    // of files on disk.
    const auto listOfF = [&](qsizetype times) {
        const QString path = dir.filePath(QString("list%1").arg(times));
        QFile list(path);
        EXPECT_TRUE(list.open(QIODevice::WriteOnly));
        for (qsizetype i = 0; i < times; ++i) list.write("f\n");
        return path;
    };
    // The file is named after its size, so two files in one archive need different sizes.
    const auto sparse = [&](qint64 size) {
        const QString name = QString("s%1").arg(size);
        EXPECT_TRUE(runTool("truncate", {"-s", QString::number(size), dir.filePath(name)}));
        return name;
    };
    // Both bounds are inclusive. 20000 entries pass and 20001 do not. 1073741823 + 1 bytes reach
    // the size limit exactly and pass; 536870912 + 536870913 are one byte over. In that last case
    // each file alone is well below the limit, so it is the sum that counts.
    const struct {
        const char* name;
        QStringList arguments;
        const char* why;  // none: accepted
    } cases[] = {
        {"full.tgz", {"--hard-dereference", "-C", dir.path(), "-T", listOfF(kMaxArchiveEntries)}, nullptr},
        {"overfull.tgz",
         {"--hard-dereference", "-C", dir.path(), "-T", listOfF(kMaxArchiveEntries + 1)},
         "has more than 20000 entries"},
        {"largest.tgz", {"-S", "-C", dir.path(), sparse(kMaxUnpackedBytes - 1), sparse(1)}, nullptr},
        {"oversize.tgz",
         {"-S", "-C", dir.path(), sparse(kMaxUnpackedBytes / 2), sparse(kMaxUnpackedBytes / 2 + 1)},
         "unpacks to more than 1073741824 bytes"},
    };
    for (const auto& c : cases) {
        const Problem p = checkArchive(writeArchive(dir, c.name, c.arguments));
        if (!c.why) {
            // Comparing the text, and not just its absence, prints the reason when a good archive
            // is refused.
            EXPECT_EQ(p.value_or("").toStdString(), "") << c.name;
            continue;
        }
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_TRUE(p->contains(c.why)) << c.name << ": " << p->toStdString();
    }
}

TEST(InstallRoot, OnlyAPerUserLayoutIsUpdated) {
    QTemporaryDir dir;
    makeRelease(dir.filePath("versions/1.0"), "old");
    ASSERT_TRUE(QFile::link("versions/1.0", dir.filePath("current")));
    const InstallRoot good = perUserInstallRoot(dir.filePath("versions/1.0/bin/twinshelf"));
    // The root is the folder that holds "versions" and "current", three levels above the program's
    // own folder.
    EXPECT_EQ(good.root, QDir(dir.path()).absolutePath());

    const InstallRoot system = perUserInstallRoot("/usr/bin/twinshelf");
    EXPECT_EQ(system.root, std::nullopt);
    EXPECT_TRUE(system.whyNot.contains("/usr"));
    // This path is in the user's own folder but has no versions level, so it is not an install
    // that can be updated.
    EXPECT_EQ(perUserInstallRoot(dir.filePath("build/bin/twinshelf")).root, std::nullopt);
}

TEST(InstallVersion, UnpacksBesideTheOldOneAndSwitchesCurrent) {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    makeRelease(root + "/versions/1.0", "old");
    ASSERT_TRUE(QFile::link("versions/1.0", root + "/current"));
    makeRelease(dir.filePath("release"), "new");
    const QString archive = writeArchive(dir, "r.tgz", {"-C", dir.filePath("release"), "."});

    // Unpacking and switching are separate steps. After the first, 1.1 is complete in its place
    // and "current" still leads to 1.0; the second only moves the link. A failed unpack therefore
    // leaves the installed version in use.
    ASSERT_EQ(unpackVersion(root, "1.1", archive), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.1.staging"));
    EXPECT_EQ(QFileInfo(root + "/current").symLinkTarget(), QDir(root).absoluteFilePath("versions/1.0"));
    ASSERT_EQ(switchCurrent(root, "1.1"), std::nullopt);
    EXPECT_EQ(QFileInfo(root + "/current").symLinkTarget(), QDir(root).absoluteFilePath("versions/1.1"));
    // Read through the "current" link, so this checks what the next start would run.
    QFile exe(currentExecutable(root));
    ASSERT_TRUE(exe.open(QIODevice::ReadOnly));
    EXPECT_TRUE(exe.readAll().contains("echo new"));

    // An archive without the program leaves nothing behind.
    QDir().mkpath(dir.filePath("empty/docs"));
    EXPECT_TRUE(unpackVersion(root, "1.2", writeArchive(dir, "e.tgz", {"-C", dir.filePath("empty"), "."})));
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.2"));
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.2.staging"));
}

}  // namespace

namespace {

TEST(FetchAllowed, OnlyHttpsOrLoopbackAndNeverOffLoopbackFromALoopbackFeed) {
    const QUrl remoteFeed("https://updates.example.org/feed.json");
    const QUrl loopFeed("http://127.0.0.1:8000/feed.json");
    // The origin decides. From a remote feed https passes, while plain http, ftp and file do not.
    // From a loopback feed only loopback addresses pass, and they must be written as numbers: the
    // name localhost is refused.
    const struct {
        const char* url;
        const QUrl& origin;
        bool allowed;
    } cases[] = {
        {"https://cdn.example.org/a.tgz", remoteFeed, true},
        {"http://cdn.example.org/a.tgz", remoteFeed, false},
        {"ftp://cdn.example.org/a.tgz", remoteFeed, false},
        {"file:///tmp/a.tgz", remoteFeed, false},
        {"http://127.0.0.1:9/a.tgz", loopFeed, true},
        {"http://[::1]:9/a.tgz", loopFeed, true},
        {"https://cdn.example.org/a.tgz", loopFeed, false},
        {"http://localhost:9/a.tgz", loopFeed, false},
        {"http://192.168.1.2/a.tgz", loopFeed, false},
    };
    for (const auto& c : cases) EXPECT_EQ(fetchAllowed(QUrl(c.url), c.origin), c.allowed) << c.url;
}

TEST(HttpFetch, AChunkedBodyThatNeverEndsStopsAtTheLimitWithMemoryFlat) {
    constexpr qint64 kMiB = 1 << 20;
    // Generous: the point is flat against hundreds of MiB a second when the body piles up.
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps up to 256 MiB of freed memory resident before reusing it.
    constexpr qint64 kAllowedGrowth = (256 + 64) * kMiB;
#else
    constexpr qint64 kAllowedGrowth = 64 * kMiB;
#endif
    for (const qint64 limit : {kMiB, 256 * kMiB}) {
        // Measured anew for each limit, so memory kept from the first round is not counted in the
        // second.
        const qint64 before = residentBytes();
        // Atomic, so the server may call the function below from another thread. Reading and
        // storing the maximum are two steps, which works as long as one thread at a time does it.
        std::atomic<qint64> peak{before};
        // Past four times the allowance the server gives up, so a client that piles up fails the
        // test instead of the machine.
        EndlessServer endless([&] {
            const qint64 now = residentBytes();
            peak = std::max<qint64>(peak, now);
            return now - before < 4 * kAllowedGrowth;
        });
        QTemporaryDir dir;
        QFile part(dir.filePath("a.part"));
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        QNetworkAccessManager network;
        HttpFetch fetch(network);
        // Two layers: the outer one says whether the callback has run, the inner one what went
        // wrong. An empty inner value would mean success, which is a failure of this test.
        std::optional<Problem> result;
        qint64 received = 0;
        const QUrl url(endless.url("/a.tgz"));
        fetch.start(url, url, limit, &part, [&](Problem p, qint64 bytes) {
            result = std::move(p);
            received = bytes;
        });
        ASSERT_TRUE(waitUntil([&] { return result.has_value(); }, 120000)) << limit;
        // Closing writes out what the file object still buffers, so that the size below is final.
        part.close();
        ASSERT_TRUE(result->has_value()) << limit;
        EXPECT_EQ(result->value_or("").toStdString(),
                  "the server sent more than " + std::to_string(limit) + " bytes");
        // Written as it came, up to the limit.
        EXPECT_LE(received, limit);
        // More than half the limit has to be on disk. A client that held the body back and dropped
        // it at the limit would fail here.
        EXPECT_GT(received, limit / 2);
        EXPECT_EQ(part.size(), received);
        std::printf("limit %lld MiB: peak resident growth %.1f MiB\n", limit / kMiB,
                    double(peak - before) / kMiB);
        EXPECT_LT(peak - before, kAllowedGrowth) << limit;
    }
}

TEST(HttpFetch, CancellingHangsUpOnTheServer) {
    // This server never gives up by itself and the limit below is 1 TiB, so cancelling is the one
    // thing meant to end the transfer.
    EndlessServer endless([] { return true; });
    QNetworkAccessManager network;
    HttpFetch fetch(network);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    bool done = false;
    const QUrl url(endless.url("/a.tgz"));
    fetch.start(
        url, url, qint64(1) << 40, &sink, [&](Problem, qint64) { done = true; },
        [&](qint64) { fetch.cancel(); });
    // A transfer left running would hold its connection and go on downloading for nobody.
    ASSERT_TRUE(waitUntil([&] { return endless.hangUps() > 0; }));
    // The callback for the end does not run after a cancel; whoever cancels must not wait for it.
    EXPECT_FALSE(done);
}

TEST(Relaunch, ReplacesTheProcessWithTheGivenArguments) {
    // A relaunch that works never returns, so it is tried in a child process and judged by the
    // exit status.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With sh -c, the first argument after the command becomes $0, so the shell exits with 7
        // only if the arguments arrived whole and in order. If the call returns, the next line
        // ends the child with 1 and keeps it from running the rest of the tests.
        relaunchInto("/bin/sh", {"sh", "-c", "exit $0", "7"});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    // A program that cannot be started gives a Problem and leaves the caller running, so this one
    // can be tried without a child.
    EXPECT_TRUE(relaunchInto("/nonexistent/twinshelf", {"twinshelf"}).has_value());
}

}  // namespace
