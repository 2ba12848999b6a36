#include "platform/x11/XTestKeyInjector.h"

// The 3270 terminal keys, which Windows also has virtual keys for.
#define XK_3270
#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace arvo {

namespace {

// The keysym of the key each code stands for. The digits, the capital letters, space, Enter,
// Tab and Escape are the characters themselves. Every other code names a Windows virtual key, and
// gets the X keysym of that key where X has one. Left out, and so typing nothing: mouse buttons,
// modifier keys (no modifier is ever pressed), the lock keys and the input-method switches
// (pressing them would change the keyboard's state for the user), Sleep (it would suspend the
// computer), and the unassigned and vendor-specific codes. The keys whose character depends
// on the layout (VK_OEM_1 ...) type what they type on a US keyboard.
constexpr std::array<KeySym, 256> MakeKeysymTable() {
    std::array<KeySym, 256> t{};
    t[3] = XK_Break; // VK_CANCEL
    t[8] = XK_BackSpace;
    t[9] = XK_Tab;
    t[12] = XK_Clear;
    t[13] = XK_Return;
    t[19] = XK_Pause;
    t[27] = XK_Escape;
    t[32] = XK_space;
    t[33] = XK_Prior; // Page Up
    t[34] = XK_Next;  // Page Down
    t[35] = XK_End;
    t[36] = XK_Home;
    t[37] = XK_Left;
    t[38] = XK_Up;
    t[39] = XK_Right;
    t[40] = XK_Down;
    t[41] = XK_Select;
    t[42] = XK_Print; // VK_PRINT
    t[43] = XK_Execute;
    t[44] = XK_Print; // VK_SNAPSHOT
    t[45] = XK_Insert;
    t[46] = XK_Delete;
    t[47] = XK_Help;
    for (int c = '0'; c <= '9'; ++c)
        t[size_t(c)] = XK_0 + KeySym(c - '0');
    for (int c = 'A'; c <= 'Z'; ++c)
        t[size_t(c)] = XK_A + KeySym(c - 'A');
    t[93] = XK_Menu; // VK_APPS
    for (int i = 0; i <= 9; ++i)
        t[size_t(96 + i)] = XK_KP_0 + KeySym(i); // VK_NUMPAD0..9
    t[106] = XK_KP_Multiply;
    t[107] = XK_KP_Add;
    t[108] = XK_KP_Separator;
    t[109] = XK_KP_Subtract;
    t[110] = XK_KP_Decimal;
    t[111] = XK_KP_Divide;
    for (int i = 0; i < 24; ++i)
        t[size_t(112 + i)] = XK_F1 + KeySym(i); // VK_F1..F24
    t[166] = XF86XK_Back;
    t[167] = XF86XK_Forward;
    t[168] = XF86XK_Refresh;
    t[169] = XF86XK_Stop;
    t[170] = XF86XK_Search;
    t[171] = XF86XK_Favorites;
    t[172] = XF86XK_HomePage;
    t[173] = XF86XK_AudioMute;
    t[174] = XF86XK_AudioLowerVolume;
    t[175] = XF86XK_AudioRaiseVolume;
    t[176] = XF86XK_AudioNext;
    t[177] = XF86XK_AudioPrev;
    t[178] = XF86XK_AudioStop;
    t[179] = XF86XK_AudioPlay;
    t[180] = XF86XK_Mail;
    t[181] = XF86XK_AudioMedia;
    t[182] = XF86XK_MyComputer; // VK_LAUNCH_APP1
    t[183] = XF86XK_Calculator; // VK_LAUNCH_APP2
    t[186] = XK_semicolon;      // VK_OEM_1
    t[187] = XK_plus;
    t[188] = XK_comma;
    t[189] = XK_minus;
    t[190] = XK_period;
    t[191] = XK_slash; // VK_OEM_2
    t[192] = XK_grave; // VK_OEM_3
    t[219] = XK_bracketleft;
    t[220] = XK_backslash;
    t[221] = XK_bracketright;
    t[222] = XK_apostrophe;
    t[226] = XK_backslash; // VK_OEM_102
    t[246] = XK_3270_Attn;
    t[247] = XK_3270_CursorSelect;
    t[248] = XK_3270_ExSelect;
    t[249] = XK_3270_EraseEOF;
    t[250] = XF86XK_AudioPlay; // VK_PLAY
    t[251] = XF86XK_ZoomIn;    // VK_ZOOM
    t[254] = XK_Clear;         // VK_OEM_CLEAR
    return t;
}

constexpr std::array<KeySym, 256> kKeysyms = MakeKeysymTable();

// Xlib reports protocol errors to one process-wide handler whose default ends the process.
// While this injector talks to the server, errors are counted instead.
int g_errors = 0;
int CountError(Display*, XErrorEvent*) {
    ++g_errors;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        g_errors = 0;
        previous_ = XSetErrorHandler(&CountError);
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;
    // Waits until the server has handled every request so far; true when none failed.
    bool Clean() {
        XSync(display_, False);
        return g_errors == 0;
    }

private:
    Display* display_;
    XErrorHandler previous_;
};

struct KeyboardMap {
    XkbDescPtr desc = nullptr;
    int group = 0;
    ~KeyboardMap() {
        if (desc)
            XkbFreeKeyboard(desc, 0, True);
    }
};

bool ReadKeyboard(Display* display, KeyboardMap& map) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return false;
    map.group = state.group;
    map.desc = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
    return map.desc != nullptr && map.desc->map != nullptr;
}

