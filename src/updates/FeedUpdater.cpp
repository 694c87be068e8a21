/*
 * Runs an update session as a chain of callbacks: check fetches the feed and then its signature,
 * feedFetched verifies them and picks a release, download writes the archive to a part file,
 * install has a worker thread hash and unpack it, and unpacked asks before it switches versions
 * and relaunches. busy_ is set from check until endSession, which also ends a session that failed
 * or was cancelled. The worker gets copies of what it needs, watches stopWorker_ and posts its
 * result back to the main thread.
 */
#include "updates/FeedUpdater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QSettings>

#include <syslog.h>

#include <cstdio>

namespace tw {
namespace {

constexpr qint64 kMaxFeed = 1 << 20;
// Exactly the size of a raw Ed25519 signature, so a signature file with as little as a newline
// after it goes over the limit and fails the fetch.
constexpr qint64 kMaxSignature = 64;
constexpr qint64 kDigestPiece = 1 << 20;
const QString kAutomaticChecks = QStringLiteral("updateAutomaticChecks");
const QString kFeedGenerated = QStringLiteral("updateFeedGenerated");

// Extends the path and not the whole address, so a query stays at the end: /feed.json?a=1 becomes
// /feed.json.sig?a=1.
QUrl signatureUrl(const QUrl& feed) {
    QUrl url = feed;
    url.setPath(feed.path() + QStringLiteral(".sig"));
    return url;
}

// Read a piece at a time, so that stop ends it soon.
Problem checkDigest(const QString& path, const QByteArray& sha256, const std::atomic<bool>& stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("could not read the download: %1").arg(file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        if (stop) return QStringLiteral("the update was stopped");
        const QByteArray piece = file.read(kDigestPiece);
        // An empty piece before the end of the file is a read error; without this return the loop
        // would go on for ever.
        if (piece.isEmpty()) return QStringLiteral("could not read the download: %1").arg(file.errorString());
        hash.addData(piece);
    }
    if (hash.result() != sha256) return QStringLiteral("the download does not match its checksum");
    return std::nullopt;
}

void execCurrent(const QString& executable) {
    if (const Problem p = relaunchInto(executable, QCoreApplication::arguments())) updaterLog(*p);
}

}  // namespace

void updaterLog(const QString& text) {
    const QByteArray line = "Twinshelf: updater: " + text.toUtf8();
    // The text goes in as an argument, since a percent sign in it would otherwise be read as a
    // format.
    syslog(LOG_NOTICE, "%s", line.constData());
    std::fprintf(stderr, "%s\n", line.constData());
}

FeedUpdater::FeedUpdater(UpdaterConfig config, QSettings& settings, UpdateUserDriver& driver)
    : config_(std::move(config)), settings_(settings), driver_(driver) {
    if (!config_.relaunch) config_.relaunch = execCurrent;
    timer_.setSingleShot(true);
    // The timer is single-shot because the first wait differs from the later ones: by default one
    // minute, then 24 hours each. It is started again before the check, so a check that fails or
    // finds a session in progress does not end the series.
    QObject::connect(&timer_, &QTimer::timeout, &network_, [this] {
        timer_.start(config_.checkInterval);
        checkInBackground();
    });
}

// The worker uses members of this object and has to be joined before they go; destroying a
// std::thread that is still joinable would also terminate the program.
FeedUpdater::~FeedUpdater() {
    fetch_.cancel();
    stopWorker();
}

void FeedUpdater::start() {
    const QVariant allowed = settings_.value(kAutomaticChecks);
    // An invalid value means that the question was never answered. A stored false is valid, so a
    // user who declined is not asked again.
    if (allowed.isValid()) {
        if (allowed.toBool()) scheduleChecks();
        return;
    }
    driver_.permissionRequest([this](bool automatic) {
        settings_.setValue(kAutomaticChecks, automatic);
        settings_.sync();
        if (automatic) scheduleChecks();
    });
}

void FeedUpdater::scheduleChecks() {
    timer_.start(config_.firstCheck);
}

void FeedUpdater::checkForUpdates() {
    check(true);
}

void FeedUpdater::checkInBackground() {
    check(false);
}

void FeedUpdater::check(bool userInitiated) {
    if (busy_) {
        // A user who asks during a session is shown that session; a background check at such a
        // time is dropped and left to the next timer run.
        if (userInitiated) driver_.bringToFront();
        return;
    }
    busy_ = true;
    userInitiated_ = userInitiated;
    installChosen_ = false;
    item_.reset();
    if (userInitiated) driver_.userCheckBegan([this] { endSession(); });
    // QBuffer ignores setData while it is open, so it is closed first; otherwise the bytes of the
    // last session would stay in it.
    feedBody_.close();
    feedBody_.setData({});
    feedBody_.open(QIODevice::WriteOnly);
    fetch_.start(config_.feedUrl, config_.feedUrl, kMaxFeed, &feedBody_, [this](Problem problem, qint64) {
        if (problem) return fail(*problem);
        feedSignature_.close();
        feedSignature_.setData({});
        feedSignature_.open(QIODevice::WriteOnly);
        const QUrl sig = signatureUrl(config_.feedUrl);
        // The same fetch_ can start again inside its own done callback, because HttpFetch::finish
        // takes the callback out before it calls it.
        fetch_.start(sig, config_.feedUrl, kMaxSignature, &feedSignature_, [this](Problem problem, qint64) {
            // A feed without its signature file is an unsigned feed.
            if (problem && problem->contains(QLatin1String("404")))
                return fail(QStringLiteral("the update feed is not signed"));
            if (problem) return fail(*problem);
            feedFetched();
        });
    });
}

void FeedUpdater::feedFetched() {
    auto read = readSignedFeed(feedBody_.data(), feedSignature_.data(), config_.publicKey);
    if (auto* problem = std::get_if<QString>(&read)) return fail(*problem);
    const Feed& feed = std::get<Feed>(read);
    // A replayed older feed could hold back a fix or offer a withdrawn release.
    if (feed.generated < settings_.value(kFeedGenerated, 0).toLongLong())
        return fail(QStringLiteral("the update feed is older than one seen before"));
    // Stored only once the signature has passed, so an unsigned feed cannot raise the mark. An
    // equal time is accepted: after 500, a feed of 500 passes again and one of 499 is refused.
    settings_.setValue(kFeedGenerated, feed.generated);
    settings_.sync();
    item_ = newestAbove(feed, config_.currentVersion);
    if (!item_) {
        if (!userInitiated_) return endSession();
        driver_.noUpdateFound(
            QStringLiteral("Twinshelf %1 is the newest version.").arg(config_.currentVersion),
            [this] { endSession(); });
        return;
    }
    driver_.updateFound(*item_, userInitiated_, [this](UpdateChoice choice) {
        // The answer can come after the session was ended, or a second time; neither may start
        // another download.
        if (!busy_ || installChosen_) return;
        if (choice == UpdateChoice::dismiss) return endSession();
        installChosen_ = true;
        download();
    });
}

void FeedUpdater::download() {
    QDir().mkpath(config_.cacheFolder);
    // The archive is opened by its path several times, for hashing, listing and extracting, so
    // other users must not be able to replace it in between.
    QFile::setPermissions(config_.cacheFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString path = QDir(config_.cacheFolder).filePath(item_->version + QStringLiteral(".part"));
    // NewOnly below fails on an existing file, so one left by an interrupted download has to go
    // first.
    QFile::remove(path);
    part_ = std::make_unique<QFile>(path);
    if (!part_->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner))
        return fail(QStringLiteral("could not write %1: %2").arg(path, part_->errorString()));
    driver_.downloadStarted([this] { endSession(); });
    driver_.expectedLength(item_->length);
    // The signed length is also the byte limit: one byte too many fails in the fetch, one too few
    // in downloaded.
    fetch_.start(
        item_->url, config_.feedUrl, item_->length, part_.get(),
        [this](Problem problem, qint64 bytes) { downloaded(std::move(problem), bytes); },
        [this](qint64 bytes) { driver_.dataReceived(bytes); });
}

void FeedUpdater::downloaded(Problem problem, qint64 bytes) {
    // Closing writes out what is still buffered, before the worker opens the file by its name.
    // part_ itself is kept, to name the file and to remove it later.
    part_->close();
    if (!problem && bytes != item_->length)
        problem = QStringLiteral("the download ended after %1 of %2 bytes").arg(bytes).arg(item_->length);
    if (problem) return fail(*problem);
    install();
}

void FeedUpdater::install() {
    driver_.extractionStarted();
    stopWorker();
    // Taken after stopWorker has raised the number. If that made it 4, the worker reports as job
    // 4; a cancel raises job_ to 5, and a result of job 4 still in the queue is then dropped.
    const quint64 job = job_;
    // A gigabyte to hash and a tar run of up to two minutes: the event loop goes on meanwhile.
    worker_ =
        std::thread([this, job, root = config_.installRoot, item = *item_, archive = part_->fileName()] {
            Problem problem = checkDigest(archive, item.sha256, stopWorker_);
            if (!problem) problem = unpackVersion(root, item.version, archive, &stopWorker_);
            // The queued call runs in the thread of network_, so job_ is compared and changed on
            // the main thread only and needs no lock.
            QMetaObject::invokeMethod(
                &network_,
                [this, job, problem] {
                    if (job == job_) unpacked(problem);
                },
                Qt::QueuedConnection);
        });
}

void FeedUpdater::unpacked(Problem problem) {
    stopWorker();
    // The archive is of no more use, whether it was unpacked or refused.
    part_->remove();
    if (problem) return fail(*problem);
    driver_.extractionProgress(1.0);
    driver_.readyToInstall([this](UpdateChoice choice) {
        if (!busy_) return;
        if (choice == UpdateChoice::dismiss) return endSession();
        // The link has to move before the relaunch, since currentExecutable gives a path that
        // leads through it.
        if (const Problem p = switchCurrent(config_.installRoot, item_->version)) return fail(*p);
        updaterLog(QStringLiteral("installed %1, relaunching").arg(item_->version));
        driver_.installing(true, {});
        config_.relaunch(currentExecutable(config_.installRoot));
    });
}

// Ends the worker's job, if any, and makes a result it already sent count for nothing.
void FeedUpdater::stopWorker() {
    if (worker_.joinable()) {
        stopWorker_ = true;
        worker_.join();
        // Cleared only after the join: earlier, the old worker could miss the stop, and left set
        // it would end the next worker at once.
        stopWorker_ = false;
    }
    // Needed after a join too, because joining does not take back a result that is already in the
    // event queue.
    ++job_;
}

void FeedUpdater::fail(const QString& problem) {
    updaterLog(problem);
    // All work ends before the error is shown, but busy_ stays set until the user closes the
    // message, so no background check starts behind it.
    fetch_.cancel();
    stopWorker();
    if (part_) {
        part_->remove();
        part_.reset();
    }
    // A background check that fails stays quiet until the user asked for something.
    if (!userInitiated_ && !installChosen_) return endSession();
    driver_.updateFailed(problem, [this] { endSession(); });
}

void FeedUpdater::endSession() {
    // Several driver callbacks and fail can all lead here; the first call ends the session and
    // later ones do nothing, so sessionDismissed comes once for each session.
    if (!busy_) return;
    fetch_.cancel();
    stopWorker();
    if (part_) {
        part_->remove();
        part_.reset();
    }
    // Cleared before the driver is told, so that the driver could begin a new check from
    // sessionDismissed.
    busy_ = false;
    driver_.sessionDismissed();
}

}  // namespace tw
