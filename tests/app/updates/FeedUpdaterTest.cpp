/*
 * Runs the updater end to end against a loopback server: a signed feed is fetched, an archive
 * downloaded, checked and unpacked, and the "current" link switched. The fixture lays out an
 * installed 1.0 and serves 1.1; the driver reports through a card held by the fixture, a counter
 * of ended sessions and a list of relaunched programs. Tests wait on these three, since the work
 * goes on in the event loop and beside it. The table tests call SetUp again for each case, so
 * state that SetUp does not reset has to be cleared by the loop.
 */
#include "updates/FeedUpdater.h"
#include "updates/UpdateDriver.h"

#include "EndlessServer.h"
#include "FeedServer.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace tw;

namespace {

// The standard presenter's side, as far as these tests look: errors, no-update and the end.
class Presenter : public StandardPresenter {
public:
    QStringList errors;
    int permissionAsked = 0, noUpdate = 0;
    bool allowAutomatic = true;
    // Run from inside the presenter's callbacks, so that a test can look at or act on a session in
    // mid-step. Left empty, they are skipped.
    std::function<void()> onData, onExtraction;
    void dismiss() override {}
    void permissionRequest(std::function<void(bool)> answer) override {
        ++permissionAsked;
        // Answered before returning, so a test can check the count as soon as start() comes back.
        answer(allowAutomatic);
    }
    void userCheckBegan(Action) override {}
    // The reply is dropped here; these tests accept an offer through the driver's update(), as the
    // card's button would.
    void updateFound(const FeedItem&, bool, Reply) override {}
    void noUpdateFound(const QString&, Action ack) override {
        ++noUpdate;
        ack();
    }
    void updateFailed(const QString& e, Action ack) override {
        errors << e;
        ack();
    }
    // Kept beyond the download, because a test also calls it while the archive is being unpacked.
    Action cancelDownload;
    void downloadStarted(Action cancel) override { cancelDownload = std::move(cancel); }
    void expectedLength(qint64) override {}
    void dataReceived(qint64) override {
        if (onData) onData();
    }
    void extractionStarted() override {
        if (onExtraction) onExtraction();
    }
    void extractionProgress(double) override {}
    void readyToInstall(Reply) override {}
    void installing(bool, Action) override {}
    void installed(bool, Action) override {}
    void bringToFront() override {}
    void sessionDismissed() override {}
};

// Lets an endless server go on while this process has grown by less than 1 GiB, so that a client
// that piles the body up fails its test instead of the machine.
std::function<bool()> boundedGrowth() {
    // The baseline is read when the function is made, not at its first call, so memory already in
    // use by then does not count as growth.
    return [start = residentBytes()] { return residentBytes() - start < (qint64(1) << 30); };
}

// Member order matters. The updater is declared last and so destroyed first, while the driver,
// settings and server it works with still exist. Everything on disk lives under dir, including the
// settings file.
class FeedUpdaterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FeedServer server;
    TestKey key;
    QSettings settings{dir.filePath("config/prefs.ini"), QSettings::IniFormat};
    // The driver takes ownership in the next member's initializer; this plain pointer stays usable
    // for as long as the driver lives.
    Presenter* presenter = new Presenter;
    UpdateDriver driver{std::unique_ptr<StandardPresenter>(presenter),
                        LaterToday(settings, [] { return QDateTime::currentDateTime(); })};
    std::optional<UpdateCardState> card;
    int sessions = 0;
    QStringList relaunched;
    QString root = dir.filePath("install");
    QByteArray archive;
    std::unique_ptr<FeedUpdater> updater;

