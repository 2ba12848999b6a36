/*
 * Relays a pseudo-terminal to a test: every byte the program writes is kept whole and also cut
 * into CR-terminated frames for onFrame.
 */
#include "PtyPeer.h"

namespace arvo::test {

PtyPeer::PtyPeer(const QString& folder, const QString& linkName) : device_(folder, linkName) {
    connect(&device_, &emu::PtyDevice::bytesReceived, this, &PtyPeer::OnBytes);
    QString error;
    if (!device_.Open(&error))
        qWarning("PtyPeer: %s", qPrintable(error));
}

void PtyPeer::OnBytes(const QByteArray& bytes) {
    received_.append(bytes);
    partial_.append(bytes);
    // Bytes after the last CR wait in partial_ until a later chunk completes their frame.
    for (qsizetype cr = partial_.indexOf('\r'); cr >= 0; cr = partial_.indexOf('\r')) {
        const QByteArray frame = partial_.left(cr + 1);
        partial_.remove(0, cr + 1);
        if (onFrame)
            onFrame(frame);
    }
}

} // namespace arvo::test
