#pragma once

#include "state/ProgramState.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

namespace arvo {

// What Copy puts on the clipboard: the record text of each selected row, in list order, each
// followed by CR LF (the last one too). The blanks that pad a row in the list are not copied.
QString ChipCopyText(const ProgramState& state, QList<int> selectedRows);

// The file name that Save proposes, such as 07_12_26_14_05_Chip_Numbers (day, month, year,
// hour, minute), with underscores whatever the regional settings.
QString ProposedSaveName(const QDateTime& now);

// The saved log: ScanLog and one CR LF, one byte per character in the 8-bit code page.
QByteArray SavedLogBytes(const QString& scanLog);

// Writes the saved log to path whole or not at all: a file that was there stays as it was when
// the new one cannot be written completely. Only where the folder may not be written but an
// existing file may, that file is written over in place. On failure, error says why.
bool WriteScanLog(const QString& path, const QString& scanLog, QString* error);

} // namespace arvo
