/*
 * Turns what the user typed in the setup dialog into the wedge end code and stores it, and handles
 * the two menu choices that need the user's word first. The end code is applied to ProgramState at
 * once. The setting is written on every save, even when the entry falls back to 13.
 */
#include "wedge/WedgeSetup.h"

#include "platform/Settings.h"
#include "state/LeadingNumber.h"

namespace arvo::wedge {

namespace {

constexpr qint16 kDefaultWedgeEnd = 13;

} // namespace

qint16 WedgeEndFromEntry(const QString& entry) {
    // Example: "12.5x" reads as 12.5 and rounds to 12; "255.5" rounds to 256, because 255 is odd,
    // and so falls back to 13.
    const double value = RoundHalfEven(LeadingNumber(entry));
    if (!(value >= 1 && value <= 255))
        return kDefaultWedgeEnd;
    return static_cast<qint16>(value);
}

void SaveWedgeEnd(ProgramState& state, const QString& entry) {
    state.WedgeEndCode = WedgeEndFromEntry(entry);
    SaveSetting(QStringLiteral("WedgeEnd"), QString::number(state.WedgeEndCode));
}

void KeyboardWedgeOnChosen(bool nowChecked, Dialogs& dialogs) {
    if (nowChecked)
        return;
    dialogs.MessageBox(QStringLiteral("Unplug the scanner and wait for it to switch off before "
                                      "plugging back into the computer"),
                       QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Information);
}

void ResetScannerChosen(ProgramState& state, Dialogs& dialogs) {
    const auto answer = dialogs.MessageBox(
        QStringLiteral("Are you Sure you want to reset the scanner?"),
        QStringLiteral("Loss of information"), Dialogs::Buttons::OkCancel, Dialogs::Icon::Warning);
    if (answer != Dialogs::Answer::Ok)
        return;
    dialogs.MessageBox(QStringLiteral("Please unplug any attached scanners and then click OK and "
                                      "wait for 5 seconds before plugging the scanner back in."),
                       QString(), Dialogs::Buttons::Ok, Dialogs::Icon::None);
    // Set only after Ok on the question and after the unplug notice is dismissed; Cancel leaves
    // any earlier pending reset as it was.
    state.ResetPending = true;
}

} // namespace arvo::wedge
