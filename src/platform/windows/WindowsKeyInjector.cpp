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

// The digits, the capital letters, space, Enter, Tab and Escape: typed as those characters on
// any layout.
bool IsCharacter(unsigned char code) {
    return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || code == ' ' ||
           code == 13 || code == 9 || code == 27;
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

class WindowsKeyInjector final : public KeyInjector {
public:
    bool Available() const override { return true; }
    QString UnavailableReason() const override { return {}; }

    bool Type(unsigned char code) override {
        if (IsCharacter(code)) {
            // The key that gives the character without Shift on the layout of the window that
            // receives it; where there is none, the character itself.
            const HKL layout =
                GetKeyboardLayout(GetWindowThreadProcessId(GetForegroundWindow(), nullptr));
            const SHORT found = VkKeyScanExA(static_cast<CHAR>(code), layout);
            if (found != -1 && HIBYTE(found) == 0) {
                const UINT vk = LOBYTE(found);
                const UINT scan = MapVirtualKeyExA(vk, MAPVK_VK_TO_VSC, layout);
                return PressAndRelease(static_cast<WORD>(vk), static_cast<WORD>(scan), 0);
            }
            return PressAndRelease(0, code, KEYEVENTF_UNICODE);
        }
        if (IsLeftOut(code))
            return false;
        // Any other code is the virtual key of that number.
        const UINT scan = MapVirtualKeyA(code, MAPVK_VK_TO_VSC);
        return PressAndRelease(code, static_cast<WORD>(scan), 0);
    }
};

} // namespace

std::unique_ptr<KeyInjector> MakeKeyInjector() {
    return std::make_unique<WindowsKeyInjector>();
}

} // namespace arvo
