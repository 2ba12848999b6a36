#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;

namespace arvo {

// The program's picture: a handheld reader seen from the front, its round reading head on its
// handle. The notification icon shows it green while a scanner is connected and grey when none
// is; the desktop's icons for the program are the green one.
inline const QColor kScannerConnectedColour(0x2e, 0x9d, 0x4a);
inline const QColor kScannerOfflineColour(0x8f, 0x96, 0x9e);

// Paints the picture on a 16 x 16 grid; the painter's transformation sets its size.
void PaintScanner(QPainter& painter, const QColor& colour);

// The picture at size x size pixels, on a transparent background.
QPixmap ScannerPicture(const QColor& colour, int size);

// The same picture as an SVG document on the same grid, for the icon theme's scalable icon.
QString ScannerSvg(const QColor& colour);

} // namespace arvo
