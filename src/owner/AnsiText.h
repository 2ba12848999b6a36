#pragma once

#include <QByteArray>
#include <QString>

namespace arvo::owner {

// The owner file keeps its texts in the Western Windows code page (1252), one byte per
// character, so that files written on either system read the same. Characters the code page
// lacks are written as "?".
QByteArray ToAnsi(const QString& text);
QString FromAnsi(const QByteArray& bytes);

} // namespace arvo::owner
