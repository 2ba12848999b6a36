#pragma once

#include "platform/HttpClient.h"

#include <chrono>
#include <memory>

class QNetworkAccessManager;

namespace arvo {

// Web requests over Qt Network. A GET must end within the time limit; a download may take as
// long as it needs, but ends when no data arrives for that long.
class QtHttpClient final : public HttpClient {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit{10'000};
    // The most a GET reply may hold; the service answers with a few characters.
    static constexpr qint64 kMaxTextReply = 64 * 1024;

    explicit QtHttpClient(std::chrono::milliseconds limit = kDefaultLimit);
    ~QtHttpClient() override;

    std::optional<QString> Get(const QUrl& url) override;
    bool DownloadFile(const QUrl& url, const QString& localPath) override;

private:
    QNetworkAccessManager& Manager();

    std::chrono::milliseconds limit_;
    std::unique_ptr<QNetworkAccessManager> manager_;
};

} // namespace arvo
