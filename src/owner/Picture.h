#pragma once

#include <QPixmap>

class QLabel;
class QWidget;

namespace arvo::owner {

// The small emblem that the about box and the update window show.
QPixmap OwnerPicture();

// A label of the about box and the update window: Tahoma, 14 points, named for the code. What
// they show comes from the owner file, the scanner and the web service, so never as markup.
QLabel* OwnerLabel(QWidget* parent, const char* name, const char* caption);

} // namespace arvo::owner
