#include "platform/Registry.h"

namespace arvo {

// Linux has no registry: every key is missing.
bool GetKeyValue(RegistryRoot, const QString&, const QString&, QString& value) {
    value.clear();
    return false;
}

} // namespace arvo
