// The "Chip History" window of a desk that shares its history with others on a server, driven
// as a user drives it.
#include "PgServer.h"
#include "SharedDesk.h"
#include "history/ChipHistoryWindow.h"
#include "history/SharedHistory.h"

#include "ScriptedDialogs.h"
#include "TestMain.h"
#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace arvo;
using namespace arvo::history;
using arvo::test::PgServer;

namespace {

constexpr int kTimeoutMs = 30000;

QStringList Column(const QAbstractItemModel& model, int column) {
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row)
        texts << model.index(row, column).data().toString();
    return texts;
}

using Desk = arvo::test::SharedDesk;

} // namespace

class TestSharedWindow : public QObject {
    Q_OBJECT
    PgServer pg_;

    SharedServer Server(const QString& desk) const {
        return test::DeskServer(pg_, QStringLiteral("practice"), desk);
    }

private slots:
    void initTestCase() {
        if (!pg_.IsAvailable())
            QSKIP(qPrintable(pg_.UnavailableReason()));
        const QString failed = test::StartDeskServer(pg_, QStringLiteral("practice"));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    void init() { test::FailOnUnexpectedWarnings(); }

    void everyDeskInOneWindow() {
        const QDateTime monday(QDate(2026, 11, 2), QTime(9, 0), Qt::OffsetFromUTC, 3600);
        const QString stray = QStringLiteral("276098100012345");
        Desk back(Server(QStringLiteral("Back desk")));
        QVERIFY(back.Keep({QStringLiteral("981000000000001"), stray}, monday).IsKept());
        Desk front(Server(QStringLiteral("Front desk")));
        QTRY_VERIFY_WITH_TIMEOUT(back.shared.Status().UpToDate(), kTimeoutMs);

        test::ScriptedDialogs dialogs;
        QWidget main;
        ChipHistoryWindow* window = ShowChipHistory(front.history, dialogs, &main, &front.shared);
        QAbstractItemModel& model = *window->Table->model();
        QCOMPARE(model.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Desk"));
        QVERIFY(window->SharedButton->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(window->SharedStatusLabel->text(),
                                  QStringLiteral("Shared history: up to date"), kTimeoutMs);
        QVERIFY(!window->SendNowButton->isVisible());
        // The other desk's chips, before this desk has read any.
        QTRY_COMPARE_WITH_TIMEOUT(Column(model, 0),
                                  QStringList({"981000000000001", "276098100012345"}), kTimeoutMs);
        QCOMPARE(Column(model, 6), QStringList({"Back desk", "Back desk"}));

        // This desk reads the stray again a week later: it comes in on top, from the server,
        // and its tooltip counts the other desk's scan.
        QVERIFY(front.Keep({stray}, monday.addDays(7)).IsKept());
        QTRY_COMPARE_WITH_TIMEOUT(
            Column(model, 6), QStringList({"Front desk", "Back desk", "Back desk"}), kTimeoutMs);
        QCOMPARE(model.index(0, 0).data(ChipHistoryModel::kSightingsRole).toString(),
                 SightingsText({1, QDate(2026, 11, 2)}));
        QCOMPARE(window->CountLabel->text(), QStringLiteral("3 chips"));

        // The search covers every desk.
        QTest::keyClicks(window->SearchBox, QStringLiteral("2760"));
        QTRY_COMPARE_WITH_TIMEOUT(Column(model, 6), QStringList({"Front desk", "Back desk"}),
                                  kTimeoutMs);
        window->SearchBox->clear();

        // The server goes: the desk keeps its chips, and the line says what waits and since when.
        QVERIFY2(pg_.Stop(), qPrintable(pg_.Error()));
        QVERIFY(front.Keep({QStringLiteral("924000000000009")}, monday.addDays(8)).IsKept());
        const QRegularExpression waiting(
            QStringLiteral("^Shared history: 1 chip waiting to be sent \\(server unreachable since "
                           "\\d\\d:\\d\\d\\)$"));
        QTRY_VERIFY_WITH_TIMEOUT(waiting.match(window->SharedStatusLabel->text()).hasMatch(),
                                 kTimeoutMs);
        QVERIFY(window->SendNowButton->isVisible());
        // What is shown now is this desk's own history, and the window says so.
        QTRY_VERIFY_WITH_TIMEOUT(
            window->CountLabel->text().contains(QStringLiteral("on this desk")), kTimeoutMs);
        QCOMPARE(Column(model, 0), QStringList({"924000000000009", stray}));
        QCOMPARE(Column(model, 6), QStringList({"Front desk", "Front desk"}));
        if (qEnvironmentVariableIsSet("ARVO_SHOTS"))
            window->grab().save(qEnvironmentVariable("ARVO_SHOTS") + "/shared-window-down.png");

        // Back again, "Try now" sends what waited.
        QVERIFY2(pg_.Start(), qPrintable(pg_.Error()));
        QTest::mouseClick(window->SendNowButton, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(window->SharedStatusLabel->text(),
                                  QStringLiteral("Shared history: up to date"), kTimeoutMs);
        window->Model().Reload();
        QTRY_COMPARE_WITH_TIMEOUT(Column(model, 0).size(), 4, kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!window->CountLabel->text().contains(QStringLiteral("desk")),
                                 kTimeoutMs);
        if (qEnvironmentVariableIsSet("ARVO_SHOTS")) {
            window->resize(1000, 400);
            window->Table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
            QTest::qWait(100);
            window->grab().save(qEnvironmentVariable("ARVO_SHOTS") + "/shared-window.png");
        }
    }
};

ARVO_TEST_MAIN(TestSharedWindow)
#include "tst_shared_window.moc"
