#include "history/CsvExport.h"

#include "history/ChipHistory.h"
#include "history/HistoryReader.h"

#include <QSaveFile>
#include <QSqlQuery>

namespace arvo::history {

namespace csv {

namespace {

constexpr qsizetype kFlushBytes = 1 << 20;

bool NeedsQuotes(const QString& text) {
    for (QChar c : text) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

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

QByteArray Field(const QString& text) {
    const QString safe = LooksLikeFormula(text) ? QLatin1Char('\'') + text : text;
    return (NeedsQuotes(safe) ? Quoted(safe) : safe).toUtf8();
}

QByteArray ChipField(const QString& chip) {
    // ="..." inside the formula needs its own quotes doubled, and the field as a whole is
    // quoted for CSV.
    return Quoted(QStringLiteral("=") + Quoted(chip)).toUtf8();
}

QByteArray HeaderRow() {
    QByteArray row;
    for (const QString& title : ColumnTitles()) {
        if (!row.isEmpty())
            row += ',';
        row += Field(title);
    }
    return row + "\r\n";
}

} // namespace csv

ExportResult ExportCsv(const QString& databasePath, const QString& csvPath, const QString& filter) {
    ExportResult result;
    HistoryReader reader(databasePath);
    if (!reader.Open() && reader.Exists()) {
        result.error = reader.Error();
        return result;
    }

    QSaveFile file(csvPath);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = QStringLiteral("%1 cannot be written: %2").arg(csvPath, file.errorString());
        return result;
    }
    QByteArray buffer = QByteArray("\xEF\xBB\xBF") + csv::HeaderRow();
    bool written = true;
    const auto flush = [&] {
        written = written && file.write(buffer) == buffer.size();
        buffer.clear();
    };
    if (reader.IsOpen()) {
        const bool read = reader.ForEachRow(filter, [&](const QSqlQuery& row) {
            buffer += csv::ChipField(row.value(0).toString());
            for (int c = 1; c < 6; ++c) {
                buffer += ',';
                buffer += csv::Field(row.value(c).toString());
            }
            buffer += "\r\n";
            ++result.rows;
            if (buffer.size() >= csv::kFlushBytes)
                flush();
            return written;
        });
        if (!read) {
            file.cancelWriting();
            result.error = reader.Error();
            return result;
        }
    }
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
