#pragma once

#include "platform/KeyInjector.h"

#include <QByteArray>
#include <QTimer>
#include <vector>

struct _XDisplay;
struct _XkbDesc;

namespace arvo {

// Key injection on X11 through the XTEST extension, on a connection of its own.
//
// Each character is typed as its own keysym (KeysymForCharacter), each key code as the keysym of
// the key it stands for (KeysymFor). The key that carries that
// keysym at the unshifted level of the current layout group is pressed and released; when no
// key does (the digits of a French layout sit on the shifted level, a capital letter always
// does), an unused key code is given the keysym and pressed instead. Such borrowed key codes
// keep their keysym until typing has been quiet for kRestoreAfterMs, and then get their empty
// mapping back: a program that receives the key looks up the keymap only when it handles the
// event, so giving the key code back at once would make it read nothing.
class XTestKeyInjector final : public KeyInjector {
public:
    static constexpr int kRestoreAfterMs = 3000;

    // displayName empty: the display named by DISPLAY.
    explicit XTestKeyInjector(const QByteArray& displayName = {});
    ~XTestKeyInjector() override;
    XTestKeyInjector(const XTestKeyInjector&) = delete;
    XTestKeyInjector& operator=(const XTestKeyInjector&) = delete;

    bool Available() const override { return display_ != nullptr; }
    QString UnavailableReason() const override { return reason_; }
    bool FocusReachable() override;
    QString FocusUnreachableReason() const override;
    bool TypeCharacter(unsigned char c) override;
    bool PressKey(unsigned char virtualKey) override;

    // The keysym typed for a character; 0 (NoSymbol) when nothing is typed for it.
    static unsigned long KeysymForCharacter(unsigned char c);
    // The keysym pressed for a key code; 0 (NoSymbol) when nothing is pressed for it.
    static unsigned long KeysymFor(unsigned char code);

    // Gives every borrowed key code its empty mapping back now.
    void RestoreKeyboard();
    // The key codes that carry a borrowed keysym at the moment.
    int BorrowedKeyCount() const { return static_cast<int>(borrowed_.size()); }

private:
    struct Borrowed {
        unsigned char keycode;
        unsigned long keysym;
        quint64 lastUse;
    };
    static bool StillCarries(_XkbDesc* desc, const Borrowed& b);
    bool Send(unsigned long keysym);
    unsigned char KeycodeFor(unsigned long keysym);
    unsigned char Borrow(unsigned long keysym, const std::vector<unsigned char>& spare);
    void DrainEvents();

    _XDisplay* display_ = nullptr;
    QString reason_;
    bool wayland_ = false;
    std::vector<Borrowed> borrowed_;
    quint64 uses_ = 0;
    QTimer restoreTimer_;
};

} // namespace arvo
