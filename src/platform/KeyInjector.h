#pragma once

#include <QString>
#include <memory>

namespace arvo {

// Types into whichever window has the keyboard focus, as if keys were pressed on the keyboard.
// Every key goes out as one press and one release, with no modifier key and no pause.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    // Whether keys can be typed on this desktop at all.
    virtual bool Available() const = 0;
    // Why not, in words for the user; empty while available.
    virtual QString UnavailableReason() const = 0;

    // Whether keys typed now would reach a window. False when the desktop shows that they
    // would go nowhere: no window has the focus, or the one that has it does not take keys
    // from this injector (a native Wayland window, for the X11 injector).
    virtual bool FocusReachable() = 0;
    // In words for the user: which windows can receive typing, and what to do about it.
    virtual QString FocusUnreachableReason() const = 0;

    // Types the character with this code of the system's 8-bit code page as that character,
    // whatever keyboard layout is active: "*" comes out as "*". Backspace (8), Tab (9), Enter
    // (13) and Escape (27) are typed as those keys; the other control characters type
    // nothing. True when the key went out.
    virtual bool TypeCharacter(unsigned char c) = 0;

    // Presses the key a code stands for, as the end character after a chip number is meant:
    // the digits, the capital letters, space, Enter (13), Tab (9) and Escape (27) arrive as
    // those characters whatever keyboard layout is active; any other code is the key with that
    // Windows virtual-key number (F1 for 112, the keypad's 1 for 97, ...), where the desktop
    // has such a key. Modifier and lock keys, Sleep and unassigned codes press nothing. True
    // when the key went out.
    virtual bool PressKey(unsigned char virtualKey) = 0;
};

// The injector of the desktop the program runs on, from the backend this build was made with.
std::unique_ptr<KeyInjector> MakeKeyInjector();

} // namespace arvo
