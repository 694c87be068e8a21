#pragma once

#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;

namespace tw {

// True when url may be fetched on behalf of a feed at origin: https, or http to a loopback
// address; nothing leaves loopback once the feed itself is on loopback.
bool fetchAllowed(const QUrl& url, const QUrl& origin);

// Fetches one address into a device, at most limit bytes, following redirects only where
// fetchAllowed says so (checked before connecting to the new address).
class HttpFetch {
public:
    using Done = std::function<void(std::optional<QString> error, qint64 bytes)>;
    using Progress = std::function<void(qint64 bytes)>;

    explicit HttpFetch(QNetworkAccessManager& network);
    ~HttpFetch();
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;

    void start(const QUrl& url, const QUrl& origin, qint64 limit, QIODevice* sink, Done done,
               Progress progress = {});
    void cancel();  // drops the transfer without calling done

private:
    void request(const QUrl& url);
    void consume(QNetworkReply* reply);
    void onFinished();
    void finish(std::optional<QString> error);

    QNetworkAccessManager& network_;
    QPointer<QNetworkReply> reply_;
    // Receives our connections to the reply and nothing else, so that dropping it leaves the
    // reply's own ones, which carry an abort to Qt's network thread, in place.
    std::unique_ptr<QObject> listener_;
    QUrl url_, origin_;
    qint64 limit_ = 0, bytes_ = 0;
    int redirects_ = 0;
    QIODevice* sink_ = nullptr;
    Done done_;
    Progress progress_;
    std::optional<QString> failure_;
};

}  // namespace tw
