// The about box against a web service on 127.0.0.1: its labels, the database state, the two
// requests of each opening, "Change Registration" and "System Info".
#include "owner/Countries.h"
#include "owner/FrmAbout.h"
#include "owner/FrmStartupB.h"
#include "owner/OwnerFile.h"
#include "owner/OwnerWindows.h"
#include "platform/qt/QtHttpClient.h"

#include "HttpTestServer.h"
#include "ScriptedDialogs.h"
#include "TestMain.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace arvo;
using namespace arvo::owner;
using namespace std::chrono_literals;
using Answer = arvo::Dialogs::Answer;
using Reply = arvo::test::HttpTestServer::Reply;

namespace {

// The path the about box requests to learn the database state; routes and hit counts in the tests
// below are keyed on it.
const QString kScannerTime = QStringLiteral("/beta/getscannertime.php");
// The exact wording the Change Registration question must show. Both registration tests compare
// the first recorded message box against it.
const QString kRegistrationQuestion = QStringLiteral(
    "Changing registration country will require the scanner to be reset, do you want to "
    "continue?");

} // namespace

// Every test builds a frmAbout over the same ProgramState, scripted dialogs and HTTP client.
// Because init calls Reset before each test function and each data row, owner files, country
// choices and queued answers never carry over from one test to the next.
class TestAbout : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // The program state handed to each about box and registration window. Reset replaces it whole,
    // so a Country written by one test cannot reach another.
    ProgramState state_;
    test::ScriptedDialogs dialogs_;
    // Caps each service request the about box makes at two seconds, so fills against an address
    // with nothing listening end within the test's time.
    QtHttpClient http_{2s};

    // Order matters here. OwnerFilePath depends on ProgramFolder, so the folder is set before the
    // old owner file is removed. CountryCode then fills the country names the labels read.
    // LoadOwnerRecord runs with no owner file on disk, which changeRegistrationNo expects to give
    // the name "Not Registered".
    void Reset() {
        state_ = ProgramState();
        state_.ProgramFolder = folder_.path();
        QFile::remove(OwnerFilePath(state_));
        CountryCode(state_);
        LoadOwnerRecord(state_);
        // Fresh scripted dialogs drop any queued answers and recorded boxes, so every ShownBoxes
        // count starts at zero.
        dialogs_ = test::ScriptedDialogs();
    }

