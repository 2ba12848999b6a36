/*
 * Builds the about box's texts from the program state, asks the web service whether it answers,
 * and starts the system information tool. ComposeAbout only reads the state. DatabaseText makes
 * one HTTP request on each call, so each call waits on the network. StartSysInfo looks the tool up
 * in two registry places and, failing both or failing to start it, shows a message instead.
 */
#include "owner/About.h"

#include "owner/Service.h"
#include "platform/Launcher.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "state/LeadingNumber.h"

#include <QFileInfo>

namespace arvo::owner {

namespace {

// The serial number a scanner shows its user is the one it reports plus this.
constexpr qint64 kSerialOffset = 60539;

} // namespace

AboutTexts ComposeAbout(const ProgramState& state) {
    AboutTexts texts;
    texts.caption = QStringLiteral("About ") + kProgramTitle;
    texts.version = QStringLiteral("Software Version: ") + VersionText();
    texts.registeredName = QStringLiteral("Registered Name: ") + state.OwnerRecord.Name;
    if (state.ScannerSerial > 0) {
        texts.serialNumber =
            QStringLiteral("Scanner S/N: %1")
                .arg(qint64(state.ScannerSerial) + kSerialOffset, 6, 10, QLatin1Char('0'));
    } else {
        texts.serialNumber = QStringLiteral("Scanner S/N: Not Connected");
    }
    texts.scannerVersion = state.ScannerVersion.isEmpty()
                               ? QStringLiteral("Scanner Version: Not Connected")
                               : QStringLiteral("Scanner Version: ") + state.ScannerVersion;
    const qint16 country = state.OwnerRecord.Country;
    // Every slot below 2, negatives included, reads as United Kingdom; this also keeps negative
    // slots away from the CountryNames lookup below.
    if (country < 2) {
        texts.country = QStringLiteral("Registration Country: United Kingdom");
    } else {
        // A slot beyond the table (only a damaged owner file holds one) names no country.
        const bool inTable = country < qint16(state.CountryNames.size());
        texts.country = QStringLiteral("Registration Country: ") +
                        (inTable ? state.CountryNames[country] : QString());
    }
    return texts;
}

QString DatabaseText(const ProgramState& state, HttpClient& http) {
    const auto reply =
        http.Get(ServiceRequestUrl(state.ServiceBaseUrl, QStringLiteral("getscannertime.php")));
    // No reply at all, or a reply whose leading number is 0, both count as offline.
    const bool online = reply && LeadingNumber(*reply) != 0;
    return online ? QStringLiteral("Tallisk Database Online")
                  : QStringLiteral("Tallisk Database Offline");
}

void StartSysInfo(Dialogs& dialogs) {
    QString path;
    // A path found under this first key is used as it stands, with no check that the file exists.
    bool found = GetKeyValue(RegistryRoot::LocalMachine,
                             QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                             QStringLiteral("PATH"), path);
    if (!found) {
        QString folder;
        if (GetKeyValue(RegistryRoot::LocalMachine,
                        QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools Location"),
                        QStringLiteral("MSINFO"), folder)) {
            // The second key names only a folder, so the executable's name is appended and its
            // existence checked.
            path = folder + QStringLiteral("\\MSINFO32.EXE");
            found = QFileInfo::exists(path);
        }
    }
    // A tool that is found but will not start falls through to the same message.
    if (found && StartProgram(path))
        return;
    dialogs.MessageBox(QStringLiteral("System Information Is Unavailable At This Time"), {},
                       Dialogs::Buttons::Ok, Dialogs::Icon::None);
}

} // namespace arvo::owner
