#pragma once

#include <QString>

namespace arvo {

// What the notification-area icon shows. The tip is kept the way the shell stores it: a
// 64-character field holding the text, one NUL and spaces up to the end.
struct TrayIconRecord {
    static constexpr int kTipFieldLength = 64;
    bool Connected = false;
    QString Tip = FieldFor(QStringLiteral("Arvo Scanner"));

    static QString FieldFor(const QString& text) {
        QString field = text.left(kTipFieldLength - 1) + QChar(u'\0');
        return field.leftJustified(kTipFieldLength, u' ');
    }
    // The text as shown to the user: everything before the NUL.
    QString TipText() const { return Tip.section(QChar(u'\0'), 0, 0); }
};

// The main window's controls as the scanner link and the session drive them. The window
// implements it with its real widgets; the logic that uses it stays free of widget code.
class WindowControls {
public:
    virtual ~WindowControls() = default;

    // ProgressLabel, the status line.
    virtual void SetProgress(const QString& text) = 0;
    virtual QString Progress() const = 0;
    virtual void SetCaption(const QString& text) = 0;

    // ChipListBox.
    virtual void ClearChipList() = 0;
    virtual void InsertChip(int row, const QString& entry) = 0;

    // mnuAdvancedKeyboardWedgeOn, "Keyboard Wedge On".
    virtual void SetWedgeMenuEnabled(bool enabled) = 0;
    virtual bool WedgeMenuChecked() const = 0;
    virtual void SetWedgeMenuChecked(bool checked) = 0;

    virtual void ShowWindow() = 0;
    virtual void HideWindow() = 0;
    // Whether one of this program's windows (the main window, a message box, a dialog, a
    // menu) has the keyboard focus, so that a key typed now would reach it.
    virtual bool OwnsKeyboardFocus() const = 0;

    // The window's icon (connected or offline picture) and the notification-area icon, which
    // is registered again with the record.
    virtual void SetScannerIcon(const TrayIconRecord& trayIcon) = 0;

    // Tells the user, without waiting for an answer, why the serial device named device cannot
    // be opened and what to do about it.
    virtual void ShowPortRefusal(const QString& device, const QString& text) {
        Q_UNUSED(device);
        Q_UNUSED(text);
    }
};

} // namespace arvo
