// The Advanced menu as users drive it: the wedge setup dialog typed into and clicked, the
// "Keyboard Wedge On" check mark and "Reset Scanner" with their messages.
#include "SessionRig.h"
#include "TestMain.h"
#include "link/Protocol.h"
#include "platform/Settings.h"
#include "wedge/WedgeSetupDialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <functional>

using namespace arvo;
using arvo::test::SessionRig;

namespace {

// Runs fn on the setup dialog once it is open and waiting for the user.
void WhenTheDialogOpens(std::function<void(wedge::WedgeSetupDialog&)> fn) {
    // The poll timer has no parent; once it finds the dialog it stops and deletes itself later. It
    // polls instead of acting at once because triggering the menu item does not return until the
    // dialog has closed, as the checks after each trigger show. So fn can run only from events
    // handled while the dialog is up.
    auto* poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, fn = std::move(fn)] {
        // Until the dialog shows, activeModalWidget is null or some other window, and qobject_cast
        // then gives null, so that tick is skipped.
        auto* dialog = qobject_cast<wedge::WedgeSetupDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // The timer stops before fn runs because a failing QCOMPARE inside fn returns from the
        // lambda early, and fn must not then be called a second time.
        poll->stop();
        poll->deleteLater();
        fn(*dialog);
    });
    poll->start();
}

QString StoredWedgeEnd() {
    return GetSetting(QStringLiteral("WedgeEnd"), QStringLiteral("<none>"));
}

} // namespace

class TestWedgeSetup : public QObject {
    Q_OBJECT
private slots:
    void init() {
        test::FailOnUnexpectedWarnings();
        // Each test starts with no stored end code; with that, a fresh session's dialog shows 13,
        // as entries checks.
        QSettings(kProgramTitle, kProgramTitle).remove(QStringLiteral("Settings/WedgeEnd"));
    }

    void theDialog() {
        SessionRig rig;
        // Set before the dialog opens, 9 must appear in its field, which shows that the dialog is
        // filled from the program state.
        rig.program->State.WedgeEndCode = 9;
        bool seen = false;
        WhenTheDialogOpens([&seen](wedge::WedgeSetupDialog& d) {
            seen = true;
            QCOMPARE(d.windowTitle(), QStringLiteral("Keyboard Wedge Setup"));
            QCOMPARE(d.objectName(), QStringLiteral("frmWedge"));
            QCOMPARE(d.Label1->text(), QStringLiteral("Wedge end character code"));
            QCOMPARE(d.Text1->text(), QStringLiteral("9"));
            QCOMPARE(d.OKButton->text(), QStringLiteral("OK"));
            QCOMPARE(d.CancelButton->text(), QStringLiteral("Cancel"));
            QVERIFY(!d.Image3->pixmap().isNull());
            // No control may reach past the dialog's edges, and OK and Cancel must not overlap.
            for (QWidget* c : std::initializer_list<QWidget*>{d.Label1, d.Text1, d.OKButton,
                                                              d.CancelButton, d.Image3})
                QVERIFY(d.rect().contains(c->geometry()));
            QVERIFY(!d.OKButton->geometry().intersects(d.CancelButton->geometry()));
            // Rejecting closes the dialog, which lets the trigger below return.
            d.reject();
        });
        rig.program->Window.mnuAdvancedKeyboardWedgeSetup->trigger();
        QVERIFY(seen);
    }

