/*
 * Turns the stored wedge end text into a code, with 13 as the fallback, and toggles the hidden
 * test mode's two flags.
 */
#include "mainwindow/StartUp.h"

#include "state/LeadingNumber.h"

#include <QRegularExpression>

namespace arvo {

namespace {

constexpr qint16 kDefaultWedgeEnd = 13;

} // namespace

qint16 WedgeEndFromSetting(const QString& text) {
    // Example: " 12.5 " trims and matches, then rounds to 12; "300" matches but is out of range
    // and gives 13; "1e3" fails the pattern.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch())
        return kDefaultWedgeEnd;
    const double value = RoundHalfEven(trimmed.toDouble());
    if (!(value >= 1 && value <= 255))
        return kDefaultWedgeEnd;
    return static_cast<qint16>(value);
}

bool SwitchTestMode(ProgramState& state, const QString& answer) {
    if (answer != kTestModeAccessCode)
        return false;
    // Both flags follow ShowExtraProgress, so they end equal even when they differed before.
    const bool on = !state.ShowExtraProgress;
    state.ShowExtraProgress = on;
    state.ShowSerialInCaption = on;
    return true;
}

} // namespace arvo