// The group a key actually uses when the keyboard is in group, as the server computes it.
int EffectiveGroup(XkbDescPtr desc, int keycode, int group) {
    const int groups = XkbKeyNumGroups(desc, keycode);
    if (groups <= 0)
        return -1;
    if (group < groups)
        return group;
    const unsigned char info = XkbKeyGroupInfo(desc, keycode);
    switch (XkbOutOfRangeGroupInfo(info)) {
    case XkbClampIntoRange:
        return groups - 1;
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
    }
    default:
        return group % groups;
    }
}

bool HasNoSymbols(XkbDescPtr desc, int keycode) {
    const int count = XkbKeyNumSyms(desc, keycode);
    const KeySym* syms = XkbKeySymsPtr(desc, keycode);
    return std::all_of(syms, syms + count, [](KeySym s) { return s == NoSymbol; });
}

// Keysyms of the printable Latin-1 characters have the characters' codes.
KeySym CharacterKeysym(unsigned char c) {
    switch (c) {
    case 8:
        return XK_BackSpace;
    case 9:
        return XK_Tab;
    case 13:
        return XK_Return;
    case 27:
        return XK_Escape;
    default:
        return (c >= 0x20 && c <= 0x7e) || c >= 0xa0 ? KeySym(c) : NoSymbol;
    }
}

bool OnWayland() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           qgetenv("XDG_SESSION_TYPE") == "wayland";
}

QString DisplayReason(const QByteArray& name) {
    if (!name.isEmpty())
        return QStringLiteral("The X display \"%1\" cannot be reached.")
            .arg(QString::fromLocal8Bit(name));
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return QStringLiteral("This Wayland desktop offers no X display (XWayland) to type into.");
    return QStringLiteral("There is no X display to type into (DISPLAY is not set).");
}

} // namespace

std::unique_ptr<KeyInjector> MakeKeyInjector() {
    return std::make_unique<XTestKeyInjector>();
}

XTestKeyInjector::XTestKeyInjector(const QByteArray& displayName) {
    const QByteArray name = displayName.isEmpty() ? qgetenv("DISPLAY") : displayName;
    if (name.isEmpty()) {
        reason_ = DisplayReason(displayName);
        return;
    }
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    int reasonCode = 0;
    Display* display =
        XkbOpenDisplay(name.constData(), nullptr, nullptr, &major, &minor, &reasonCode);
    if (!display) {
        reason_ = reasonCode == XkbOD_NonXkbServer
                      ? QStringLiteral("The X display \"%1\" lacks the keyboard extension "
                                       "(XKB).")
                            .arg(QString::fromLocal8Bit(name))
                      : DisplayReason(name);
        return;
    }
    int event = 0;
    int error = 0;
    int xtestMajor = 0;
    int xtestMinor = 0;
    if (!XTestQueryExtension(display, &event, &error, &xtestMajor, &xtestMinor)) {
        XCloseDisplay(display);
        reason_ = QStringLiteral("The X display \"%1\" does not accept typed keys (it lacks "
                                 "the XTEST extension).")
                      .arg(QString::fromLocal8Bit(name));
        return;
    }
    display_ = display;
    wayland_ = OnWayland();
    restoreTimer_.setSingleShot(true);
    restoreTimer_.setInterval(kRestoreAfterMs);
    QObject::connect(&restoreTimer_, &QTimer::timeout, &restoreTimer_,
                     [this] { RestoreKeyboard(); });
}

XTestKeyInjector::~XTestKeyInjector() {
    if (!display_)
        return;
    RestoreKeyboard();
    XCloseDisplay(display_);
}

unsigned long XTestKeyInjector::KeysymFor(unsigned char code) {
    return kKeysyms[code];
}

unsigned long XTestKeyInjector::KeysymForCharacter(unsigned char c) {
    return CharacterKeysym(c);
}

bool XTestKeyInjector::TypeCharacter(unsigned char c) {
    return Send(CharacterKeysym(c));
}

bool XTestKeyInjector::PressKey(unsigned char virtualKey) {
    return Send(kKeysyms[virtualKey]);
}

