#pragma once

#include <optional>

namespace arvo::history {

// "arvo-scanner --export-history FILE.csv" (or --export-history=FILE.csv): writes the whole
// chip history to FILE.csv and ends, without a window or a display. Returns the exit status
// when the command line asks for the export (0 on success; on failure 1, or 2 for a command
// line without a file name, with a message on stderr); nothing when it does not, and the
// program starts as usual. Call it before any application object exists.
std::optional<int> RunExportHistoryCommand(int argc, char** argv);

// The export itself, for a running application: 0 on success, 1 with a message on stderr.
int ExportHistoryTo(const char* csvPath);

} // namespace arvo::history
