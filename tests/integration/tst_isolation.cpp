// Every test has settings of its own. This one runs with HOME and XDG_CONFIG_HOME pointing at a
// user's folders whose settings file narrows the walk to port 7, and proves that nothing of it
// reaches a test.
#include "SessionRig.h"
#include "TestMain.h"
#include "platform/Settings.h"

#include <QSettings>
#include <QtTest>

using namespace arvo;

class TestIsolation : public QObject {
    Q_OBJECT
private slots:
    void init() { test::FailOnUnexpectedWarnings(); }

    void theUsersSettingsAreNeverRead() {
        const QString usersFile = qEnvironmentVariable("ARVO_TEST_USERS_SETTINGS");
        QVERIFY2(QFile::exists(usersFile), "the user's settings file was not set up");
        const QString used = QSettings(kProgramTitle, kProgramTitle).fileName();
        QVERIFY2(used.startsWith(test::IsolatedRoot() + QLatin1Char('/')), qPrintable(used));
        QCOMPARE(GetSetting(QStringLiteral("comm")), QString());
    }

    void aScannerOnPort3IsFoundDespiteTheUsersComm() {
        test::SessionRig rig;
        emu::EmulatorScript script;
        rig.Plug(script);
        rig.Walk();
        QCOMPARE(rig.program->State.PortState[3], qint16(PortScannerAttached));
    }
};

ARVO_TEST_MAIN(TestIsolation)
#include "tst_isolation.moc"
