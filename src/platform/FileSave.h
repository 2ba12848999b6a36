#pragma once

#include <QByteArray>
#include <QString>

namespace arvo {

// Writes bytes to the file at path. Where the folder allows it, the file is replaced whole or
// not at all: a file that was there stays as it was when the new one cannot be written
// completely. Where the folder may not be written but an existing file may (an administrator's
// setup), that file is written over in place; a failure part-way then leaves it shortened, but
// never removes it. On failure returns false and puts the reason into error.
bool SaveFileWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);

} // namespace arvo
