#pragma once

#include "history/ChipCountries.h"
#include "history/ChipHistory.h"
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

// The records a test scanner holds (as the emulator takes them) and the texts the history keeps
// for them: every form of record, the one the chip list leaves out too.
inline const QStringList kTestRecords{"826000123456789", "E00D0C0B0A", "007*002*001",
                                      "255*1000*001", "raw:0000000000FA"};
inline const QStringList kTestRecordTexts{"826000123456789", "E00D0C0B0A", "007*002*001",
                                          "255*1000*001", "1000000000000000"};

// The chips of the user's own chip history (the test's data folder), newest first.
inline QStringList HistoryChips() {
    QStringList chips;
    for (const QStringList& row :
         HistoryRows(history::ChipHistory(history::ChipCountries()).Path()))
        chips << row.first();
    return chips;
}

} // namespace arvo::test
