/*
 * Runs the command-line export: it takes the chip history's database path from ChipHistory, hands
 * it and the target to ExportCsv, and reports any failure on stderr.
 */
#include "history/ExportCommand.h"

#include "history/ChipHistory.h"
#include "history/CsvExport.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace arvo::history {

namespace {

void Complain(const QString& text) {
    std::fprintf(stderr, "arvo-scanner: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int ExportHistoryTo(const char* csvPath) {
    // Turns the command-line bytes into a QString with the local file-name encoding.
    const QString target = QFile::decodeName(csvPath);
    const QString database = ChipHistory(ChipCountries()).Path();
    const ExportResult result = ExportCsv(database, target);
    if (!result.ok) {
        Complain(
            QStringLiteral("cannot export the chip history to %1: %2").arg(target, result.error));
        return 1;
    }
    return 0;
}

} // namespace arvo::history
