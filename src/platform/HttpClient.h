#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace arvo {

// The program's web requests: a GET whose reply body is read as text, and the download of an
// address into a local file. Both return only when the request has ended; the caller's thread
// keeps running its timers, sockets and serial ports meanwhile, while user input waits, as it
// would behind a blocking transfer.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // The reply body as text. Nothing when no answer came within the time limit, the connection
    // failed, or the server answered with an error status.
    virtual std::optional<QString> Get(const QUrl& url) = 0;

    // Downloads url into localPath. The file is replaced only once the whole body has arrived;
    // on failure whatever was there before is left as it was.
    virtual bool DownloadFile(const QUrl& url, const QString& localPath) = 0;
};

} // namespace arvo
