#include "mainwindow/ChipListCommands.h"

#include <QSaveFile>

#include <algorithm>

namespace arvo {

QString ChipCopyText(const ProgramState& state, QList<int> selectedRows) {
    std::sort(selectedRows.begin(), selectedRows.end());
    QString text;
    for (int row : selectedRows) {
        if (row >= 0 && static_cast<size_t>(row) < state.ListedChips.size())
            text += state.ListedChips[static_cast<size_t>(row)];
        text += QStringLiteral("\r\n");
    }
    return text;
}

QString ProposedSaveName(const QDateTime& now) {
    return now.toString(QStringLiteral("dd'_'MM'_'yy'_'HH'_'mm")) + QStringLiteral("_Chip_Numbers");
}

QByteArray SavedLogBytes(const QString& scanLog) {
    // The log holds chip numbers, codes, dates and blanks only; a character the code page
    // lacks would be written as "?".
    return (scanLog + QStringLiteral("\r\n")).toLatin1();
}

bool WriteScanLog(const QString& path, const QString& scanLog, QString* error) {
    QSaveFile file(path);
    const QByteArray bytes = SavedLogBytes(scanLog);
    // Unbuffered, so that a write the disk takes only in part is seen here: a buffered one
    // would come to light only when the file is closed, where the save would not notice it.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qsizetype done = 0; written && done < bytes.size();) {
        // A short write is followed by one that fails and tells why.
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        written = n > 0;
        done += n;
    }
    if (written && file.commit())
        return true;
    if (error)
        *error = file.errorString();
    file.cancelWriting();
    return false;
}

} // namespace arvo
