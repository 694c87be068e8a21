/*
 * Fetches one address at a time into a device of the caller, which has to outlive the transfer.
 * start vets the address and hands it to request; consume moves arriving data to the sink within
 * the limit, and onFinished either goes back to request for a redirect or ends in finish. When
 * consume gives up it records the reason in failure_ and aborts, and onFinished reports that
 * reason. done is called at most once for each start, and not at all after cancel.
 */
#include "updates/HttpFetch.h"

#include <QHostAddress>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace tw {
namespace {

constexpr int kMaxRedirects = 5;
// Qt holds back a reply's data until this much was read: without a bound, a body that never ends
// piles up in memory faster than readyRead is delivered, and nothing reaches the sink or the limit.
constexpr qint64 kReadBuffer = 256 * 1024;

bool onLoopback(const QUrl& url) {
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

int statusOf(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool fetchAllowed(const QUrl& url, const QUrl& origin) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    // This comes before the https test, so a feed on loopback cannot lead to an outside host even
    // over https.
    if (onLoopback(origin) && !onLoopback(url)) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && onLoopback(url);
}

HttpFetch::HttpFetch(QNetworkAccessManager& network) : network_(network) {}

HttpFetch::~HttpFetch() {
    cancel();
}

void HttpFetch::start(const QUrl& url, const QUrl& origin, qint64 limit, QIODevice* sink, Done done,
                      Progress progress) {
    cancel();
    origin_ = origin;
    limit_ = limit;
    bytes_ = 0;
    redirects_ = 0;
    sink_ = sink;
    done_ = std::move(done);
    progress_ = std::move(progress);
    failure_.reset();
    // A refused address is reported from inside start, before any request, so callers must have
    // their state ready when they call it.
    if (!fetchAllowed(url, origin))
        return finish(QStringLiteral("the address %1 is not allowed").arg(url.toString()));
    request(url);
}

void HttpFetch::cancel() {
    done_ = nullptr;
    if (reply_) {
        // abort emits finished; with the listener still there, onFinished would run for a transfer
        // that was dropped.
        listener_.reset();
        reply_->abort();
        reply_->deleteLater();
    }
    reply_ = nullptr;
}

void HttpFetch::request(const QUrl& url) {
    url_ = url;
    QNetworkRequest req(url);
    // Qt must not follow redirects itself, as each new address has to pass fetchAllowed before a
    // connection is made.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setTransferTimeout(60000);
    reply_ = network_.get(req);
    reply_->setReadBufferSize(kReadBuffer);
    listener_ = std::make_unique<QObject>();
    QObject::connect(reply_, &QNetworkReply::readyRead, listener_.get(), [this] { consume(reply_); });
    QObject::connect(reply_, &QNetworkReply::finished, listener_.get(), [this] { onFinished(); });
}

void HttpFetch::consume(QNetworkReply* reply) {
    // The abort calls below lead to onFinished, which calls consume again; failure_ keeps that
    // second pass from writing more or replacing the reason.
    if (failure_ || !reply->isOpen()) return;
    const QByteArray data = reply->readAll();
    // The body of a redirect or an error page is read but thrown away, so it neither fills the
    // read buffer nor reaches the sink.
    if (statusOf(reply) != 200 || data.isEmpty()) return;
    // Tested before the write, so the sink never holds more than the limit: with a limit of 100
    // and 90 written, a piece of 11 fails and none of it is stored.
    if (bytes_ + data.size() > limit_) {
        failure_ = QStringLiteral("the server sent more than %1 bytes").arg(limit_);
        reply->abort();
        return;
    }
    if (sink_->write(data) != data.size()) {
        failure_ = QStringLiteral("could not write the download: %1").arg(sink_->errorString());
        reply->abort();
        return;
    }
    bytes_ += data.size();
    if (progress_) progress_(bytes_);
}

void HttpFetch::onFinished() {
    QNetworkReply* reply = reply_;
    // Picks up data that is still unread when the reply ends.
    consume(reply);
    reply_ = nullptr;
    reply->deleteLater();
    if (failure_) return finish(failure_);
    const int status = statusOf(reply);
    if (isRedirect(status) && reply->error() == QNetworkReply::NoError) {
        const QUrl target = url_.resolved(reply->header(QNetworkRequest::LocationHeader).toUrl());
        // Counted before the test, so five redirects are followed and the sixth ends the fetch.
        if (++redirects_ > kMaxRedirects) return finish(QStringLiteral("too many redirects"));
        if (!fetchAllowed(target, origin_))
            return finish(QStringLiteral("a redirect to %1 was refused").arg(target.toString()));
        return request(target);
    }
    // Status 0 means that no HTTP answer came, so Qt's error text is all there is. An answer such
    // as 404 also sets an error, but its number says more and FeedUpdater looks for it. The last
    // test catches a 200 whose body broke off.
    if (reply->error() != QNetworkReply::NoError && status == 0) return finish(reply->errorString());
    if (status != 200) return finish(QStringLiteral("the update server answered %1").arg(status));
    if (reply->error() != QNetworkReply::NoError) return finish(reply->errorString());
    finish(std::nullopt);
}

void HttpFetch::finish(std::optional<QString> error) {
    // done_ is emptied first, so the callback may call start again; the local copy keeps the
    // callback alive while it runs.
    if (const Done done = std::exchange(done_, nullptr)) done(std::move(error), bytes_);
}

}  // namespace tw