private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        QVERIFY(folder_.isValid());
        Reset();
    }

    // Each row pins how the box renders the serial, scanner version, owner name and country slot.
    // A serial of 0 reads "Not Connected" whatever the version is, and slots 68 and 300 both give
    // an empty country.
    void labels_data() {
        QTest::addColumn<quint32>("serial");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("country");
        QTest::addColumn<QString>("serialLabel");
        QTest::addColumn<QString>("versionLabel");
        QTest::addColumn<QString>("countryLabel");
        // The expected labels are compared exactly, trailing blanks included, so each row also
        // fixes how the country name's padding appears.
        QTest::newRow("no scanner yet") << 0u << ""
                                        << "Not Registered" << 1 << "Scanner S/N: Not Connected"
                                        << "Scanner Version: Not Connected"
                                        << "Registration Country: United Kingdom";
        QTest::newRow("version without serial") << 0u << "H1"
                                                << "Ann" << 0 << "Scanner S/N: Not Connected"
                                                << "Scanner Version: H1"
                                                << "Registration Country: United Kingdom";
        // The S/N label is not the serial in plain decimal: 1000 is expected to show as 061539.
        // These rows fix the conversion the box applies.
        QTest::newRow("serial 1000, Germany") << 1000u << "W2"
                                              << "Ann" << 3 << "Scanner S/N: 061539"
                                              << "Scanner Version: W2"
                                              << "Registration Country: Germany ";
        // 16777215 is the largest 24-bit value. Its label runs to eight digits, so the S/N label
        // has no fixed width.
        QTest::newRow("seven digits, Ireland") << 16777215u << "H1"
                                               << "Ann" << 84 << "Scanner S/N: 16837754"
                                               << "Scanner Version: H1"
                                               << "Registration Country: Ireland";
        // Slot 68 is one of the empty slots in the country table, so the label ends right after
        // "Registration Country: ".
        QTest::newRow("empty slot") << 1u << "H1"
                                    << "Ann" << 68 << "Scanner S/N: 060540"
                                    << "Scanner Version: H1"
                                    << "Registration Country: ";
        // A slot past the 256-entry table gives the same empty country. The name carries markup,
        // so that the PlainText check below shows it as literal text.
        QTest::newRow("slot beyond the table") << 1u << "H1"
                                               << "<b>Ann</b>" << 300 << "Scanner S/N: 060540"
                                               << "Scanner Version: H1"
                                               << "Registration Country: ";
    }

    // The service is unreachable here, so the database label is always Offline. Each row therefore
    // varies only the values taken from state_.
    void labels() {
        QFETCH(quint32, serial);
        QFETCH(QString, version);
        QFETCH(QString, name);
        QFETCH(int, country);
        QFETCH(QString, serialLabel);
        QFETCH(QString, versionLabel);
        QFETCH(QString, countryLabel);
        state_.ServiceBaseUrl = test::HttpTestServer::UnreachableServiceBaseUrl();
        state_.ScannerSerial = serial;
        state_.ScannerVersion = version;
        state_.OwnerRecord.Name = name;
        // Country is a 16-bit field. All the row values, up to 300, fit in it.
        state_.OwnerRecord.Country = qint16(country);

        frmAbout about(state_, dialogs_, http_);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.windowTitle(), QStringLiteral("About Arvo Scanner"));
        QCOMPARE(about.lblVersion->text(), QStringLiteral("Software Version: 1.2"));
        QCOMPARE(about.lblSerialNumber->text(), serialLabel);
        QCOMPARE(about.lblScannerVersionLabel->text(), versionLabel);
        QCOMPARE(about.RegNameLabel->text(), QStringLiteral("Registered Name: ") + name);
        // Plain text format is what keeps the "<b>Ann</b>" row from being rendered as bold.
        QCOMPARE(about.RegNameLabel->textFormat(), Qt::PlainText);
        QCOMPARE(about.CountryLabel->text(), countryLabel);
        QCOMPARE(about.lblDatabaseLabel->text(), QStringLiteral("Tallisk Database Offline"));
        QCOMPARE(about.cmdSysInfo->text(), QStringLiteral("&System Info..."));
        // Filling the labels must raise no message box, even when the service request fails.
        QVERIFY(dialogs_.ShownBoxes().isEmpty());
    }

    // Only "1" and a number with a leading blank count as online. "0", "0.0 ok", a word, an empty
    // body, a 404 and a dropped connection all count as offline.
    void databaseState_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<bool>("online");
        QTest::newRow("1") << Reply{200, "1", {}} << true;
        QTest::newRow("time of day") << Reply{200, " 1717171717", {}} << true;
        QTest::newRow("0") << Reply{200, "0", {}} << false;
        QTest::newRow("0.0 and text") << Reply{200, "0.0 ok", {}} << false;
        QTest::newRow("text") << Reply{200, "online", {}} << false;
        QTest::newRow("empty") << Reply{200, "", {}} << false;
        QTest::newRow("not found") << Reply{404, "1", {}} << false;
        QTest::newRow("hang-up") << Reply{200, "", Reply::Mode::Hangup} << false;
    }

    // The label is read after the window is exposed, by which time both fills, the one at
    // construction and the one at first display, have had their answer.
    void databaseState() {
        QFETCH(Reply, reply);
        QFETCH(bool, online);
        test::HttpTestServer server;
        server.Route(kScannerTime, reply);
        state_.ServiceBaseUrl = server.ServiceBaseUrl();

        frmAbout about(state_, dialogs_, http_);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.lblDatabaseLabel->text(), online
                                                     ? QStringLiteral("Tallisk Database Online")
                                                     : QStringLiteral("Tallisk Database Offline"));
    }

    // Hit counts show that the box asks the service afresh on construction, on its first display
    // and on a resize. No earlier answer is reused.
    void eachFillAsksTheService() {
        test::HttpTestServer server;
        server.Route(kScannerTime, "1");
        state_.ServiceBaseUrl = server.ServiceBaseUrl();
        frmAbout about(state_, dialogs_, http_);
        // The hit is counted with no wait in between, so the constructor's request completes
        // before the constructor returns.
        QCOMPARE(server.Hits(kScannerTime), 1); // filled as it is created
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // A short wait lets the request triggered by the first display reach the server before the
        // hits are counted.
        QTest::qWait(100);
        QCOMPARE(server.Hits(kScannerTime), 2); // and at its first display
        // The scanner-time path is the only one requested: two hits make up all the requests.
        QCOMPARE(server.Requests().size(), 2);

        // The service goes down while the box is open: the next fill says so.
        server.Route(kScannerTime, Reply{200, "0", {}});
        // A resize to the same size is enough to trigger another fill. sendEvent delivers it
        // synchronously, so the third hit and the new "0" answer are already in place when
        // checked.
        QResizeEvent resize(about.size(), about.size());
        QApplication::sendEvent(&about, &resize);
        QCOMPARE(server.Hits(kScannerTime), 3);
        QCOMPARE(about.lblDatabaseLabel->text(), QStringLiteral("Tallisk Database Offline"));
    }

    // With nothing listening, the failed request must leave the database label at Offline.
    void serverDown() {
        state_.ServiceBaseUrl = test::HttpTestServer::UnreachableServiceBaseUrl();
        frmAbout about(state_, dialogs_, http_);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QCOMPARE(about.lblDatabaseLabel->text(), QStringLiteral("Tallisk Database Offline"));
    }

    // Answering No must keep the box open, record no registration choice and leave the registered
    // name as it was loaded.
    void changeRegistrationNo() {
        state_.ServiceBaseUrl = test::HttpTestServer::UnreachableServiceBaseUrl();
        frmAbout about(state_, dialogs_, http_);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        // The answer is queued before the click because the question is asked during the click.
        dialogs_.QueueAnswer(Answer::No);
        QTest::mouseClick(about.RegistrationButton, Qt::LeftButton);
        QCOMPARE(dialogs_.ShownBoxes().size(), 1);
        const auto& question = dialogs_.ShownBoxes().first();
        QCOMPARE(question.text, kRegistrationQuestion);
        // The question is a bare Yes/No box, with no icon and an empty title.
        QCOMPARE(question.buttons, Dialogs::Buttons::YesNo);
        QCOMPARE(question.icon, Dialogs::Icon::None);
        QVERIFY(question.title.isEmpty());
        QVERIFY(about.isVisible());
        QVERIFY(!about.RegistrationChosen());
        QCOMPARE(about.RegNameLabel->text(), QStringLiteral("Registered Name: Not Registered"));
    }

    // ShowAboutBox runs its windows modally and returns only when they are gone. A 20 ms timer
    // therefore drives each modal window from inside their event loops.
    void changeRegistrationYesOpensTheRegistrationWindow() {
        state_.ServiceBaseUrl = test::HttpTestServer::UnreachableServiceBaseUrl();
        // The lambda gives "49" as the locale's telephone code. That code selects Germany, slot 3,
        // which the registration window is expected to preselect.
        OwnerContext context{state_, dialogs_, http_, [] { return QStringLiteral("49"); }, {}};
        QStringList seen; // the modal windows, in the order they came up
        bool registrationShown = false;
        QTimer driver;
        driver.setInterval(20);
        // On each tick the driver records a modal window that has just come up, then acts on it.
        connect(&driver, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr)
                return;
            // Only consecutive repeats are dropped. The same window seen on many ticks is recorded
            // once, but a window that came back later would be recorded again, and the final
            // comparison rules that out.
            if (seen.isEmpty() || seen.last() != modal->objectName())
                seen << modal->objectName();
            // It queues Yes and then clicks, so the registration question is answered Yes and the
            // box gives way to the registration window.
            if (auto* about = qobject_cast<frmAbout*>(modal)) {
                dialogs_.QueueAnswer(Answer::Yes);
                QTest::mouseClick(about->RegistrationButton, Qt::LeftButton);
            } else if (auto* registration = qobject_cast<FrmStartupB*>(modal)) {
                // The window can stay modal for several ticks after close is requested. This guard
                // keeps it from being checked and closed twice.
                if (registrationShown)
                    return;
                registrationShown = true;
                // The locale's country is preselected; leave without registering.
                QCOMPARE(registration->CountryCombo->currentText(), QStringLiteral("Germany"));
                // Yes is queued before closing, so any question the close raises is answered Yes.
                dialogs_.QueueAnswer(Answer::Yes);
                registration->close();
            }
        });
        driver.start();
        // Blocks until the last modal window has closed. Only then is the driver stopped.
        ShowAboutBox(context, nullptr);
        driver.stop();

        // The about box does not come back after the registration window.
        QCOMPARE(seen, (QStringList{"frmAbout", "FrmStartupB"}));
        // The first box recorded is the registration question from the about box's button.
        QCOMPARE(dialogs_.ShownBoxes().first().text, kRegistrationQuestion);
        // Leaving the registration window without registering still writes the preselected
        // country, slot 3, to the owner file and marks a scanner reset as pending.
        QCOMPARE(ReadOwnerFile(state_).Country, qint16(3));
        QVERIFY(state_.ResetPending);
    }

    // System Info reports unavailability in an OK box and leaves the about box open. Only cmdOK
    // closes it.
    void systemInfoIsUnavailable() {
        state_.ServiceBaseUrl = test::HttpTestServer::UnreachableServiceBaseUrl();
        frmAbout about(state_, dialogs_, http_);
        about.show();
        QVERIFY(QTest::qWaitForWindowExposed(&about));
        QTest::mouseClick(about.cmdSysInfo, Qt::LeftButton);
        QCOMPARE(dialogs_.ShownBoxes().size(), 1);
        const auto& box = dialogs_.ShownBoxes().first();
        QCOMPARE(box.text, QStringLiteral("System Information Is Unavailable At This Time"));
        QCOMPARE(box.buttons, Dialogs::Buttons::Ok);
        QVERIFY(about.isVisible());

        QTest::mouseClick(about.cmdOK, Qt::LeftButton);
        QVERIFY(!about.isVisible());
        // Closing with OK records no registration choice.
        QVERIFY(!about.RegistrationChosen());
    }
};

ARVO_TEST_MAIN(TestAbout)
#include "tst_about.moc"
