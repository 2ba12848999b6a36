#pragma once

#include "history/HistoryReader.h"

#include <QList>
#include <QSqlQuery>
#include <QStringList>

namespace arvo::test {

// The rows of the chip history at path as its window shows them (newest first, the six columns
// of the export), those whose chip text holds filter.
inline QList<QStringList> HistoryRows(const QString& path, const QString& filter = {}) {
    QList<QStringList> rows;
    history::HistoryReader reader(path);
    if (!reader.Open())
        return rows;
    reader.ForEachRow(filter, [&rows](const QSqlQuery& q) {
        QStringList row;
        for (int c = 0; c < 6; ++c)
            row << q.value(c).toString();
        rows << row;
        return true;
    });
    return rows;
}

} // namespace arvo::test
