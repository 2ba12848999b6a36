// A whole session of a desk whose history is shared: the chip list's tooltips count the scans of
// every desk.
#include "HistoryRows.h"
#include "PgServer.h"
#include "SessionRig.h"
#include "TestMain.h"
#include "history/SharedHistory.h"

#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;
using arvo::test::PgServer;
using arvo::test::SessionRig;

class TestSharedHistorySession : public QObject {
    Q_OBJECT
    PgServer pg_;

private slots:
    void initTestCase() {
        if (!pg_.IsAvailable())
            QSKIP(qPrintable(pg_.UnavailableReason()));
        QVERIFY2(pg_.Start(), qPrintable(pg_.Error()));
        QVERIFY(pg_.CreateRole(QStringLiteral("desk"), QStringLiteral("desk password")));
        QVERIFY(pg_.CreateDatabase(QStringLiteral("practice"), QStringLiteral("desk")));
    }
    void init() { test::FailOnUnexpectedWarnings(); }

    void aChipReadAtAnotherDeskSaysSo() {
        history::SharedServer server;
        server.host = pg_.Host();
        server.port = pg_.Port();
        server.database = QStringLiteral("practice");
        server.user = QStringLiteral("desk");
        server.password = QStringLiteral("desk password");

        // The back desk read the first chip of this scanner a month ago.
        const QString chip = test::kTestRecordTexts.first();
        const QDate monthAgo(2026, 11, 7);
        QTemporaryDir backFolder;
        history::ChipCountries countries;
        history::ChipHistory back(countries, backFolder.path());
        history::SharedHistory backShared(back);
        server.desk = QStringLiteral("Back desk");
        backShared.Configure(server);
        QVERIFY(back.Keep({QDateTime(monthAgo, QTime(10, 0)), "70001", "H1", {chip}}).IsKept());
        QTRY_VERIFY_WITH_TIMEOUT(backShared.Status().UpToDate() &&
                                     pg_.Query("SELECT count(*) FROM chip_history", "practice") ==
                                         QStringList{"1"},
                                 30000);

        SessionRig rig;
        server.desk = QStringLiteral("Front desk");
        rig.program->Shared.Configure(server);
        QTRY_VERIFY_WITH_TIMEOUT(rig.program->Shared.Status().UpToDate(), 30000);
        emu::EmulatorScript script;
        for (const QString& record : test::kTestRecords)
            QVERIFY(script.Set(QStringLiteral("record"), record));
        rig.Plug(script);
        rig.Walk();
        QListWidget* list = rig.program->Window.ChipListBox;
        QVERIFY(list->count() > 1);
        QCOMPARE(list->item(0)->toolTip(),
                 QStringLiteral("United Kingdom\n") + history::SightingsText({1, monthAgo}));
        QCOMPARE(list->item(1)->toolTip(), QString());
        // This desk's own rows went too.
        QTRY_COMPARE_WITH_TIMEOUT(
            pg_.Query("SELECT count(*) FROM chip_history WHERE desk = 'Front desk'", "practice"),
            QStringList{QString::number(test::kTestRecords.size())}, 30000);
    }
};

ARVO_TEST_MAIN(TestSharedHistorySession)
#include "tst_shared_history_session.moc"
