#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QSqlQuery;

namespace arvo::history {

// Reads a chip history for the history window and the export, through a connection of its own
// that stays open while the reader lives. It never creates or changes the database.
class HistoryReader {
public:
    explicit HistoryReader(QString path);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Opens the database. False when there is none yet (Exists() is then false, and the
    // history is simply empty) or when it cannot be read (Error() says why).
    bool Open();
    bool Exists() const;
    bool IsOpen() const { return open_; }
    QString Error() const { return error_; }
    QString Path() const { return path_; }

    // How many rows the history holds; 0 when it cannot be read.
    qint64 CountRows();
    // The ids of the rows whose chip text contains filter (in any case), newest session first
    // and in read-out order within a session.
    bool SelectIds(const QString& filter, std::vector<qint64>* ids);
    // The columns of the given rows (in the order of ColumnTitles), by id.
    bool FetchRows(const std::vector<qint64>& ids, QHash<qint64, QStringList>* rows);
    // Calls onRow for every row that SelectIds would give, in that order, with the query on
    // that row (columns in the order of ColumnTitles); onRow returns false to stop.
    bool ForEachRow(const QString& filter, const std::function<bool(const QSqlQuery&)>& onRow);

private:
    bool Fail(const QString& what, const QString& detail);

    QString path_;
    QString connection_;
    bool open_ = false;
    QString error_;
};

} // namespace arvo::history
