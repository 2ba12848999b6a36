#pragma once

#include "history/ChipHistory.h"
#include "history/HistoryReader.h"

#include <QByteArray>
#include <QString>
#include <atomic>

namespace arvo::history {

// The chip history as CSV (RFC 4180: comma-separated, fields with a comma, a quote or a line
// break quoted, quotes doubled, CRLF line ends), in UTF-8 with a byte-order mark and a header
// row.
//
// Chip texts are written as a text formula, ="924000123456789", so that spreadsheets keep them
// as text: every digit of a 15-digit number (not 9.24E+14), the zeros of 007*002*001, and a
// hexadecimal code such as 0000001E05 (not 1E+05). Other fields that a spreadsheet would take
// for a formula (beginning with =, +, -, @) get a leading apostrophe.
namespace csv {
// One field, quoted where needed.
QByteArray Field(const QString& text);
// A chip text as a quoted text formula.
QByteArray ChipField(const QString& chip);
// The header row with its line end.
QByteArray HeaderRow(const QStringList& titles = ColumnTitles());
} // namespace csv

struct ExportResult {
    bool ok = false;
    bool cancelled = false;
    qint64 rows = 0;
    QString error; // what went wrong, for the user
};

// Shared between an export running on a thread of its own and the window that follows it.
struct ExportProgress {
    std::atomic<qint64> rows{0};
    std::atomic<bool> cancel{false};
};

// True when writing csvPath would write over the history at databasePath or one of its
// companion files (its write-ahead log, its shared memory, its journal), by whatever path or
// link, hard or symbolic, leads there.
bool IsHistoryFile(const QString& csvPath, const QString& databasePath);

// Writes the rows of the history at databasePath whose chip contains filter (all rows when it
// is empty), in the order the history window shows them, to csvPath. The file is written
// whole or not at all: an existing file is replaced only once the new one is complete, and a
// cancelled export leaves no file and an earlier one as it was. A history that does not exist
// yet gives a file with the header alone; none is made. The history itself is never a target.
// progress, when given, counts the rows written and is asked between rows whether to stop.
// With a server set, the rows are those of the shared history, with the desk of each.
ExportResult ExportCsv(const HistorySource& source, const QString& csvPath,
                       const QString& filter = {}, ExportProgress* progress = nullptr);

} // namespace arvo::history
