#pragma once

#include <QPixmap>

namespace arvo::owner {

// The small emblem that the about box and the update window show.
QPixmap OwnerPicture();

} // namespace arvo::owner
