#pragma once

#include <QString>

namespace arvo {

// The user's own folders for the program's files, named after the program: on Linux
// $XDG_DATA_HOME/Arvo Scanner (~/.local/share when XDG_DATA_HOME is unset) and
// $XDG_CACHE_HOME/Arvo Scanner (~/.cache). Neither is created here.
QString UserDataFolder();
QString UserCacheFolder();

// Whether the program may keep its files in folder: the folder exists, this user may write
// there, and it is not one of the system's own software folders (/usr), which belong to the
// package manager even where the superuser could write to them.
bool IsUserWritableFolder(const QString& folder);

// Whether path lies inside the system's own software folders.
bool IsSystemSoftwarePath(const QString& path);

} // namespace arvo
