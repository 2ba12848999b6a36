#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace arvo::test {

// A small HTTP/1.1 server on 127.0.0.1 for the tests of the web requests: it answers each path
// with the reply chosen for it (404 for any other path), and can also leave a request
// unanswered or hang up on it. It runs on the test's own thread, so it answers while the
// program waits in the event loop.
class HttpTestServer final : public QObject {
    Q_OBJECT
public:
    struct Reply {
        enum class Mode {
            Answer,  // status and body, then the connection closes
            Stall,   // the request is read and never answered
            Hangup,  // the connection is closed without an answer
            Trickle, // the headers promise the body, which never comes after its first bytes
            Drip,    // the body comes one byte every 50 ms
            Unsized  // the body without a Content-Length: it ends when the connection closes
        };
        int status = 200;
        QByteArray body;
        Mode mode = Mode::Answer;
    };

    HttpTestServer();
    ~HttpTestServer() override;

    // Answers GET path ("/beta/softwareversion.php") with reply from now on.
    void Route(const QString& path, Reply reply) { routes_.insert(path, std::move(reply)); }
    void Route(const QString& path, const QByteArray& body) { Route(path, Reply{200, body, {}}); }
    // Answers GET path with a redirect (302 Found) to location.
    void Redirect(const QString& path, const QByteArray& location) {
        Route(path, Reply{302, "moved", {}});
        locations_.insert(path, location);
    }

    // "http://127.0.0.1:<port>/"
    QUrl BaseUrl() const;
    quint16 Port() const { return server_.serverPort(); }
    // The base address of the web service on this server: BaseUrl + "beta/".
    QString ServiceBaseUrl() const;

    // The paths requested so far, in order.
    const QStringList& Requests() const { return requests_; }
    int Hits(const QString& path) const { return int(requests_.count(path)); }

    // Runs as each request arrives, before it is answered.
    std::function<void(const QString& path)> onRequest;

    // An address on 127.0.0.1 where nothing listens: a connection there is refused.
    static QString UnreachableServiceBaseUrl();

private:
    void Serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Reply> routes_;
    QHash<QString, QByteArray> locations_;
    QStringList requests_;
    QHash<QTcpSocket*, QByteArray> pending_;
    QList<QPointer<QTcpSocket>> held_;
};

} // namespace arvo::test
