#include "app/updates/HttpFetch.h"
#include "app/updates/Install.h"

#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

using namespace tw;

namespace {

QString writeArchive(const QTemporaryDir& dir, const QString& name, const QStringList& tarArguments) {
    const QString path = dir.filePath(name);
    EXPECT_TRUE(runTool("tar", QStringList{"-czf", path} + tarArguments)) << name.toStdString();
    return path;
}

TEST(CheckArchive, RefusesEntriesThatLeaveTheFolderOrAreNotFilesFoldersOrInnerLinks) {
    QTemporaryDir dir;
    const QString release = dir.filePath("release");
    makeRelease(release, "new");
    ASSERT_TRUE(QFile::link("twinshelf", release + "/bin/alias"));
    EXPECT_EQ(checkArchive(writeArchive(dir, "good.tgz", {"-C", release, "."})), std::nullopt);

    QDir().mkpath(dir.filePath("w/inner"));
    QFile(dir.filePath("w/x")).open(QIODevice::WriteOnly);
    QDir().mkpath(dir.filePath("odd"));
    ASSERT_TRUE(QFile::link("../../etc", dir.filePath("odd/escape")));
    ASSERT_TRUE(QFile::link("/etc/passwd", dir.filePath("odd/absolute")));
    ASSERT_TRUE(runTool("mkfifo", {dir.filePath("odd/fifo")}));
    ASSERT_TRUE(QFile::copy(release + "/bin/twinshelf", dir.filePath("odd/file")));
    ASSERT_TRUE(runTool("ln", {dir.filePath("odd/file"), dir.filePath("odd/hard")}));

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
    };
    for (const auto& c : refused) {
        const Problem p = checkArchive(writeArchive(dir, c.name, c.arguments));
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_TRUE(p->contains(c.why)) << c.name << ": " << p->toStdString();
    }
    EXPECT_TRUE(checkArchive(dir.filePath("missing.tgz")).has_value());
}

TEST(InstallRoot, OnlyAPerUserLayoutIsUpdated) {
    QTemporaryDir dir;
    makeRelease(dir.filePath("versions/1.0"), "old");
    ASSERT_TRUE(QFile::link("versions/1.0", dir.filePath("current")));
    const InstallRoot good = perUserInstallRoot(dir.filePath("versions/1.0/bin/twinshelf"));
    EXPECT_EQ(good.root, QDir(dir.path()).absolutePath());

    const InstallRoot system = perUserInstallRoot("/usr/bin/twinshelf");
    EXPECT_EQ(system.root, std::nullopt);
    EXPECT_TRUE(system.whyNot.contains("/usr"));
    EXPECT_EQ(perUserInstallRoot(dir.filePath("build/bin/twinshelf")).root, std::nullopt);
}

TEST(InstallVersion, UnpacksBesideTheOldOneAndSwitchesCurrent) {
    QTemporaryDir dir;
    const QString root = dir.filePath("root");
    makeRelease(root + "/versions/1.0", "old");
    ASSERT_TRUE(QFile::link("versions/1.0", root + "/current"));
    makeRelease(dir.filePath("release"), "new");
    const QString archive = writeArchive(dir, "r.tgz", {"-C", dir.filePath("release"), "."});

    ASSERT_EQ(unpackVersion(root, "1.1", archive), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.1.staging"));
    EXPECT_EQ(QFileInfo(root + "/current").symLinkTarget(), QDir(root).absoluteFilePath("versions/1.0"));
    ASSERT_EQ(switchCurrent(root, "1.1"), std::nullopt);
    EXPECT_EQ(QFileInfo(root + "/current").symLinkTarget(), QDir(root).absoluteFilePath("versions/1.1"));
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

TEST(Relaunch, ReplacesTheProcessWithTheGivenArguments) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        relaunchInto("/bin/sh", {"sh", "-c", "exit $0", "7"});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_TRUE(relaunchInto("/nonexistent/twinshelf", {"twinshelf"}).has_value());
}

}  // namespace
