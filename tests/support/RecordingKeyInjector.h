#pragma once

#include "platform/KeyInjector.h"

#include <QByteArray>

namespace arvo::test {

// Remembers the character codes typed, in order, instead of sending key events. Each code
// stands for one key press and one key release.
class RecordingKeyInjector final : public KeyInjector {
public:
    bool Available() const override { return reason.isEmpty(); }
    QString UnavailableReason() const override { return reason; }
    bool Type(unsigned char code) override {
        if (!Available())
            return false;
        typed.append(static_cast<char>(code));
        return true;
    }

    QByteArray typed;
    // Set to make the injector unavailable, for this reason.
    QString reason;
};

} // namespace arvo::test
