/*
 * Serves fixed responses over HTTP on a loopback port. It works entirely from Qt signals, so the
 * thread it lives in must run an event loop. A connection gets one answer, chosen and counted by
 * the path in its request line, and is then closed.
 */
#include "FeedServer.h"

#include <QTcpSocket>

FeedServer::FeedServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString FeedServer::url(const QString& path) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

void FeedServer::answer(QTcpSocket* socket) {
    // readyRead can fire again for the rest of the request; those bytes are dropped so that no
    // second answer is sent.
    if (socket->property("answered").toBool()) return void(socket->readAll());
    // An incomplete first line stays buffered until more data arrives.
    if (!socket->canReadLine()) return;
    socket->setProperty("answered", true);
    const QList<QByteArray> line = socket->readLine().split(' ');
    const QString path = line.size() > 1 ? QString::fromLatin1(line[1]) : QString();
    ++hits_[path];
    const Response r = routes_.value(path, Response(404, "not here"));
    QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\nConnection: close\r\n";
    // A negative declaredLength stands for the body's real size.
    head += "Content-Length: " + QByteArray::number(r.declaredLength < 0 ? r.body.size() : r.declaredLength) +
            "\r\n";
    if (!r.location.isEmpty()) head += "Location: " + r.location + "\r\n";
    socket->write(head + "\r\n" + r.body);
    // Closing after the body cuts the connection short when more was declared.
    socket->disconnectFromHost();
}
