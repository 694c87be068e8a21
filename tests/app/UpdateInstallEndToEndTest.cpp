/*
 * Runs a whole update: an installed copy of the application finds a newer release on a loopback
 * feed, fetches it and turns into it under the same process id. The test steers it through command
 * files in the hooks folder and judges it from outside, by snapshots, its /proc entry, the files
 * on disk and a link made to its port. The feed server and the answer to the link prompt have
 * threads of their own, because the test's thread blocks while it waits.
 */
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QImage>
#include <QThread>

#include <map>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "AppProcess.h"
#include "link/PeerLink.h"
#include "platform/Crypto.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "updates/FeedServer.h"
#include "updates/UpdateFixtures.h"

namespace tw::test {
namespace {

namespace fs = std::filesystem;

// The feed server answers on a thread of its own while the test waits on the application.
class FeedThread {
public:
    // A job invoked on the anchor runs in the thread the anchor lives in, hence the move before
    // the first run. The server is created by such a job, since its sockets must belong to the
    // thread whose event loop serves them. The anchor is deleted when the thread finishes.
    FeedThread() : anchor(new QObject) {
        thread.start();
        anchor->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, anchor, &QObject::deleteLater);
        run([this] { server = std::make_unique<FeedServer>(); });
    }
    ~FeedThread() {
        // The server is destroyed on its own thread while the event loop still runs. Only then may
        // the loop quit, and the wait is needed because a QThread must not be destroyed while
        // running.
        run([this] { server.reset(); });
        thread.quit();
        thread.wait();
    }
    // Runs job on the server's thread and waits for it.
    void run(const std::function<void()>& job) {
        // Blocks until the job is done, so jobs may capture the caller's locals by reference.
        // Calling it from the server's own thread would deadlock.
        QMetaObject::invokeMethod(anchor, job, Qt::BlockingQueuedConnection);
    }
    FeedServer& feed() { return *server; }  // only inside run()

private:
    QThread thread;
    QObject* anchor;
    std::unique_ptr<FeedServer> server;
};

// Every entry under folder with its bytes (files) or its kind.
std::map<std::string, std::string> contentsOf(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        entries[fs::relative(entry.path(), folder).string()] = entry.is_regular_file()
                                                                   ? readFile(entry.path())
                                                               : entry.is_directory() ? "<folder>"
                                                                                      : "<other>";
    return entries;
}

QImage snap(const Instance& app, const std::string& name) {
    const fs::path file = app.hooks / (name + ".png");
    // With the old picture removed, a snapshot that wasn't taken gives a null image and not the
    // picture of an earlier call under the same name.
    fs::remove(file);
    if (!AppProcess::command(app.hooks, "snap " + name + "\n")) return {};
    return QImage(QString::fromStdString(file.string()));
}

fs::path runningExecutable(pid_t pid) {
    std::error_code error;
    // The link names the file the process executes now, so it changes when the same pid executes
    // another one. On an error the path is empty and equals none of the expected ones.
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
}

// The version the instance gives a computer that links with it, or "" when linking failed.
std::string welcomedVersion(const Instance& app, int port) {
    PeerLink link;
    if (!link.connect("127.0.0.1", port, 3000)) return "";
    const crypto::PrivateKey laptop = crypto::generatePrivateKey();
    if (link.pairStart(laptop).first != LinkStatus::ok) return "";
    // pairFinish below occupies this thread while the application asks its user, so a second
    // thread waits for the prompt and accepts it.
    std::thread answer([&] {
        if (eventually([&] {
                const auto state = AppProcess::state(app.hooks);
                return state && (*state)["promptOpen"].get<bool>();
            }))
            AppProcess::command(app.hooks, "link yes\n");
    });
    PhoneHello hello;
    const LinkStatus status = link.pairFinish(laptop, "Laptop", hello);
    // Joined before returning, whatever the status: destroying a thread that is still joinable
    // ends the program.
    answer.join();
    return status == LinkStatus::ok ? hello.app : "";
}

TEST(UpdateInstallEndToEnd, ANewerSignedReleaseReplacesTheRunningOneAndLeavesTheDataAlone) {
    int argc = 1;
    char name[] = "update_install_e2e_test";
    char* argv[] = {name, nullptr};
    QCoreApplication qt(argc, argv);
    const std::string current = TWINSHELF_CURRENT_VERSION, next = TWINSHELF_NEXT_VERSION;

    // A per-user install of this build; the release one version up as a signed archive on loopback.
    TempDir dir;
    Instance one(dir.path());
    const fs::path root = one.home / ".local/lib/twinshelf";
    fs::create_directories(root / "versions" / current / "bin");
    fs::copy_file(TWINSHELF_CURRENT_RELEASE, root / "versions" / current / "bin/twinshelf");
    // The link is relative to root and picks the version to launch; after the update it must point
    // to the next one.
    fs::create_directory_symlink("versions/" + current, root / "current");
    fs::create_directories(dir / "release/bin");
    fs::copy_file(TWINSHELF_NEXT_RELEASE, dir / "release/bin/twinshelf");
    const QByteArray archive = tarOf(QString::fromStdString((dir / "release").string()));
    ASSERT_FALSE(archive.isEmpty());

    TestKey key;
    FeedThread server;
    QString feedUrl;
    server.run([&] {
        const QByteArray feed = QByteArray::fromStdString(nlohmann::json{
            {"generated", 1000},
            {"items",
             {{{"version", next},
               {"displayVersion", next},
               {"notes", "<ul><li>Installs <b>itself</b></li></ul>"},
               {"url", server.feed().url("/next.tar.gz").toStdString()},
               {"length", archive.size()},
               {"sha256",
                QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString()}}}}}
                                                              .dump());
        // The signature covers the exact bytes served, so the feed is serialised once and both
        // responses are made from that one array.
        server.feed().serve("/feed.json", Response{200, feed});
        server.feed().serve("/feed.json.sig", Response{200, key.sign(feed)});
        server.feed().serve("/next.tar.gz", Response{200, archive});
        feedUrl = server.feed().url("/feed.json");
    });
    ::setenv("TWINSHELF_TEST_UPDATE_FEED", feedUrl.toUtf8().constData(), 1);
    ::setenv("TWINSHELF_TEST_UPDATE_KEY", key.publicKey().toHex().constData(), 1);
    // The user answered the question about automatic checks before: no dialog in the way.
    writeFile(one.home / "config/Twinshelf/Twinshelf.ini", "[General]\nupdateAutomaticChecks=false\n");

    // Launched through the link, yet /proc reports the resolved path under versions, which the
    // checks below compare with.
    const fs::path launched = root / "current/bin/twinshelf";
    AppProcess app(one.home, {"--testdir=" + one.hooks.string()}, true, launched);
    ASSERT_NE(one.ready()["serverPort"], 0);
    ASSERT_EQ(runningExecutable(app.pid()), root / "versions" / current / "bin/twinshelf");

    // The card the offer should show, set by hand, and the sidebar without it.
    ASSERT_TRUE(AppProcess::command(one.hooks, "show\nupdate available " + next + "|Installs itself\n"));
    const QImage offered = snap(one, "offered");
    ASSERT_TRUE(AppProcess::command(one.hooks, "update\n"));
    const QImage plain = snap(one, "plain");
    ASSERT_FALSE(offered.isNull());
    // If the card left no trace in the picture, the comparison with "offered" further down would
    // prove nothing.
    ASSERT_NE(offered, plain);

    ASSERT_TRUE(AppProcess::command(one.hooks, "menu Check for Updates\u2026\n"));
    // Equal pictures mean that the found offer looks like the one set by hand, so the list and
    // bold markup in the feed's notes must come out as plain "Installs itself".
    EXPECT_TRUE(eventually([&] { return snap(one, "found") == offered; }, 20s)) << "the card offers " << next;

    const fs::path data = one.home / "share/Twinshelf";
    // Taken after the check for updates and before the install, so only what the install and the
    // restart change would show up as a difference.
    const auto before = contentsOf(data);
    ASSERT_TRUE(before.contains("settings.json"));
    ASSERT_TRUE(AppProcess::command(one.hooks, "menu Update to " + next + "\u2026\n"));

    // The same process turns into the new version, which takes the lock and serves again.
    ASSERT_TRUE(eventually(
        [&] { return runningExecutable(app.pid()) == root / "versions" / next / "bin/twinshelf"; }, 30s))
        << "still running " << runningExecutable(app.pid());
    EXPECT_EQ(fs::read_symlink(root / "current"), "versions/" + next);
    // Read again because the earlier port was that of the old version.
    const int port = one.ready()["serverPort"];
    ASSERT_NE(port, 0);
    AppProcess second(one.home, {}, false, launched);
    EXPECT_EQ(second.waitExit(5s), 0) << "a further launch only wakes the running one";
    EXPECT_TRUE(app.running());
    EXPECT_EQ(contentsOf(data), before);
    // Asked on the server's thread, where the counts are kept; one request means the archive was
    // fetched once and not again after the restart.
    server.run([&] { EXPECT_EQ(server.feed().requests("/next.tar.gz"), 1); });

    EXPECT_EQ(welcomedVersion(one, port), next);
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.waitExit(12s), 0) << "the new version ends cleanly on a quit signal";
}

}  // namespace
}  // namespace tw::test
