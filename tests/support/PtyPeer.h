#pragma once

#include "emulator/PtyDevice.h"

#include <QObject>
#include <QString>
#include <functional>

namespace arvo::test {

// The far end of a real pseudo-terminal, driven byte by byte by a test: the program opens the
// device end through a link in a device folder exactly as it opens a scanner, and the test
// sees every byte the program writes and answers with whatever bytes it likes.
class PtyPeer : public QObject {
    Q_OBJECT
public:
    PtyPeer(const QString& folder, const QString& linkName);

    bool IsOpen() const { return device_.IsOpen(); }
    QString LinkPath() const { return device_.LinkPath(); }

    void Write(const QByteArray& bytes) { device_.Write(bytes); }
    // Everything the program wrote.
    QByteArray Received() const { return received_; }

    // Called with each complete frame (up to and including its CR) the program writes.
    std::function<void(const QByteArray& frame)> onFrame;

    // Removes the link and closes both ends: the scanner was pulled.
    void Unplug() { device_.Close(); }

private:
    void OnBytes(const QByteArray& bytes);

    emu::PtyDevice device_;
    QByteArray received_;
    QByteArray partial_;
};

} // namespace arvo::test
