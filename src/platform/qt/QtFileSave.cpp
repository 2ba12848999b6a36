#include "platform/FileSave.h"

#include <QSaveFile>

namespace arvo {

bool SaveFileWhole(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    // Unbuffered, so that a write the disk takes only in part is seen here: a buffered one
    // would fail only as the file is closed, which commit() does not notice, and the shortened
    // file would replace the whole one.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype done = 0; written && done < bytes.size();) {
        // A short write is followed by one that fails and tells why.
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        written = n > 0;
        done += n;
    }
    QString why = file.errorString();
    if (!file.isOpen()) {
        if (error != nullptr)
            *error = why;
        return false;
    }
    if (!written)
        file.cancelWriting();
    // Committed even after a failure: a QSaveFile destroyed uncommitted removes the file it
    // writes, which in direct writing is the user's own file.
    if (file.commit() && written)
        return true;
    if (written)
        why = file.errorString();
    if (error != nullptr)
        *error = why;
    return false;
}

} // namespace arvo
