#pragma once

#include <QString>

namespace arvo {

enum class RegistryRoot { LocalMachine, CurrentUser };

// Reads one text value of the system registry. False, with value emptied, when the key cannot
// be opened or the value cannot be read; where there is no registry, always false.
bool GetKeyValue(RegistryRoot root, const QString& keyPath, const QString& valueName,
                 QString& value);

} // namespace arvo
