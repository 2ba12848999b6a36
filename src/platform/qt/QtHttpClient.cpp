#include "platform/qt/QtHttpClient.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include <functional>

namespace arvo {

namespace {

enum class Limit {
    Whole, // the request must end within the limit
    Idle,  // the request ends when no data has arrived for the limit
};

// Runs the event loop until the reply has ended, handing every piece of the body to sink. User
// input waits meanwhile, as it would behind a blocking transfer; timers and sockets run on.
// True when the whole body arrived with a success status and sink took all of it.
bool Complete(QNetworkReply& reply, std::chrono::milliseconds limit, Limit kind,
              const std::function<bool(const QByteArray&)>& sink) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool refused = false;
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&reply, &QNetworkReply::readyRead, &loop, [&] {
        if (refused)
            return;
        if (!sink(reply.readAll())) {
            refused = true;
            loop.quit();
            return;
        }
        if (kind == Limit::Idle)
            timer.start(limit);
    });
    timer.start(limit);
    if (!reply.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!reply.isFinished()) {
        // Out of time, or the body was refused: give the connection up.
        QObject::disconnect(&reply, nullptr, &loop, nullptr);
        reply.abort();
        return false;
    }
    if (refused || !sink(reply.readAll()))
        return false;
    if (reply.error() != QNetworkReply::NoError)
        return false;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
}

QNetworkRequest Request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    return request;
}

} // namespace

QtHttpClient::QtHttpClient(std::chrono::milliseconds limit) : limit_(limit) {}

QtHttpClient::~QtHttpClient() = default;

QNetworkAccessManager& QtHttpClient::Manager() {
    if (!manager_)
        manager_ = std::make_unique<QNetworkAccessManager>();
    return *manager_;
}

std::optional<QString> QtHttpClient::Get(const QUrl& url) {
    if (!url.isValid())
        return std::nullopt;
    std::unique_ptr<QNetworkReply> reply(Manager().get(Request(url)));
    QByteArray body;
    const bool ok = Complete(*reply, limit_, Limit::Whole, [&body](const QByteArray& piece) {
        if (body.size() + piece.size() > kMaxTextReply)
            return false;
        body += piece;
        return true;
    });
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(body);
}

bool QtHttpClient::DownloadFile(const QUrl& url, const QString& localPath) {
    if (!url.isValid())
        return false;
    QSaveFile file(localPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    std::unique_ptr<QNetworkReply> reply(Manager().get(Request(url)));
    const bool ok = Complete(*reply, limit_, Limit::Idle, [&file](const QByteArray& piece) {
        return file.write(piece) == piece.size();
    });
    if (!ok) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace arvo
