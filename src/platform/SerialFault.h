#pragma once

#include "platform/PortDirectory.h"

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

// Opening a port failed because this user may not open its device, or another program holds
// it; refusal says which and why.
class SerialRefused : public SerialFault {
public:
    SerialRefused(const std::string& what, PortDirectory::Refusal refusal)
        : SerialFault(what), refusal_(std::move(refusal)) {}
    const PortDirectory::Refusal& Refusal() const { return refusal_; }

private:
    PortDirectory::Refusal refusal_;
};

} // namespace arvo
