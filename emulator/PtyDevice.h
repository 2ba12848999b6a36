#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <deque>

class QSocketNotifier;

namespace arvo::emu {

// A serial device made of a pseudo-terminal. The host opens the slave end, found through a link
// in a device folder as udev's /dev/serial/by-id offers a USB device, with its ordinary serial
// code; this object works the master end. It moves bytes and knows nothing of what they mean.
// It runs on the event loop of the thread that owns it.
class PtyDevice : public QObject {
    Q_OBJECT
public:
    PtyDevice(QString deviceFolder, QString linkName, QObject* parent = nullptr);
    ~PtyDevice() override;

    // Opens a fresh pty and puts the link in the device folder (created if missing). Opening
    // again after a close gives a new pty, like a device that comes back. True if already open.
    bool Open(QString* error = nullptr);
    // Removes the link and closes both ends held here, as when the device is pulled: a host that
    // still has the slave open sees a hang-up (poll reports POLLHUP, read gives end of file,
    // write fails with EIO) and the /dev/pts node disappears. Bytes still queued are dropped.
    // Safe to call from a slot connected to bytesReceived.
    void Close();
    bool IsOpen() const { return masterFd_ >= 0; }

    QString LinkPath() const;
    QString SlavePath() const { return slavePath_; }

    // Queues bytes for the host, after any still waiting. The pty holds only a few kilobytes;
    // the rest goes out as the host reads. False, and nothing is queued, when closed.
    bool Write(const QByteArray& bytes);
    // Bytes queued that the pty has not taken yet.
    qsizetype PendingBytes() const;

signals:
    // What the host wrote, as much as could be read at once.
    void bytesReceived(QByteArray bytes);
    // Reading or writing failed for good: reading has stopped, or the queued bytes were dropped.
    void errorOccurred(QString message);

private:
    void OnReadable();
    void Flush();

    QString deviceFolder_;
    QString linkName_;
    int masterFd_ = -1;
    int slaveFd_ = -1;
    QString slavePath_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    std::deque<QByteArray> output_;
    qsizetype outputOffset_ = 0; // into output_.front()
};

} // namespace arvo::emu
