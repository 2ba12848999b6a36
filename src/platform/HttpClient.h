#pragma once

#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace arvo {

// A download under way into a local file. It reports its progress and ends once, with
// finished(), unless it is cancelled first. The local file is replaced only once the whole body
// has arrived; a download that fails or is cancelled leaves whatever was there before, and no
// partial file.
class Download : public QObject {
    Q_OBJECT
public:
    enum class Result { Done, Failed };
    Q_ENUM(Result)

    using QObject::QObject;

    // Ends the download at once and removes what it had written; finished() does not follow.
    // Destroying a download that has not finished cancels it.
    virtual void Cancel() = 0;

signals:
    // Bytes received so far, and the whole body's size, or -1 while it is not known.
    void progress(qint64 received, qint64 total);
    void finished(arvo::Download::Result result);
};

// The program's web requests: a GET whose reply body is read as text, and the download of an
// address into a local file.
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // The reply body as text. Returns only when the request has ended: the caller's thread keeps
    // running its timers, sockets and serial ports meanwhile, while user input waits. Nothing
    // when no answer came within the time limit, the connection failed, or the server answered
    // with an error status.
    virtual std::optional<QString> Get(const QUrl& url) = 0;

    // Starts downloading url into localPath and returns at once; the download runs in the
    // caller's event loop, user input included. The download is a child of parent. It fails
    // when the body grows past the size limit, when it takes longer than the whole-download
    // limit, when no data arrives for the idle limit, or when the server redirects it away
    // from the address's own scheme, host and port.
    virtual Download* StartDownload(const QUrl& url, const QString& localPath, QObject* parent) = 0;
};

} // namespace arvo