    // Also called by the table tests at the start of each case. It renews the files, the routes
    // and the updater, but leaves card, sessions, relaunched, the presenter's errors and the
    // stored settings as they were.
    void SetUp() override {
        makeRelease(root + "/versions/1.0", "old");
        // The link's target is relative to root. Creating it fails if "current" is already there,
        // which is why root has to be removed before SetUp is called again.
        ASSERT_TRUE(QFile::link("versions/1.0", root + "/current"));
        makeRelease(dir.filePath("release"), "new");
        archive = tarOf(dir.filePath("release"));
        ASSERT_FALSE(archive.isEmpty());
        driver.model = {[this] { return card; },
                        [this](std::optional<UpdateCardState> s) { card = std::move(s); }};
        driver.sessionEnded = [this] { ++sessions; };
        updater = makeUpdater(key.publicKey());
        // The driver holds a plain pointer, so it has to be set again whenever the updater is
        // replaced.
        driver.updater = updater.get();
        serveArchive(Response{200, archive});
        // Length and hash describe the good archive. A later serveArchive changes the body but not
        // the feed, and that is how the download tests make the two disagree.
        serveFeed(1000,
                  {{{"version", "1.1"},
                    {"displayVersion", "1.1"},
                    {"notes", "<li>Faster</li>"},
                    {"url", server.url("/old-name").toStdString()},
                    {"length", archive.size()},
                    {"sha256",
                     QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString()}}});
        // The feed names the old address, so even the good path has to follow a redirect to reach
        // the archive.
        server.serve("/old-name", Response{302, {}, -1, server.url("/a.tgz").toUtf8()});
    }

    std::unique_ptr<FeedUpdater> makeUpdater(const QByteArray& publicKey) {
        // The fields are filled by position. The last one records the program to start, where a
        // real relaunch would replace the test process.
        UpdaterConfig config{QUrl(server.url("/feed.json")),
                             publicKey,
                             "1.0",
                             root,
                             dir.filePath("cache"),
                             std::chrono::milliseconds(0),
                             std::chrono::hours(24),
                             [this](const QString& exe) { relaunched << exe; }};
        return std::make_unique<FeedUpdater>(config, settings, driver);
    }

    // Signs the very bytes it serves, so a feed changed through here still has a valid signature
    // and is judged by its content. Tests of the signature change the key or the signature's route
    // instead.
    void serveFeed(qint64 generated, const nlohmann::json& items) {
        const QByteArray body =
            QByteArray::fromStdString(nlohmann::json{{"generated", generated}, {"items", items}}.dump());
        server.serve("/feed.json", Response{200, body});
        server.serve("/feed.json.sig", Response{200, key.sign(body)});
    }
    void serveVersion(const std::string& version, const std::string& shown) {
        // The hash has the right form, 64 hex digits for 32 bytes, but is not the archive's. A
        // feed from here suits tests in which the download is never reached.
        serveFeed(1000, {{{"version", version},
                          {"displayVersion", shown},
                          {"url", server.url("/a.tgz").toStdString()},
                          {"length", archive.size()},
                          {"sha256", std::string(64, 'a')}}});
    }
    void serveArchive(Response r) { server.serve("/a.tgz", std::move(r)); }

    // A check the user started, then Update on the card; returns when the session has ended or
    // the new version was started.
    void checkAndUpdate() {
        // Needs card empty and sessions at 0. With a leftover of either, the first wait ends at
        // once and the comparison below sees the previous case's state.
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return card.has_value() || sessions > 0; }));
        // The notes came as a list item in HTML; the card shows the bare text. A failed ASSERT
        // leaves only this helper, so the caller's own checks still run.
        ASSERT_EQ(card, UpdateCardState::available("1.1", "Faster"));
        driver.update();
        ASSERT_TRUE(waitUntil([&] { return sessions > 0 || !relaunched.isEmpty(); }));
    }

    // Qt gives the target as an absolute path even though the link is relative, so callers compare
    // it with absoluteFilePath.
    QString currentTarget() const { return QFileInfo(root + "/current").symLinkTarget(); }
};

