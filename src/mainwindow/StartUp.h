#pragma once

#include "state/ProgramState.h"

#include <QString>

namespace arvo {

// The code that the hidden test mode (Ctrl+J) asks for.
inline const QString kTestModeAccessCode = QStringLiteral("4127");

// The name of the lock file that marks a running instance.
inline const QString kInstanceLockName = QStringLiteral("Arvo Scanner.lock");

// WedgeEndCode from the text stored under "WedgeEnd": a whole number from 1 to 255, a
// fraction rounded half to even; anything else (no value, text that is not a number, a number
// out of range) is 13.
qint16 WedgeEndFromSetting(const QString& text);

// The answer to the test mode's question: the access code switches both test-mode flags
// together; anything else changes nothing. True when the flags were switched.
bool SwitchTestMode(ProgramState& state, const QString& answer);

} // namespace arvo
