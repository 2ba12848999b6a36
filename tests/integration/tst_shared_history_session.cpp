// A whole session of a desk whose history is shared: the chip list's tooltips count the scans of
// every desk.
#include "HistoryRows.h"
#include "PgServer.h"
#include "SessionRig.h"
#include "SharedDesk.h"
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
        const QString failed = test::StartDeskServer(pg_, QStringLiteral("practice"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    void init() { test::FailOnUnexpectedWarnings(); }

    void aChipReadAtAnotherDeskSaysSo() {
        // Builds the server settings for one named desk on the same practice database, so the two
        // desks differ only by desk name.
        const auto server = [this](const QString& desk) {
            return test::DeskServer(pg_, QStringLiteral("practice"), desk);
        };

        // The back desk read the first chip of this scanner a month ago.
        const QString chip = test::kTestRecordTexts.first();
        const QDate monthAgo(2026, 11, 7);
        test::SharedDesk back(server(QStringLiteral("Back desk")));
        QVERIFY(back.Keep({chip}, QDateTime(monthAgo, QTime(10, 0))).IsKept());
        // Both conditions matter: the back desk reports nothing left to send, and the server holds
        // exactly its one row before the front desk starts.
        QTRY_VERIFY_WITH_TIMEOUT(back.shared.Status().UpToDate() &&
                                     pg_.Query("SELECT count(*) FROM chip_history", "practice") ==
                                         QStringList{"1"},
                                 30000);

        SessionRig rig;
        rig.program->Shared.Configure(server(QStringLiteral("Front desk")));
        // The front desk is connected and up to date before any scanner is plugged, so the session
        // begins with the back desk's row already known.
        QTRY_VERIFY_WITH_TIMEOUT(rig.program->Shared.Status().UpToDate(), 30000);
        emu::EmulatorScript script;
        for (const QString& record : test::kTestRecords)
            QVERIFY(script.Set(QStringLiteral("record"), record));
        rig.Plug(script);
        rig.Walk();
        QListWidget* list = rig.program->Window.ChipListBox;
        QVERIFY(list->count() > 1);
        // The first chip gets its country plus one sighting on the day the back desk kept it.
        QCOMPARE(list->item(0)->toolTip(),
                 QStringLiteral("United Kingdom\n") + history::SightingsText({1, monthAgo}));
        // The second chip has no earlier row at any desk, so its tooltip stays empty.
        QCOMPARE(list->item(1)->toolTip(), QString());
        // This desk's own rows went too.
        QTRY_COMPARE_WITH_TIMEOUT(
            pg_.Query("SELECT count(*) FROM chip_history WHERE desk = 'Front desk'", "practice"),
            QStringList{QString::number(test::kTestRecords.size())}, 30000);
    }
};

ARVO_TEST_MAIN(TestSharedHistorySession)
#include "tst_shared_history_session.moc"
