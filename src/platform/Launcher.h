#pragma once

#include <QString>

namespace arvo {

// Starts the program at path on its own, detached from this process. False when it could not
// be started (missing, not executable, not a program).
bool StartProgram(const QString& path);

// Opens a document with the desktop's default viewer. False when no viewer took it.
bool OpenDocument(const QString& path);

} // namespace arvo
