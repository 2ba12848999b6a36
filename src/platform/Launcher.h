#pragma once

#include <QString>
#include <functional>

class QObject;

namespace arvo {

// Starts the program at path on its own, detached from this process. False when it could not
// be started (missing, not executable, not a program).
bool StartProgram(const QString& path);

// Opens a document with the desktop's default viewer, without waiting for the viewer. done is
// called once it is known whether a viewer took the document (false: none was found, or the
// desktop's opener failed), unless context has gone by then.
void OpenDocument(const QString& path, QObject* context, std::function<void(bool opened)> done);

} // namespace arvo
