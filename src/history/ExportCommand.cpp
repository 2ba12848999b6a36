#include "history/ExportCommand.h"

#include "history/ChipHistory.h"
#include "history/CsvExport.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>

namespace arvo::history {

namespace {

const char kOption[] = "--export-history";

void Complain(const QString& text) {
    std::fprintf(stderr, "arvo-scanner: %s\n", text.toLocal8Bit().constData());
}

} // namespace

int ExportHistoryTo(const char* csvPath) {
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

std::optional<int> RunExportHistoryCommand(int argc, char** argv) {
    const size_t optionLength = std::strlen(kOption);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, kOption, optionLength) != 0)
            continue;
        const char* file = nullptr;
        if (arg[optionLength] == '=')
            file = arg + optionLength + 1;
        else if (arg[optionLength] == '\0' && i + 1 < argc)
            file = argv[i + 1];
        else if (arg[optionLength] != '\0')
            continue; // another option that merely begins the same way
        if (file == nullptr || *file == '\0') {
            Complain(QStringLiteral("%1 needs the name of the CSV file to write, for example "
                                    "%1 chips.csv")
                         .arg(QLatin1String(kOption)));
            return 2;
        }
        // Qt's SQL driver is a plugin; loading it needs an application object, but no window.
        QCoreApplication app(argc, argv);
        return ExportHistoryTo(file);
    }
    return std::nullopt;
}

} // namespace arvo::history
