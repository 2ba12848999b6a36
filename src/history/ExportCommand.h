#pragma once

namespace arvo::history {

// "arvo-scanner --export-history FILE.csv": writes the whole chip history to csvPath, without a
// window or a display; call it with an application object. 0 on success, 1 with a message on
// stderr.
int ExportHistoryTo(const char* csvPath);

} // namespace arvo::history
