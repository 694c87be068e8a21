#include "app/updates/FeedUpdater.h"
#include "app/updates/UpdateDriver.h"

#include "FeedServer.h"
#include "UpdateFixtures.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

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
    std::function<void()> onData;
    void dismiss() override {}
    void permissionRequest(std::function<void(bool)> answer) override {
        ++permissionAsked;
        answer(allowAutomatic);
    }
    void userCheckBegan(Action) override {}
    void updateFound(const FeedItem&, bool, Reply) override {}
    void noUpdateFound(const QString&, Action ack) override {
        ++noUpdate;
        ack();
    }
    void updateFailed(const QString& e, Action ack) override {
        errors << e;
        ack();
    }
    void downloadStarted(Action) override {}
    void expectedLength(qint64) override {}
    void dataReceived(qint64) override {
        if (onData) onData();
    }
    void extractionStarted() override {}
    void extractionProgress(double) override {}
    void readyToInstall(Reply) override {}
    void installing(bool, Action) override {}
    void installed(bool, Action) override {}
    void bringToFront() override {}
    void sessionDismissed() override {}
};

class FeedUpdaterTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    FeedServer server;
    TestKey key;
    QSettings settings{dir.filePath("config/prefs.ini"), QSettings::IniFormat};
    Presenter* presenter = new Presenter;
    UpdateDriver driver{std::unique_ptr<StandardPresenter>(presenter),
                        LaterToday(settings, [] { return QDateTime::currentDateTime(); })};
    std::optional<UpdateCardState> card;
    int sessions = 0;
    QStringList relaunched;
    QString root = dir.filePath("install");
    QByteArray archive;
    std::unique_ptr<FeedUpdater> updater;

    void SetUp() override {
        makeRelease(root + "/versions/1.0", "old");
        ASSERT_TRUE(QFile::link("versions/1.0", root + "/current"));
        makeRelease(dir.filePath("release"), "new");
        archive = tarOf(dir.filePath("release"));
        ASSERT_FALSE(archive.isEmpty());
        driver.model = {[this] { return card; },
                        [this](std::optional<UpdateCardState> s) { card = std::move(s); }};
        driver.sessionEnded = [this] { ++sessions; };
        updater = makeUpdater(key.publicKey());
        driver.updater = updater.get();
        serveArchive(Response{200, archive});
        serveFeed(1000,
                  {{{"version", "1.1"},
                    {"displayVersion", "1.1"},
                    {"notes", "<li>Faster</li>"},
                    {"url", server.url("/old-name").toStdString()},
                    {"length", archive.size()},
                    {"sha256",
                     QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString()}}});
        server.serve("/old-name", Response{302, {}, -1, server.url("/a.tgz").toUtf8()});
    }

    std::unique_ptr<FeedUpdater> makeUpdater(const QByteArray& publicKey) {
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

    void serveFeed(qint64 generated, const nlohmann::json& items) {
        const QByteArray body =
            QByteArray::fromStdString(nlohmann::json{{"generated", generated}, {"items", items}}.dump());
        server.serve("/feed.json", Response{200, body});
        server.serve("/feed.json.sig", Response{200, key.sign(body)});
    }
    void serveArchive(Response r) { server.serve("/a.tgz", std::move(r)); }

    // A check the user started, then Update on the card; returns when the session has ended or
    // the new version was started.
    void checkAndUpdate() {
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return card.has_value() || sessions > 0; }));
        ASSERT_EQ(card, UpdateCardState::available("1.1", "Faster"));
        driver.update();
        ASSERT_TRUE(waitUntil([&] { return sessions > 0 || !relaunched.isEmpty(); }));
    }

    QString currentTarget() const { return QFileInfo(root + "/current").symLinkTarget(); }
};

TEST_F(FeedUpdaterTest, AGoodFeedInstallsTheNewVersionAndRelaunchesIt) {
    mode_t partMode = 0;
    presenter->onData = [&] {
        struct stat st {};
        if (::stat(QFile::encodeName(dir.filePath("cache/1.1.part")).constData(), &st) == 0)
            partMode = st.st_mode & 0777;
    };
    checkAndUpdate();
    EXPECT_EQ(relaunched, QStringList{root + "/current/bin/twinshelf"});
    EXPECT_EQ(currentTarget(), QDir(root).absoluteFilePath("versions/1.1"));
    EXPECT_EQ(partMode, 0600u);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("cache/1.1.part")));
    EXPECT_EQ(settings.value("updateFeedGenerated").toLongLong(), 1000);
    EXPECT_TRUE(presenter->errors.isEmpty()) << presenter->errors.join("; ").toStdString();
}

