#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <functional>
#include <memory>

namespace arvo::test {

// The far end of a real pseudo-terminal, driven byte by byte by a test: the program opens the
// device end through a link in a device folder exactly as it opens a scanner, and the test
// sees every byte the program writes and answers with whatever bytes it likes.
class PtyPeer : public QObject {
    Q_OBJECT
public:
    PtyPeer(const QString& folder, const QString& linkName);
    ~PtyPeer() override;

    bool IsOpen() const { return master_ >= 0; }
    QString LinkPath() const { return linkPath_; }

    void Write(const QByteArray& bytes);
    // Everything the program wrote since the last clear.
    QByteArray Received() const { return received_; }
    void ClearReceived() { received_.clear(); }

    // Called with each complete frame (up to and including its CR) the program writes.
    std::function<void(const QByteArray& frame)> onFrame;

    // Closes both ends and removes the link: the scanner was pulled.
    void Unplug();

private:
    void OnReadable();
    void Flush();

    int master_ = -1;
    int slave_ = -1;
    QString linkPath_;
    QByteArray received_;
    QByteArray partial_;
    QByteArray outgoing_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
};

} // namespace arvo::test