    // By these expectations an entry is read as a leading number, with halves rounded to even
    // (13.5 gives 14, 12.5 gives 12), and it is kept only when it lands in 1 to 255; otherwise 13
    // is used. So 0.5 rounds to 0 and 255.5 to 256, and both are refused; "65abc" gives 65, " 32"
    // gives 32, and "1e3" stops at the e and gives 1.
    void entries_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<int>("code");
        QTest::newRow("9, Tab") << "9" << 9;
        QTest::newRow("13.5 to even") << "13.5" << 14;
        QTest::newRow("12.5 to even") << "12.5" << 12;
        QTest::newRow("254.5 to even") << "254.5" << 254;
        QTest::newRow("255.5 is 256") << "255.5" << 13;
        QTest::newRow("0.5 is 0") << "0.5" << 13;
        QTest::newRow("1.5 is 2") << "1.5" << 2;
        QTest::newRow("0") << "0" << 13;
        QTest::newRow("-5") << "-5" << 13;
        QTest::newRow("256") << "256" << 13;
        QTest::newRow("far too large") << "99999999999999999999999" << 13;
        QTest::newRow("letters") << "abc" << 13;
        QTest::newRow("empty") << "" << 13;
        QTest::newRow("65abc, the letter A") << "65abc" << 65;
        QTest::newRow("a leading blank") << " 32" << 32;
        QTest::newRow("no exponent") << "1e3" << 1;
    }

    void entries() {
        QFETCH(QString, entry);
        QFETCH(int, code);
        SessionRig rig;
        WhenTheDialogOpens([&entry](wedge::WedgeSetupDialog& d) {
            QCOMPARE(d.Text1->text(), QStringLiteral("13"));
            // Selecting all and deleting empties the field first, so the typed entry replaces the
            // 13 rather than following it.
            d.Text1->selectAll();
            QTest::keyClick(d.Text1, Qt::Key_Delete);
            QTest::keyClicks(d.Text1, entry);
            QTest::mouseClick(d.OKButton, Qt::LeftButton);
        });
        rig.program->Window.mnuAdvancedKeyboardWedgeSetup->trigger();
        // The code lands both in the state, as a qint16, and in the stored setting as its decimal
        // text.
        QCOMPARE(rig.program->State.WedgeEndCode, qint16(code));
        QCOMPARE(StoredWedgeEnd(), QString::number(code));

        // Opened again, it shows the value kept; Enter is OK.
        WhenTheDialogOpens([code](wedge::WedgeSetupDialog& d) {
            QCOMPARE(d.Text1->text(), QString::number(code));
            // Return acts as OK, and the kept value passes through unchanged.
            QTest::keyClick(d.Text1, Qt::Key_Return);
        });
        rig.program->Window.mnuAdvancedKeyboardWedgeSetup->trigger();
        QCOMPARE(rig.program->State.WedgeEndCode, qint16(code));
    }

    void leavingWithoutOkChangesNothing_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("the close box") << "close";
    }

    void leavingWithoutOkChangesNothing() {
        QFETCH(QString, how);
        SessionRig rig;
        rig.program->State.WedgeEndCode = 9;
        WhenTheDialogOpens([&how](wedge::WedgeSetupDialog& d) {
            // The typed digits go after the 9 already shown; whichever way the dialog is left,
            // they must be dropped.
            QTest::keyClicks(d.Text1, QStringLiteral("77"));
            if (how == "cancel")
                QTest::mouseClick(d.CancelButton, Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(d.Text1, Qt::Key_Escape);
            else
                d.close();
        });
        rig.program->Window.mnuAdvancedKeyboardWedgeSetup->trigger();
        QCOMPARE(rig.program->State.WedgeEndCode, qint16(9));
        // Leaving without OK stores nothing at all, not even the old 9.
        QCOMPARE(StoredWedgeEnd(), QStringLiteral("<none>"));
    }

    void keyboardWedgeOnChosenTwice() {
        SessionRig rig;
        QAction* on = rig.program->Window.mnuAdvancedKeyboardWedgeOn;
        // The first choice turns the check mark on with no message; the second turns it off and
        // tells the user to unplug the scanner.
        on->trigger();
        QVERIFY(on->isChecked());
        QVERIFY(rig.program->Window.WedgeMenuChecked());
        QVERIFY(rig.dialogs.ShownBoxes().isEmpty());

        on->trigger();
        QVERIFY(!on->isChecked());
        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Unplug the scanner and wait for it to switch off "
                                               "before plugging back into the computer"));
        QCOMPARE(boxes[0].title, QString()); // the program's title
        QVERIFY(boxes[0].icon == Dialogs::Icon::Information);
        QVERIFY(boxes[0].buttons == Dialogs::Buttons::Ok);
        // Nothing of it is stored.
        QCOMPARE(GetSetting(QStringLiteral("KeyboardWedgeOn"), QStringLiteral("<none>")),
                 QStringLiteral("<none>"));
    }

    void resetScanner_data() {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("alreadyPending");
        QTest::newRow("Cancel") << false << false;
        QTest::newRow("OK") << true << false;
        QTest::newRow("Cancel while a reset waits") << false << true;
        QTest::newRow("OK while a reset waits") << true << true;
    }

    void resetScanner() {
        QFETCH(bool, ok);
        QFETCH(bool, alreadyPending);
        SessionRig rig;
        // A reset that is already waiting stays waiting when the user cancels, so the expected
        // flag below is ok || alreadyPending.
        rig.program->State.ResetPending = alreadyPending;
        // The queued answer goes to the confirmation box; the second box, shown only after OK, has
        // just an OK button.
        rig.dialogs.QueueAnswer(ok ? Dialogs::Answer::Ok : Dialogs::Answer::Cancel);
        rig.program->Window.mnuAdvancedReset->trigger();

        const auto& boxes = rig.dialogs.ShownBoxes();
        QCOMPARE(boxes.size(), ok ? 2 : 1);
        QCOMPARE(boxes[0].text, QStringLiteral("Are you Sure you want to reset the scanner?"));
        QCOMPARE(boxes[0].title, QStringLiteral("Loss of information"));
        QVERIFY(boxes[0].icon == Dialogs::Icon::Warning);
        QVERIFY(boxes[0].buttons == Dialogs::Buttons::OkCancel);
        if (ok) {
            QCOMPARE(boxes[1].text,
                     QStringLiteral("Please unplug any attached scanners and then click OK and "
                                    "wait for 5 seconds before plugging the scanner back in."));
            QCOMPARE(boxes[1].title, QString());
            QVERIFY(boxes[1].icon == Dialogs::Icon::None);
            QVERIFY(boxes[1].buttons == Dialogs::Buttons::Ok);
        }
        QCOMPARE(rig.program->State.ResetPending, ok || alreadyPending);
    }

    void aResetRequestedFromTheMenuRunsInTheNextSession() {
        SessionRig rig;
        rig.dialogs.QueueAnswer(Dialogs::Answer::Ok);
        // A reset chosen here is carried out once the next scanner is plugged in and walked: the
        // frame "WE" is sent and the pending flag is cleared.
        rig.program->Window.mnuAdvancedReset->trigger();
        emu::EmulatorScript script;
        rig.Plug(script);
        rig.Walk();
        QVERIFY(rig.frames.contains(link::Frame("WE")));
        QVERIFY(!rig.program->State.ResetPending);
    }
};

ARVO_TEST_MAIN(TestWedgeSetup)
#include "tst_wedge_setup.moc"