TEST_F(FeedUpdaterTest, AnUntrustedOrStaleFeedIsRefused) {
    TestKey other;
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
        {"bad signature", [&] { updater = makeUpdater(other.publicKey()); }, "signature is not valid"},
        {"older feed replayed", [&] { settings.setValue("updateFeedGenerated", 2000); },
         "older than one seen"},
        {"feed missing",
         [&] {
             server.serve("/feed.json", Response{404, "no"});
         },
         "answered 404"},
        {"redirect off loopback",
         [&] {
             server.serve("/feed.json", Response{302, {}, -1, "https://192.0.2.7/feed.json"});
         },
         "redirect to https://192.0.2.7/feed.json was refused"},
    };
    for (const auto& c : cases) {
        QDir(root).removeRecursively();
        SetUp();
        c.arrange();
        presenter->errors.clear();
        sessions = 0;
        updater->checkForUpdates();
        ASSERT_TRUE(waitUntil([&] { return sessions > 0; })) << c.name;
        ASSERT_EQ(presenter->errors.size(), 1) << c.name;
        EXPECT_TRUE(presenter->errors[0].contains(c.error))
            << c.name << ": " << presenter->errors[0].toStdString();
        EXPECT_EQ(card, std::nullopt) << c.name;
        EXPECT_EQ(server.requests("/a.tgz"), 0) << c.name;
        settings.clear();
    }
}

TEST_F(FeedUpdaterTest, ABadDownloadTurnsTheCardToFailedAndKeepsTheOldVersion) {
    const QByteArray wrong = QByteArray(archive).replace(0, 1, "x");
    const struct {
        const char* name;
        Response response;
    } cases[] = {
        {"shorter than declared", Response{200, archive.left(archive.size() - 10)}},
        {"longer than declared", Response{200, archive + QByteArray(5000, 'x')}},
        {"cut mid-body", Response{200, archive.left(archive.size() / 2), archive.size()}},
        {"404", Response{404, "gone"}},
        {"hash mismatch", Response{200, wrong}},
    };
    for (const auto& c : cases) {
        QDir(root).removeRecursively();
        SetUp();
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
        card.reset();
    }
}

TEST_F(FeedUpdaterTest, AnArchiveWithAnEntryOutsideItsFolderIsNotInstalled) {
    QDir().mkpath(dir.filePath("evil/inner"));
    QFile(dir.filePath("evil/x")).open(QIODevice::WriteOnly);
    const QString path = dir.filePath("evil.tgz");
    ASSERT_TRUE(runTool("tar", {"-czf", path, "-P", "-C", dir.filePath("evil/inner"), "../x"}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    archive = f.readAll();
    serveArchive(Response{200, archive});
    serveFeed(
        1000,
        {{{"version", "1.1"},
          {"displayVersion", "1.1"},
          {"notes", "<li>Faster</li>"},
          {"url", server.url("/a.tgz").toStdString()},
          {"length", archive.size()},
          {"sha256", QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex().toStdString()}}});
    checkAndUpdate();
    EXPECT_EQ(card, UpdateCardState::failed());
    EXPECT_TRUE(relaunched.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/x"));
    EXPECT_FALSE(QFileInfo::exists(root + "/versions/1.1.staging"));
}

TEST_F(FeedUpdaterTest, BackgroundChecksAreAskedForOnceAndStayQuietWhenNothingIsNew) {
    serveFeed(1000, nlohmann::json::array());
    updater->start();
    EXPECT_EQ(presenter->permissionAsked, 1);
    ASSERT_TRUE(waitUntil([&] { return sessions > 0; }));
    EXPECT_EQ(server.requests("/feed.json"), 1);
    EXPECT_EQ(presenter->noUpdate, 0);

    // A failed background check is not shown either.
    server.serve("/feed.json", Response{500, "down"});
    updater->checkInBackground();
    ASSERT_TRUE(waitUntil([&] { return sessions > 1; }));
    EXPECT_TRUE(presenter->errors.isEmpty());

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
