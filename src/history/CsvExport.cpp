/*
 * Writes a history source as CSV. The csv helpers turn each field into bytes: a chip becomes a
 * quoted text formula, and any other field gets an apostrophe if it starts like a formula and
 * quotes if it holds a comma, quote or line break. IsHistoryFile refuses a target that reaches the
 * database or one of its companion files, either by file identity or by resolved path. ExportCsv
 * streams rows from HistoryReader into a buffer that goes to a QSaveFile at every MiB, checks the
 * cancel flag after each row, and commits only when everything is written.
 */
#include "history/CsvExport.h"

#include "history/ChipHistory.h"
#include "history/HistoryReader.h"
#include "platform/FileIdentity.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlQuery>

namespace arvo::history {

namespace csv {

namespace {

// The buffer is written out at 1 MiB (1 << 20 bytes), so memory stays bounded however many rows
// there are.
constexpr qsizetype kFlushBytes = 1 << 20;

bool NeedsQuotes(const QString& text) {
    for (QChar c : text) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

// Quotes are doubled, then the whole text is wrapped: a"b becomes "a""b".
QString Quoted(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

bool LooksLikeFormula(const QString& text) {
    return !text.isEmpty() && (text[0] == u'=' || text[0] == u'+' || text[0] == u'-' ||
                               text[0] == u'@' || text[0] == u'\t' || text[0] == u'\r');
}

} // namespace

// The apostrophe is added before the quoting check: "=1,2" becomes '=1,2 and then, for its comma,
// "'=1,2".
QByteArray Field(const QString& text) {
    const QString safe = LooksLikeFormula(text) ? QLatin1Char('\'') + text : text;
    return (NeedsQuotes(safe) ? Quoted(safe) : safe).toUtf8();
}

// For example, 007*002*001 becomes "=""007*002*001""" in the file.
QByteArray ChipField(const QString& chip) {
    // ="..." inside the formula needs its own quotes doubled, and the field as a whole is
    // quoted for CSV.
    return Quoted(QStringLiteral("=") + Quoted(chip)).toUtf8();
}

QByteArray HeaderRow(const QStringList& titles) {
    QByteArray row;
    for (const QString& title : titles) {
        if (!row.isEmpty())
            row += ',';
        row += Field(title);
    }
    return row + "\r\n";
}

} // namespace csv

namespace {

// The empty suffix stands for the database file itself.
const char* const kHistoryFileSuffixes[] = {"", "-wal", "-shm", "-journal"};

// Where writing path ends up: symbolic links followed, also one that leads nowhere yet, and the
// folder in its canonical form. Empty when the folder is not there.
QString WrittenPath(QString path) {
    // Links are followed for at most 40 hops, so a cycle of links ends.
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(path);
        if (!info.isSymLink())
            break;
        path = info.symLinkTarget();
    }
    const QFileInfo info(path);
    // Only the folder is made canonical, since the file itself may not exist yet; a missing folder
    // gives an empty path, which never matches.
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(info.fileName());
}

} // namespace

// Two tests for each of the four files. A matching file identity catches hard links and other
// paths to a file that exists, and a matching resolved path catches a target that does not exist
// yet, such as a link leading to a log that is still to be made.
bool IsHistoryFile(const QString& csvPath, const QString& databasePath) {
    const std::optional<FileIdentity> target = IdentityOf(csvPath);
    const QString written = WrittenPath(csvPath);
    const QString history = WrittenPath(databasePath);
    for (const char* suffix : kHistoryFileSuffixes) {
        const QString companion = databasePath + QLatin1String(suffix);
        if (target && IdentityOf(companion) == target)
            return true;
        if (!written.isEmpty() && written == history + QLatin1String(suffix))
            return true;
    }
    return false;
}

ExportResult ExportCsv(const HistorySource& source, const QString& csvPath, const QString& filter,
                       ExportProgress* progress) {
    const QString& databasePath = source.path;
    ExportResult result;
    // Written over, the history would be gone and its next keep would set every row aside.
    if (IsHistoryFile(csvPath, databasePath)) {
        result.error = QStringLiteral("%1 is the chip history's own file; choose another file "
                                      "name for the export")
                           .arg(QDir::toNativeSeparators(csvPath));
        return result;
    }
    HistoryReader reader(source);
    // A history that does not exist yet is not an error: the reader stays closed, the row loop is
    // skipped, and the file gets the header alone.
    if (!reader.Open() && reader.Exists()) {
        result.error = reader.Error();
        return result;
    }

    // QSaveFile writes to a temporary file and replaces csvPath only on commit(); cancelWriting()
    // discards it and leaves any earlier file untouched.
    QSaveFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("%1 cannot be written: %2").arg(csvPath, file.errorString());
        return result;
    }
    // The byte-order mark comes first, then a header with the titles of this source's columns.
    QByteArray buffer = QByteArray("\xEF\xBB\xBF") + csv::HeaderRow(ColumnTitles(source));
    bool written = true;
    // Once a write comes up short, written stays false: later flushes skip writing but still empty
    // the buffer.
    const auto flush = [&] {
        written = written && file.write(buffer) == buffer.size();
        buffer.clear();
    };
    const int columns = reader.ColumnCount();
    if (reader.IsOpen()) {
        // Column 0 is the chip and gets the formula form; the callback returns written, so a
        // failed write stops the reading.
        const bool read = reader.ForEachRow(filter, [&](const QSqlQuery& row) {
            buffer += csv::ChipField(row.value(0).toString());
            for (int c = 1; c < columns; ++c) {
                buffer += ',';
                buffer += csv::Field(row.value(c).toString());
            }
            buffer += "\r\n";
            ++result.rows;
            if (buffer.size() >= csv::kFlushBytes)
                flush();
            if (progress != nullptr) {
                progress->rows.store(result.rows, std::memory_order_relaxed);
                if (progress->cancel.load(std::memory_order_relaxed)) {
                    result.cancelled = true;
                    return false;
                }
            }
            return written;
        });
        if (result.cancelled) {
            file.cancelWriting();
            return result;
        }
        if (!read) {
            file.cancelWriting();
            result.error = reader.Error();
            return result;
        }
    }
    // A cancel that arrives after the last row, or when there was no history to read, still
    // discards the file.
    if (progress != nullptr && progress->cancel.load()) {
        file.cancelWriting();
        result.cancelled = true;
        return result;
    }
    // The last, partly filled buffer goes out before the commit.
    flush();
    if (!written || !file.commit()) {
        file.cancelWriting();
        result.error = QStringLiteral("%1 cannot be written: %2").arg(csvPath, file.errorString());
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace arvo::history
