#pragma once

#include "updates/Feed.h"
#include "updates/HttpFetch.h"
#include "updates/Install.h"
#include "updates/Updater.h"

#include <QBuffer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

class QSettings;

namespace tw {

// "Twinshelf: updater: <text>" to the system log and stderr.
void updaterLog(const QString& text);

struct UpdaterConfig {
    QUrl feedUrl;          // feed.json; its signature is feed.json.sig beside it
    QByteArray publicKey;  // 32-byte Ed25519 key the feed is signed with
    QString currentVersion;
    QString installRoot;  // the per-user install (perUserInstallRoot)
    QString cacheFolder;  // partial downloads
    std::chrono::milliseconds firstCheck{std::chrono::minutes(1)};
    std::chrono::milliseconds checkInterval{std::chrono::hours(24)};
    // Replaces the process with the new version; the default execs it with our arguments.
    std::function<void(const QString& executable)> relaunch;
};

// Our updater: checks the signed feed (when the user asks, and daily once they allowed it),
// downloads the offered archive, unpacks it beside the running version and switches over.
// One session at a time; everything runs on the main thread except checking the download and
// unpacking it, which a worker thread does.
class FeedUpdater : public Updater {
public:
    FeedUpdater(UpdaterConfig config, QSettings& settings, UpdateUserDriver& driver);
    ~FeedUpdater() override;

    void start();  // asks once whether to check automatically, then schedules background checks
    void checkForUpdates() override;
    void checkInBackground();

private:
    void check(bool userInitiated);
    void feedFetched();
    void download();
    void downloaded(Problem problem, qint64 bytes);
    void install();
    void unpacked(Problem problem);
    void stopWorker();
    void fail(const QString& problem);
    void endSession();
    void scheduleChecks();

    UpdaterConfig config_;
    QSettings& settings_;
    UpdateUserDriver& driver_;
    QNetworkAccessManager network_;
    HttpFetch fetch_{network_};
    QTimer timer_;
    // The session in progress.
    bool busy_ = false;
    bool userInitiated_ = false;
    bool installChosen_ = false;
    QBuffer feedBody_, feedSignature_;
    std::optional<FeedItem> item_;
    std::unique_ptr<QFile> part_;
    // The worker of the session, and the number of its job: a result of any other job is dropped.
    std::thread worker_;
    std::atomic<bool> stopWorker_{false};
    quint64 job_ = 0;
};

}  // namespace tw
