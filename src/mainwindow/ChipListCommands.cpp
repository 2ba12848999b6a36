#include "mainwindow/ChipListCommands.h"

#include "platform/FileSave.h"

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
    return SaveFileWhole(path, SavedLogBytes(scanLog), error);
}

} // namespace arvo
