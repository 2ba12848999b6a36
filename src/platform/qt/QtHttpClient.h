#pragma once

#include "platform/HttpClient.h"

#include <QList>
#include <QPointer>
#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace arvo {

// Web requests over Qt Network. A GET must end within its time limit. A download may run for
// the whole-download limit, ends when no data arrives for the idle limit, and may not grow
// past the size limit.
class QtHttpClient final : public HttpClient {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{10'000};
    // The most a GET reply may hold; the service answers with a few characters.
    static constexpr qint64 kMaxTextReply = 64 * 1024;

    struct DownloadLimits {
        std::chrono::milliseconds idle = kDefaultLimit;
        std::chrono::milliseconds whole = std::chrono::minutes(10);
        // An installer is a few megabytes; this leaves room for many times that.
        qint64 maxBytes = qint64(256) * 1024 * 1024;
    };

    // limit is the GET's time limit and the download's idle limit.
    explicit QtHttpClient(std::chrono::milliseconds limit = kDefaultLimit);
    QtHttpClient(std::chrono::milliseconds limit, DownloadLimits downloadLimits);
    ~QtHttpClient() override;

    std::optional<QString> Get(const QUrl& url) override;
    Download* StartDownload(const QUrl& url, const QString& localPath, QObject* parent) override;

    // Cancels every download under way, so that none leaves a partial file behind when the
    // program ends.
    void CancelDownloads();

private:
    QNetworkAccessManager& Manager();

    std::chrono::milliseconds limit_;
    DownloadLimits downloadLimits_;
    std::unique_ptr<QNetworkAccessManager> manager_;
    QList<QPointer<Download>> downloads_;
};

} // namespace arvo
