#pragma once

#include <stdexcept>
#include <string>

namespace arvo {

// Raised when the serial control refuses an operation: opening a port that is busy or gone,
// writing to a port that is closed or has vanished, asking for the name of a port that is not
// there. Callers that may meet a vanished scanner catch it and carry on.
class SerialFault : public std::runtime_error {
public:
    explicit SerialFault(const std::string& what) : std::runtime_error(what) {}
};

} // namespace arvo
