#pragma once

#include "platform/KeyInjector.h"

#include <QByteArray>

namespace arvo::test {

// Remembers what is typed, in order, instead of sending key events. Each code stands for one
// key press and one key release.
class RecordingKeyInjector final : public KeyInjector {
public:
    bool Available() const override { return reason.isEmpty(); }
    QString UnavailableReason() const override { return reason; }
    bool FocusReachable() override { return Available() && unreachableReason.isEmpty(); }
    QString FocusUnreachableReason() const override { return unreachableReason; }
    bool TypeCharacter(unsigned char c) override {
        if (!FocusReachable())
            return false;
        typed.append(static_cast<char>(c));
        return true;
    }
    bool PressKey(unsigned char virtualKey) override {
        if (!FocusReachable())
            return false;
        typed.append(static_cast<char>(virtualKey));
        pressedKeys.append(static_cast<char>(virtualKey));
        return true;
    }

    // The character codes and key codes, in the order they were typed.
    QByteArray typed;
    // The key codes alone.
    QByteArray pressedKeys;
    // Set to make the injector unavailable, for this reason.
    QString reason;
    // Set while keys would go nowhere, for this reason.
    QString unreachableReason;
};

} // namespace arvo::test
