#pragma once

#include "platform/Dialogs.h"
#include "state/ProgramState.h"

#include <QString>

namespace arvo::wedge {

// The end character code that an entry of the setup dialog stands for: the number at the start
// of the text, rounded to the nearest whole number with a half going to the even neighbour;
// anything outside 1 to 255 (no number at all included) is 13, carriage return.
qint16 WedgeEndFromEntry(const QString& entry);

// "OK" in the setup dialog: the code takes effect at the next chip typed and is kept under
// "WedgeEnd" for the next start.
void SaveWedgeEnd(ProgramState& state, const QString& entry);

// "Keyboard Wedge On" after its check mark was reversed: switching it off asks the user to
// unplug the scanner, since a scanner already in keyboard mode stays there until then.
void KeyboardWedgeOnChosen(bool nowChecked, Dialogs& dialogs);

// "Reset Scanner": after the user's confirmation the next session resets its scanner.
void ResetScannerChosen(ProgramState& state, Dialogs& dialogs);

} // namespace arvo::wedge
