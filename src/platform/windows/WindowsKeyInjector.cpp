// Key injection on Windows through SendInput. Built only for Windows.
#include "platform/KeyInjector.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace arvo {

namespace {

// The keys with virtual keys of their own, which equal their character codes: sent as those
// keys, never looked up in the layout (VkKeyScanEx gives Escape as Ctrl+[ on a US layout, and
// Ctrl is a modifier the user never asked for).
bool IsOwnKey(unsigned char code) {
    return code == VK_BACK || code == VK_TAB || code == VK_RETURN || code == VK_ESCAPE ||
           code == VK_SPACE;
}

// Virtual keys never pressed for a character code: mouse buttons, modifier keys (no modifier
// is ever pressed), the lock keys and the input-method switches (they would change the
// keyboard's state for the user), and Sleep (it would suspend the computer).
bool IsLeftOut(unsigned char code) {
    switch (code) {
    case 0x00:
    case 0x01: // VK_LBUTTON
    case 0x02: // VK_RBUTTON
    case 0x04: // VK_MBUTTON
    case 0x05: // VK_XBUTTON1
    case 0x06: // VK_XBUTTON2
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case 0x15: // VK_KANA, VK_HANGUL
    case 0x16: // VK_IME_ON
    case 0x17: // VK_JUNJA
    case 0x18: // VK_FINAL
    case 0x19: // VK_HANJA, VK_KANJI
    case 0x1A: // VK_IME_OFF
    case 0x1C: // VK_CONVERT
    case 0x1D: // VK_NONCONVERT
    case 0x1E: // VK_ACCEPT
    case 0x1F: // VK_MODECHANGE
    case VK_LWIN:
    case VK_RWIN:
    case 0x5F: // VK_SLEEP
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LMENU:
    case VK_RMENU:
    case 0xE5: // VK_PROCESSKEY
    case 0xE7: // VK_PACKET
        return true;
    default:
        return false;
    }
}

// The keys whose scan codes carry the extended prefix: without it they would arrive as their
// twins on the keypad.
bool IsExtendedKey(UINT vk) {
    return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_SNAPSHOT || vk == VK_INSERT ||
           vk == VK_DELETE || vk == VK_DIVIDE || vk == VK_APPS || vk == VK_CANCEL;
}

// One key press and its release in one call, so that no other input comes between them.
bool PressAndRelease(WORD vk, WORD scan, DWORD flags) {
    INPUT inputs[2] = {};
    inputs[0].type = INPUT_KEYBOARD;
    inputs[0].ki.wVk = vk;
    inputs[0].ki.wScan = scan;
    inputs[0].ki.dwFlags = flags;
    inputs[1] = inputs[0];
    inputs[1].ki.dwFlags = flags | KEYEVENTF_KEYUP;
    return SendInput(2, inputs, sizeof(INPUT)) == 2;
}

// The layout of the window that receives the keys, which need not be this program's.
HKL TargetLayout() {
    return GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
}

bool PressVirtualKey(UINT vk, HKL layout) {
    const UINT scan = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout);
    return PressAndRelease(static_cast<WORD>(vk), static_cast<WORD>(scan),
                           IsExtendedKey(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
}

// A printable character of the system's code page: the key that gives it without Shift on the
// target's layout; where there is none (a capital letter, "*" on most layouts, a digit on a
// French one), the character itself as a Unicode key event, which needs no modifier either.
bool SendCharacter(unsigned char c) {
    const HKL layout = TargetLayout();
    const SHORT found = VkKeyScanExA(static_cast<CHAR>(c), layout);
    if (found != -1 && HIBYTE(found) == 0)
        return PressVirtualKey(LOBYTE(found), layout);
    const char narrow = static_cast<char>(c);
    wchar_t wide = 0;
    if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &narrow, 1, &wide, 1) != 1)
        return false;
    return PressAndRelease(0, static_cast<WORD>(wide), KEYEVENTF_UNICODE);
}

class WindowsKeyInjector final : public KeyInjector {
public:
    bool Available() const override { return true; }
    QString UnavailableReason() const override { return {}; }

    // Keys go to the foreground window; without one (the desktop is locked, or a window is
    // just losing activation) they would be dropped.
    bool FocusReachable() override { return GetForegroundWindow() != nullptr; }
    QString FocusUnreachableReason() const override {
        return QStringLiteral("No window has the keyboard focus. Click into the program that "
                              "is to receive the numbers, and the waiting numbers are typed "
                              "there.");
    }

    bool TypeCharacter(unsigned char c) override {
        if (IsOwnKey(c))
            return PressVirtualKey(c, TargetLayout());
        if (c < 0x20 || c == 0x7f)
            return false;
        return SendCharacter(c);
    }

    bool PressKey(unsigned char code) override {
        if (IsOwnKey(code))
            return PressVirtualKey(code, TargetLayout());
        // The digits and the capital letters are their characters on any layout.
        if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z'))
            return SendCharacter(code);
        if (IsLeftOut(code))
            return false;
        // Any other code is the virtual key of that number.
        return PressVirtualKey(code, TargetLayout());
    }
};

} // namespace

std::unique_ptr<KeyInjector> MakeKeyInjector() {
    return std::make_unique<WindowsKeyInjector>();
}

} // namespace arvo
