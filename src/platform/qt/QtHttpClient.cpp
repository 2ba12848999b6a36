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

bool SucceededWithStatus(const QNetworkReply& reply) {
    if (reply.error() != QNetworkReply::NoError)
        return false;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
}

// Runs the event loop until the reply has ended or the limit has passed, handing every piece of
// the body to sink. User input waits meanwhile, as it would behind a blocking transfer; timers
// and sockets run on. True when the whole body arrived with a success status and sink took all
// of it.
bool Complete(QNetworkReply& reply, std::chrono::milliseconds limit,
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
        }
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
    return SucceededWithStatus(reply);
}

QNetworkRequest Request(const QUrl& url) {
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    return request;
}

// One download into a QSaveFile, driven by the reply's signals and two timers.
class QtDownload final : public Download {
public:
    QtDownload(QNetworkAccessManager& manager, const QUrl& url, const QString& localPath,
               const QtHttpClient::DownloadLimits& limits, QObject* parent)
        : Download(parent), file_(localPath), maxBytes_(limits.maxBytes) {
        if (!url.isValid() || !file_.open(QIODevice::WriteOnly)) {
            // Reported from the event loop, as every other ending is: the caller has its
            // download in hand before finished() comes.
            QTimer::singleShot(0, this, [this] { Fail(); });
            return;
        }
        QNetworkRequest request = Request(url);
        // Whatever address the reply sends us on to, the installer comes from the service's
        // own scheme, host and port.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::SameOriginRedirectPolicy);
        reply_ = manager.get(request);
        reply_->setParent(this);
        connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
            const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid() && length.toLongLong() > maxBytes_)
                Fail();
        });
        connect(reply_, &QNetworkReply::readyRead, this, [this] {
            idle_.start();
            Take(reply_->readAll());
        });
        connect(reply_, &QNetworkReply::finished, this, [this] { Finish(); });

        idle_.setSingleShot(true);
        idle_.setInterval(limits.idle);
        connect(&idle_, &QTimer::timeout, this, [this] { Fail(); });
        idle_.start();
        whole_.setSingleShot(true);
        connect(&whole_, &QTimer::timeout, this, [this] { Fail(); });
        whole_.start(limits.whole);
    }

    ~QtDownload() override { Cancel(); }

    void Cancel() override { End(); }

private:
    void Take(const QByteArray& piece) {
        if (ended_ || piece.isEmpty())
            return;
        received_ += piece.size();
        if (received_ > maxBytes_ || file_.write(piece) != piece.size()) {
            Fail();
            return;
        }
        // Every piece, as it comes: the reply's own progress signal holds back those that
        // follow each other closely, and a lone first piece would show nothing.
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        emit progress(received_, length.isValid() ? length.toLongLong() : -1);
    }

    void Finish() {
        if (ended_)
            return;
        Take(reply_->readAll());
        if (ended_)
            return;
        if (!SucceededWithStatus(*reply_)) {
            Fail();
            return;
        }
        StopNetwork();
        ended_ = true;
        const Result result = file_.commit() ? Result::Done : Result::Failed;
        emit finished(result);
    }

    void Fail() {
        if (ended_)
            return;
        End();
        emit finished(Result::Failed);
    }

    // Gives the connection up and removes what was written, at once.
    void End() {
        if (ended_)
            return;
        ended_ = true;
        StopNetwork();
        if (file_.isOpen()) {
            file_.cancelWriting();
            file_.commit();
        }
    }

    void StopNetwork() {
        idle_.stop();
        whole_.stop();
        if (reply_ == nullptr)
            return;
        disconnect(reply_, nullptr, this, nullptr);
        if (!reply_->isFinished())
            reply_->abort();
        // Possibly inside one of the reply's own signals.
        reply_->deleteLater();
        reply_ = nullptr;
    }

    QSaveFile file_;
    QNetworkReply* reply_ = nullptr;
    QTimer idle_;
    QTimer whole_;
    qint64 maxBytes_;
    qint64 received_ = 0;
    bool ended_ = false;
};

} // namespace

QtHttpClient::QtHttpClient(std::chrono::milliseconds limit)
    : QtHttpClient(limit, DownloadLimits{limit}) {}

QtHttpClient::QtHttpClient(std::chrono::milliseconds limit, DownloadLimits downloadLimits)
    : limit_(limit), downloadLimits_(downloadLimits) {}

QtHttpClient::~QtHttpClient() {
    CancelDownloads();
}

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
    const bool ok = Complete(*reply, limit_, [&body](const QByteArray& piece) {
        if (body.size() + piece.size() > kMaxTextReply)
            return false;
        body += piece;
        return true;
    });
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(body);
}

Download* QtHttpClient::StartDownload(const QUrl& url, const QString& localPath, QObject* parent) {
    downloads_.removeIf([](const QPointer<Download>& d) { return d.isNull(); });
    auto* download = new QtDownload(Manager(), url, localPath, downloadLimits_, parent);
    downloads_.append(download);
    return download;
}

void QtHttpClient::CancelDownloads() {
    for (const QPointer<Download>& download : std::as_const(downloads_)) {
        if (download)
            download->Cancel();
    }
    downloads_.clear();
}

} // namespace arvo
