#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tw {

// One release offered by the feed.
struct FeedItem {
    QString version;               // compared with ours; also the install folder's name
    QString displayVersion;        // shown to the user
    std::optional<QString> notes;  // release notes as HTML
    QUrl url;                      // the archive
    qint64 length = 0;             // the archive's exact size in bytes
    QByteArray sha256;             // 32 bytes
};

enum class UpdateChoice { install, dismiss };

using Reply = std::function<void(UpdateChoice)>;
using Action = std::function<void()>;

// What the updater reports or asks while it checks, downloads and installs; the update driver
// and the standard presenter both take these calls.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
    virtual void permissionRequest(std::function<void(bool automaticChecks)> answer) = 0;
    virtual void userCheckBegan(Action cancel) = 0;
    virtual void updateFound(const FeedItem& item, bool userInitiated, Reply reply) = 0;
    virtual void releaseNotesDownloaded() {}
    virtual void releaseNotesFailed(const QString&) {}
    virtual void noUpdateFound(const QString& error, Action acknowledgement) = 0;
    virtual void updateFailed(const QString& error, Action acknowledgement) = 0;
    virtual void downloadStarted(Action cancel) = 0;
    virtual void expectedLength(qint64 length) = 0;
    virtual void dataReceived(qint64 length) = 0;
    virtual void extractionStarted() = 0;
    virtual void extractionProgress(double fraction) = 0;
    virtual void readyToInstall(Reply reply) = 0;
    virtual void installing(bool applicationTerminated, Action retry) = 0;
    virtual void installed(bool relaunched, Action acknowledgement) = 0;
    virtual void bringToFront() = 0;
    virtual void sessionDismissed() = 0;
};

// The updater's standard presenter: the driver's calls plus taking down whatever it shows.
class StandardPresenter : public UpdateUserDriver {
public:
    virtual void dismiss() = 0;
};

// The updater as the driver sees it.
class Updater {
public:
    virtual ~Updater() = default;
    virtual void checkForUpdates() = 0;  // a check the user started
};

}  // namespace tw
