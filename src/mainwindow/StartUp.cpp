#include "mainwindow/StartUp.h"

#include "state/LeadingNumber.h"

#include <QRegularExpression>

namespace arvo {

namespace {

constexpr qint16 kDefaultWedgeEnd = 13;

// The service answers under "beta/" on its host; ARVO_SERVICE_URL, when set, replaces the
// whole address (tests and trials point it at a server of their own).
const QString kServiceBaseUrl = QStringLiteral("https://service.arvo-scanner.example/beta/");

} // namespace

qint16 WedgeEndFromSetting(const QString& text) {
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString trimmed = text.trimmed();
    if (!number.match(trimmed).hasMatch())
        return kDefaultWedgeEnd;
    const double value = RoundHalfEven(trimmed.toDouble());
    if (!(value >= 1 && value <= 255))
        return kDefaultWedgeEnd;
    return static_cast<qint16>(value);
}

void CountryCode(ProgramState&) {}

void LoadOwnerRecord(ProgramState& state) {
    OwnerRecordData& owner = state.OwnerRecord;
    if (owner.Name.isEmpty())
        owner.Name = QStringLiteral("Not Registered");
    if (owner.PostCode.isEmpty())
        owner.PostCode = QStringLiteral("AA0 0AA");
    if (owner.Country == 0)
        owner.Country = 1;
}

QString StartUpServiceBaseUrl() {
    const QString fromEnvironment = qEnvironmentVariable("ARVO_SERVICE_URL");
    return fromEnvironment.isEmpty() ? kServiceBaseUrl : fromEnvironment;
}

bool SwitchTestMode(ProgramState& state, const QString& answer) {
    if (answer != kTestModeAccessCode)
        return false;
    const bool on = !state.ShowExtraProgress;
    state.ShowExtraProgress = on;
    state.ShowSerialInCaption = on;
    return true;
}

} // namespace arvo