bool XTestKeyInjector::FocusReachable() {
    if (!display_)
        return false;
    ErrorTrap trap(display_);
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // Nobody has the focus: the server drops key events.
    if (focus == None)
        return false;
    if (!wayland_)
        return true;
    // Under a Wayland compositor the X server sees only the X11 programs. While a native
    // window has the focus, the compositor takes the X focus away (None, or the pointer root
    // before any X11 window ever had it) and clears _NET_ACTIVE_WINDOW; a compositor that
    // parks the X focus on a window of its own still clears _NET_ACTIVE_WINDOW.
    if (focus == PointerRoot)
        return false;
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int got = XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False,
                                       XA_WINDOW, &type, &format, &count, &after, &data);
    bool cleared = false;
    if (got == Success && data && type == XA_WINDOW && format == 32 && count == 1)
        cleared = *reinterpret_cast<const unsigned long*>(data) == None;
    if (data)
        XFree(data);
    // A server that cannot say leaves the keys to be sent, as on any X11 desktop.
    return !trap.Clean() || !cleared;
}

QString XTestKeyInjector::FocusUnreachableReason() const {
    if (wayland_)
        return QStringLiteral(
            "On this Wayland desktop, scanned numbers can be typed only into programs that run "
            "under X11 (XWayland), and the window that has the keyboard focus is not one of "
            "them. Click into such a program and the waiting numbers are typed there. To type "
            "into every program, log in with an X11 session (for example \"GNOME on Xorg\" or "
            "\"Plasma (X11)\", chosen on the login screen).");
    return QStringLiteral("No window has the keyboard focus. Click into the program that is "
                          "to receive the numbers, and the waiting numbers are typed there.");
}

bool XTestKeyInjector::Send(unsigned long keysym) {
    if (!display_ || keysym == NoSymbol)
        return false;
    ErrorTrap trap(display_);
    const KeyCode keycode = KeycodeFor(keysym);
    bool sent = keycode != 0 && XTestFakeKeyEvent(display_, keycode, True, CurrentTime) &&
                XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    sent = XFlush(display_) && sent;
    sent = trap.Clean() && sent;
    DrainEvents();
    return sent;
}

unsigned char XTestKeyInjector::KeycodeFor(unsigned long keysym) {
    KeyboardMap map;
    if (!ReadKeyboard(display_, map))
        return 0;
    XkbDescPtr desc = map.desc;
    // Loading another layout replaces borrowed keysyms too: such key codes are no longer ours.
    std::erase_if(borrowed_, [desc](const Borrowed& b) { return !StillCarries(desc, b); });
    std::vector<unsigned char> spare;
    for (int keycode = desc->min_key_code; keycode <= desc->max_key_code; ++keycode) {
        const int group = EffectiveGroup(desc, keycode, map.group);
        if (group >= 0 && XkbKeySymEntry(desc, keycode, 0, group) == keysym) {
            for (Borrowed& b : borrowed_) {
                if (b.keycode == keycode) {
                    b.lastUse = ++uses_;
                    restoreTimer_.start();
                }
            }
            return static_cast<unsigned char>(keycode);
        }
        if (HasNoSymbols(desc, keycode))
            spare.push_back(static_cast<unsigned char>(keycode));
    }
    return Borrow(keysym, spare);
}

bool XTestKeyInjector::StillCarries(XkbDescPtr desc, const Borrowed& b) {
    return b.keycode >= desc->min_key_code && b.keycode <= desc->max_key_code &&
           XkbKeyNumGroups(desc, b.keycode) > 0 &&
           XkbKeySymEntry(desc, b.keycode, 0, 0) == b.keysym;
}

unsigned char XTestKeyInjector::Borrow(unsigned long keysym,
                                       const std::vector<unsigned char>& spare) {
    Borrowed* target = nullptr;
    if (!spare.empty()) {
        // From the top, where keyboards leave their unused codes.
        borrowed_.push_back({spare.back(), keysym, 0});
        target = &borrowed_.back();
    } else if (!borrowed_.empty()) {
        // Every code is taken: the one used longest ago gets the new keysym.
        target = &*std::min_element(
            borrowed_.begin(), borrowed_.end(),
            [](const Borrowed& a, const Borrowed& b) { return a.lastUse < b.lastUse; });
        target->keysym = keysym;
    } else {
        return 0;
    }
    target->lastUse = ++uses_;
    // The keysym on both levels: it comes out whatever Shift or Caps Lock state the user's
    // keyboard is in.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(display_, target->keycode, 2, syms, 1);
    restoreTimer_.start();
    return target->keycode;
}

void XTestKeyInjector::RestoreKeyboard() {
    restoreTimer_.stop();
    if (!display_ || borrowed_.empty())
        return;
    ErrorTrap trap(display_);
    KeyboardMap map;
    if (ReadKeyboard(display_, map)) {
        KeySym empty[1] = {NoSymbol};
        for (const Borrowed& b : borrowed_) {
            // Only what still carries the borrowed keysym: a key code that a new layout
            // filled in meanwhile is left as the layout made it.
            if (StillCarries(map.desc, b))
                XChangeKeyboardMapping(display_, b.keycode, 1, empty, 1);
        }
    }
    borrowed_.clear();
    XFlush(display_);
    trap.Clean();
    DrainEvents();
}

void XTestKeyInjector::DrainEvents() {
    // The server tells every client of each keymap change; nothing else reads this
    // connection, so its queue is emptied here.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify)
            XRefreshKeyboardMapping(&event.xmapping);
    }
}

} // namespace arvo