TEST_F(FeedUpdaterTest, AGoodFeedInstallsTheNewVersionAndRelaunchesIt) {
    // Stays 0 if the part file is never seen, so the check for 0600 also proves that the file was
    // there during the download.
    mode_t partMode = 0;
    presenter->onData = [&] {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath("cache/1.1.part")).constData(), &st) == 0)
            partMode = st.st_mode & 0777;
    };
    // The unpacking runs beside the event loop, which keeps answering meanwhile.
    std::optional<bool> answeredWhileUnpacking;
    // The timer can fire only when control is back in the event loop. If unpacking blocked the
    // loop until the relaunch, the value would be false; if the timer never ran, it would stay
    // empty. Comparing with true rules out both.
    presenter->onExtraction = [&] {
        QTimer::singleShot(0, [&] { answeredWhileUnpacking = relaunched.isEmpty(); });
    };
    checkAndUpdate();
    EXPECT_EQ(answeredWhileUnpacking, true);
    // Started through the "current" link, not through the version's own folder.
    EXPECT_EQ(relaunched, QStringList{root + "/current/bin/twinshelf"});
    EXPECT_EQ(currentTarget(), QDir(root).absoluteFilePath("versions/1.1"));
    EXPECT_EQ(partMode, 0600u);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cache/1.1.part")));
    // The feed's "generated" number is remembered after a good check; later feeds are measured
    // against it.
    EXPECT_EQ(settings.value("updateFeedGenerated").toLongLong(), 1000);
    EXPECT_TRUE(presenter->errors.isEmpty()) << presenter->errors.join("; ").toStdString();
}

TEST_F(FeedUpdaterTest, AnUntrustedOrStaleFeedIsRefused) {
    TestKey other;
    EndlessServer endless(boundedGrowth());
    // Each arrange step breaks one thing in an otherwise good setup, and error is a part of the
    // message it should lead to. The older-feed case stores 2000 while SetUp serves 1000. The
    // newline case matters because a pattern ending in $ can match just before a final newline.
    const struct {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    } cases[] = {
        {"missing signature",
         [&] {
             server.serve("/feed.json.sig", Response{404, "no"});
         },
         "not signed"},
        {"bad signature",
         [&] {
             // The feed is still signed with the fixture's key, so the signature is well made but
             // belongs to another key.
             updater = makeUpdater(other.publicKey());
             driver.updater = updater.get();
         },
         "signature is not valid"},
        {"older feed replayed", [&] { settings.setValue("updateFeedGenerated", 2000); },
         "older than one seen"},
        {"feed missing",
         [&] {
             server.serve("/feed.json", Response{404, "no"});
         },
         "answered 404"},
        {"newline after the version", [&] { serveVersion("1.1\n", "1.1"); }, "not well formed"},
        {"control character in the shown version", [&] { serveVersion("1.1", "1.1\x1b[2J"); },
         "not well formed"},
        {"feed that never ends",
         [&] {
             // The endless server is on loopback too, so the redirect is followed and the size
             // limit, 1 MiB, is what stops it.
             server.serve("/feed.json", Response{302, {}, -1, endless.url("/feed.json").toUtf8()});
         },
         "sent more than 1048576 bytes"},
        {"redirect off loopback",
         [&] {
             // The address is from a range reserved for documentation. The refusal has to come
             // before a connection is tried.
             server.serve("/feed.json", Response{302, {}, -1, "https://192.0.2.7/feed.json"});
         },
         "redirect to https://192.0.2.7/feed.json was refused"},
    };
    for (const auto& c : cases) {
        // The test framework has already called SetUp once, so this is needed in the first round
        // as well.
        QDir(root).removeRecursively();
        SetUp();
        // Has to follow SetUp, which would otherwise serve the good feed again and put back the
        // updater with the right key.
        c.arrange();
        presenter->errors.clear();
        sessions = 0;
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return sessions > 0; })) << c.name;
        ASSERT_EQ(presenter->errors.size(), 1) << c.name;
        EXPECT_TRUE(presenter->errors[0].contains(c.error))
            << c.name << ": " << presenter->errors[0].toStdString();
        EXPECT_EQ(card, std::nullopt) << c.name;
        // The server counts over the whole test, so 0 here means that no case so far went on to
        // the archive.
        EXPECT_EQ(server.requests("/a.tgz"), 0) << c.name;
        // Drops the stored 2000; if it stayed, the later feeds with 1000 would count as older too.
        settings.clear();
    }
}

