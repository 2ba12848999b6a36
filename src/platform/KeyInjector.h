#pragma once

#include <QString>
#include <memory>

namespace arvo {

// Types keys into whichever window has the keyboard focus, as if they were pressed on the
// keyboard. The digits, the capital letters, space, Enter (13), Tab (9) and Escape (27) arrive
// as those characters whatever keyboard layout is active; any other code stands for the key
// with that Windows virtual-key number (F1 for 112, the keypad's 1 for 97, ...), where the
// desktop has such a key.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    // Whether keys can be typed on this desktop at all.
    virtual bool Available() const = 0;
    // Why not, in words for the user; empty while available.
    virtual QString UnavailableReason() const = 0;

    // Types the character with this one-byte code: one key press and one key release, no
    // modifier key, no pause. A code without a key, or an injector that is not available,
    // types nothing. True when the key went out.
    virtual bool Type(unsigned char code) = 0;
};

// The injector of the desktop the program runs on, from the backend this build was made with.
std::unique_ptr<KeyInjector> MakeKeyInjector();

} // namespace arvo
