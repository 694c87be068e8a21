#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QTcpServer>

// A loopback HTTP server for the updater's tests that can misbehave on purpose.
struct Response {
    Response() = default;
    Response(int s, QByteArray b, qint64 declared = -1, QByteArray to = {})
        : status(s), body(std::move(b)), declaredLength(declared), location(std::move(to)) {}
    int status = 200;
    QByteArray body;
    qint64 declaredLength = -1;  // Content-Length; the body's size when negative
    QByteArray location;         // for redirects
};

class FeedServer {
public:
    FeedServer();
    QString url(const QString& path) const;
    void serve(const QString& path, Response response) { routes_[path] = std::move(response); }
    int requests(const QString& path) const { return hits_.value(path); }

private:
    void answer(class QTcpSocket* socket);

    QTcpServer server_;
    QMap<QString, Response> routes_;
    QMap<QString, int> hits_;
};