TEST_F(FeedUpdaterTest, ABadDownloadTurnsTheCardToFailedAndKeepsTheOldVersion) {
    // Overwriting one byte keeps the length, which leaves the hash to give the change away.
    const QByteArray wrong = QByteArray(archive).replace(0, 1, "x");
    EndlessServer endless(boundedGrowth());
    // With no declared length the server states the body's real size, so the first two cases are
    // complete answers of the wrong size. The cut one announces the full size and sends half.
    const struct {
        const char* name;
        Response response;
    } cases[] = {
        {"shorter than declared", Response{200, archive.left(archive.size() - 10)}},
        {"longer than declared", Response{200, archive + QByteArray(5000, 'x')}},
        {"cut mid-body", Response{200, archive.left(archive.size() / 2), archive.size()}},
        {"404", Response{404, "gone"}},
        {"hash mismatch", Response{200, wrong}},
        {"never ends", Response{302, {}, -1, endless.url("/a.tgz").toUtf8()}},
    };
    for (const auto& c : cases) {
        QDir(root).removeRecursively();
        SetUp();
        // After SetUp, which puts the good archive on the same path.
        serveArchive(c.response);
        sessions = 0;
        checkAndUpdate();
        EXPECT_EQ(card, UpdateCardState::failed()) << c.name;
        EXPECT_TRUE(relaunched.isEmpty()) << c.name;
        EXPECT_EQ(currentTarget(), QDir(root).absoluteFilePath("versions/1.0")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.1")) << c.name;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("cache/1.1.part"))) << c.name;
        EXPECT_TRUE(presenter->errors.isEmpty()) << c.name;  // the card says it, not a window
        settings.clear();
        // A failed card left here would end the next case's first wait before its check had begun.
        card.reset();
    }
}

TEST_F(FeedUpdaterTest, AnArchiveThatLeavesItsFolderOrIsTooBigIsNotInstalled) {
    QDir().mkpath(dir.filePath("evil/inner"));
    QFile(dir.filePath("evil/x")).open(QIODevice::WriteOnly);
    QDir().mkpath(dir.filePath("evil/d"));
    ASSERT_TRUE(QFile::link("..", dir.filePath("evil/d/a")));
    // As text the target is four folders deep and goes up three, ending at d/etc, inside. On disk
    // d/a leads back to the top, so d/a/d/a is the top itself and the three steps up leave the
    // folder.
    ASSERT_TRUE(QFile::link("d/a/d/a/../../../etc", dir.filePath("evil/esc")));
    // One hole-filled file past the size bound, and one small file listed past the entry bound.
    const QString bomb = dir.filePath("bomb");
    makeRelease(bomb, "new");
    // 1025 MiB is one MiB past the bound of 1 GiB. The file is all hole, so it takes next to no
    // disk space.
    ASSERT_TRUE(runTool("truncate", {"-s", "1025M", bomb + "/big"}));
    QFile many(dir.filePath("many.txt"));
    ASSERT_TRUE(many.open(QIODevice::WriteOnly));
    for (int i = 0; i < 20001; ++i) many.write("bin/twinshelf\n");
    many.close();
    // -P keeps tar from stripping the leading "../". -S stores the hole compactly while the
    // listing shows the full size. --hard-dereference stores the repeats as files, since hard
    // links would be refused for their kind. The linked case adds bin so that a missing program is
    // not the reason for its refusal.
    const struct {
        const char* name;
        QStringList arguments;
    } cases[] = {
        {"entry outside", {"-P", "-C", dir.filePath("evil/inner"), "../x"}},
        {"link through a link", {"-C", dir.filePath("evil"), "d", "esc", "-C", bomb, "bin"}},
        {"too big", {"-S", "-C", bomb, "bin", "big"}},
        {"too many entries", {"--hard-dereference", "-C", bomb, "-T", many.fileName()}},
    };
    for (const auto& c : cases) {
        QDir(root).removeRecursively();
        SetUp();
        const QString path = dir.filePath("evil.tgz");
        QFile::remove(path);
        ASSERT_TRUE(runTool("tar", QStringList{"-czf", path} + c.arguments)) << c.name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        archive = f.readAll();
        serveArchive(Response{200, archive});
        // The feed is signed anew with this archive's true length and hash, so the download passes
        // and the refusal has to come from the look at the contents.
        serveFeed(1000,
                  {{{"version", "1.1"},
                    {"displayVersion", "1.1"},
                    {"notes", "<li>Faster</li>"},
                    {"url", server.url("/a.tgz").toStdString()},
                    {"length", archive.size()},
                    {"sha256",
                     QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString()}}});
        sessions = 0;
        checkAndUpdate();
        EXPECT_EQ(card, UpdateCardState::failed()) << c.name;
        EXPECT_TRUE(relaunched.isEmpty()) << c.name;
        EXPECT_EQ(currentTarget(), QDir(root).absoluteFilePath("versions/1.0")) << c.name;
        // QDir::System makes broken links show up in the listing too. Only 1.0 may remain, so a
        // half-unpacked folder under another name would also fail here.
        EXPECT_EQ(QDir(root + "/versions").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                  QStringList{"1.0"})
            << c.name;
        settings.clear();
        card.reset();
    }
}

TEST_F(FeedUpdaterTest, CancellingWhileUnpackingLeavesNoNewVersion) {
    // The timer makes the cancel arrive from the event loop, once the callback has returned, and
    // not from within the extraction step itself.
    presenter->onExtraction = [&] { QTimer::singleShot(0, presenter->cancelDownload); };
    checkAndUpdate();
    EXPECT_EQ(sessions, 1);
    EXPECT_TRUE(relaunched.isEmpty());
    // A result the worker sent before it was stopped must not come in later either.
    QCoreApplication::processEvents();
    EXPECT_TRUE(relaunched.isEmpty());
    EXPECT_EQ(currentTarget(), QDir(root).absoluteFilePath("versions/1.0"));
    EXPECT_EQ(QDir(root + "/versions").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"1.0"});
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cache/1.1.part")));
}

