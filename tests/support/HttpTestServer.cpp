#include "HttpTestServer.h"

#include <QHostAddress>

namespace arvo::test {

namespace {

QByteArray StatusLine(int status) {
    // Only 200 and 404 get their usual reason phrase; any other status gets "Status".
    const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
}

QByteArray Head(const HttpTestServer::Reply& reply, const QByteArray& location) {
    QByteArray head = StatusLine(reply.status) + "Content-Type: text/plain\r\n";
    // A Location header is written only when a redirect target is registered for the path.
    if (!location.isEmpty())
        head += "Location: " + location + "\r\n";
    return head;
}

} // namespace

HttpTestServer::HttpTestServer() {
    // Port 0 lets the system pick a free port; BaseUrl reads it back.
    if (!server_.listen(QHostAddress::LocalHost, 0))
        qFatal("the test's HTTP server cannot listen on 127.0.0.1");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            // Each socket gets its own buffer, since a request's header can arrive over several
            // readyRead signals.
            pending_.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Serve(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                pending_.remove(socket);
                // deleteLater, because the socket is the sender of the signal being handled.
                socket->deleteLater();
            });
        }
    });
}

HttpTestServer::~HttpTestServer() {
    for (const QPointer<QTcpSocket>& socket : held_) {
        // QPointer turns null for sockets already deleted after disconnecting, so only live ones
        // are aborted.
        if (socket)
            socket->abort();
    }
}

QUrl HttpTestServer::BaseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort()));
}

QString HttpTestServer::ServiceBaseUrl() const {
    return BaseUrl().toString() + QStringLiteral("beta/");
}

QString HttpTestServer::UnreachableServiceBaseUrl() {
    // A port that was free a moment ago, and on which nobody listens now.
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        qFatal("cannot find a free port on 127.0.0.1");
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/beta/").arg(port);
}

void HttpTestServer::Serve(QTcpSocket* socket) {
    QByteArray& request = pending_[socket];
    request += socket->readAll();
    const qsizetype end = request.indexOf("\r\n\r\n");
    // Header not complete yet; the bytes wait in the buffer for the next readyRead.
    if (end < 0)
        return;
    const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
    // Anything after the header is dropped with the buffer, so a request body is never read.
    request.clear();
    requests_.append(path);
    if (onRequest)
        onRequest(path);

    // An unrouted path gets a plain 404 that closes the connection.
    const Reply reply = routes_.value(path, Reply{404, "not found", Reply::Mode::Answer});
    const QByteArray location = locations_.value(path);
    switch (reply.mode) {
    case Reply::Mode::Stall:
        held_.append(socket);
        return;
    case Reply::Mode::Hangup:
        socket->abort();
        return;
    case Reply::Mode::Trickle:
        // Content-Length claims 1000 bytes more than are sent: a 10-byte body declares 1010, and
        // the client waits for the rest.
        socket->write(Head(reply, location) + "Content-Length: " +
                      QByteArray::number(reply.body.size() + 1000) + "\r\n\r\n" + reply.body);
        held_.append(socket);
        return;
    case Reply::Mode::Drip: {
        socket->write(Head(reply, location) +
                      "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n");
        held_.append(socket);
        // The timer is a child of the socket and goes with it; every 50 ms it writes the next
        // single byte until the body runs out.
        auto* drip = new QTimer(socket);
        QObject::connect(drip, &QTimer::timeout, socket,
                         [socket, body = reply.body, sent = qsizetype(0)]() mutable {
                             if (sent < body.size())
                                 socket->write(body.mid(sent++, 1));
                         });
        drip->start(50);
        return;
    }
    case Reply::Mode::Unsized:
        // Without Content-Length, closing the connection is what marks the end of the body.
        socket->write(Head(reply, location) + "Connection: close\r\n\r\n" + reply.body);
        socket->disconnectFromHost();
        return;
    case Reply::Mode::Answer:
        break;
    }
    socket->write(Head(reply, location) +
                  "Content-Length: " + QByteArray::number(reply.body.size()) +
                  "\r\nConnection: close\r\n\r\n" + reply.body);
    socket->disconnectFromHost();
}

} // namespace arvo::test