TEST_F(FeedUpdaterTest, BackgroundChecksAreAskedForOnceAndStayQuietWhenNothingIsNew) {
    serveFeed(1000, nlohmann::json::array());
    updater->start();
    // The presenter says yes at once, and that answer lets the background check below go ahead.
    EXPECT_EQ(presenter->permissionAsked, 1);
    ASSERT_TRUE(waitUntil([&] { return sessions > 0; }));
    EXPECT_EQ(server.requests("/feed.json"), 1);
    EXPECT_EQ(presenter->noUpdate, 0);

    // A failed background check is not shown either.
    server.serve("/feed.json", Response{500, "down"});
    updater->checkInBackground();
    ASSERT_TRUE(waitUntil([&] { return sessions > 1; }));
    EXPECT_TRUE(presenter->errors.isEmpty());

    // A second updater on the same settings stands for the next start of the program: the stored
    // answer must keep it from asking again.
    auto again = makeUpdater(key.publicKey());
    again->start();
    EXPECT_EQ(presenter->permissionAsked, 1);

    // The user's own check does say so.
    serveFeed(1000, nlohmann::json::array());
    updater->checkForUpdates();
    // The second updater's own background check may end a session first: wait for the answer itself.
    ASSERT_TRUE(waitUntil([&] { return presenter->noUpdate > 0; }));
    EXPECT_EQ(presenter->noUpdate, 1);
}

}  // namespace
