// The main window's lifecycle as users meet it: what it shows at start, the settings it reads,
// one instance only, the notification icon's clicks, minimising, closing and the test mode.
#include "SessionRig.h"
#include "TestMain.h"
#include "mainwindow/StartUp.h"
#include "owner/FrmAbout.h"
#include "owner/OwnerFile.h"
#include "platform/Settings.h"
#include "platform/qt/QtDialogs.h"

#include <QApplication>
#include <QImage>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace arvo;
using arvo::test::SessionRig;

namespace {

// A menu as a user reads it: "-" for a separator, "(off)" for an entry that cannot be chosen,
// the shortcut after a tab, a submenu's entries in brackets.
QString Describe(const QMenu* menu) {
    // Builds one entry per action. The "(off)" mark goes after any shortcut and before any submenu
    // brackets. A submenu is described by calling Describe again on it. QKeySequence::toString
    // defaults to the portable format, so the shortcut reads "Ctrl+C" on every platform.
    QStringList entries;
    for (const QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            entries << QStringLiteral("-");
            continue;
        }
        QString entry = action->text();
        if (!action->shortcut().isEmpty())
            entry += QLatin1Char('\t') + action->shortcut().toString();
        if (!action->isEnabled())
            entry += QStringLiteral("(off)");
        if (action->menu())
            entry += QStringLiteral("[") + Describe(action->menu()) + QStringLiteral("]");
        entries << entry;
    }
    return menu->title() + QStringLiteral(": ") + entries.join(QStringLiteral(" | "));
}

// The offscreen platform has no notification area: the test plays a desktop that has one, or
// not, and lets the window look again as its once-a-second check does.
void PlayTray(MainWindow& w, bool there) {
    // The lambda captures the answer by value, so it stays fixed until the next PlayTray. Calling
    // CheckTray applies the answer at once instead of at TrayWatch's next tick.
    w.SystemTrayAvailable = [there] {
        return there;
    };
    w.CheckTray();
}

void RemoveSetting(const QString& key) {
    // The settings live under an organisation and application both named kProgramTitle, in the
    // group "Settings".
    QSettings(kProgramTitle, kProgramTitle).remove(QStringLiteral("Settings/") + key);
}

} // namespace

// Lets QTest::addColumn and QFETCH carry Buttons and Answer values in enterAnswersTheDefault's
// rows.
Q_DECLARE_METATYPE(arvo::Dialogs::Buttons)
Q_DECLARE_METATYPE(arvo::Dialogs::Answer)

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    // Clears Show, WedgeEnd and comm before each test, so no test reads values left by another
    // test or an earlier run. startUp and aSecondStartHandsOverAndEnds write some of them.
    void init() {
        test::FailOnUnexpectedWarnings();
        RemoveSetting(QStringLiteral("Show"));
        RemoveSetting(QStringLiteral("WedgeEnd"));
        RemoveSetting(QStringLiteral("comm"));
    }

    void theWindowAsDesigned() {
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Arvo Scanner V1.3"));
        QStringList menus;
        for (QAction* action : w.menuBar()->actions())
            menus << Describe(action->menu());
        // The four menus, in menu-bar order, with their shortcuts and separators. Open, Program
        // and Bluetooth are expected to be disabled.
        QCOMPARE(menus, QStringList({
                            "&File: Open(off) | Program(off) | Save | - | Chip History…",
                            "&Edit: &Copy\tCtrl+C | - | Select All | Select None",
                            "&Advanced: Keyboard Wedge[Keyboard Wedge: Keyboard Wedge On | "
                            "Keyboard Wedge Setup] | - | Bluetooth(off) | - | Reset Scanner",
                            "&Help: User Guide | - | Check For Updates | - | About",
                        }));
        QVERIFY(w.mnuAdvancedKeyboardWedgeOn->isCheckable());
        QVERIFY(!w.mnuAdvancedKeyboardWedgeOn->isChecked());
        QCOMPARE(Describe(w.mPopupSys), QStringLiteral("&SysTray: &Restore | &Exit"));

        // Tests and readers find every control and command by the program's own names.
        for (const char* name :
             {"mnuFileOpen", "mnuFileProgram", "mnuFileSave", "mnuEditCopy", "mnuEditSelectAll",
              "mnuEditSelectNone", "mnuAdvancedKeyboardWedgeOn", "mnuAdvancedKeyboardWedgeSetup",
              "mnuAdvancedBluetooth", "mnuAdvancedReset", "mnuHelpUserGuide", "mnuHelpUpdate",
              "mnuHelpAbout", "mPopRestore", "mPopExit"})
            QVERIFY2(w.findChild<QAction*>(QLatin1String(name)), name);
        for (const char* name : {"ChipListBox", "ProgressLabel", "UpdateLabel", "Image1"})
            QVERIFY2(w.findChild<QWidget*>(QLatin1String(name)), name);

        QCOMPARE(w.ChipListHeading->text(), QStringLiteral("Scanned Chip Numbers      Name"));
        QCOMPARE(w.ChipListBox->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(w.Progress(), QStringLiteral("Progress: No scanner detected"));
        QCOMPARE(w.UpdateLabel->text(), QStringLiteral("Last Update:"));
        // Building the window sets Timer1 to one second and Timer2 to half a second but starts
        // neither.
        QCOMPARE(w.Timer1.interval(), 1000);
        QCOMPARE(w.Timer2.interval(), 500);
        // Nothing runs before start-up.
        QVERIFY(!w.Timer1.isActive() && !w.Timer2.isActive());
        QVERIFY(!rig.program->Wedge.WedgeTimer.isActive());
        // A null QIcon yields a null pixmap, so a 16x16 result shows that both scanner icons carry
        // an image.
        for (const QIcon* icon : {&w.ScannerOnIcon, &w.ScannerOffIcon})
            QCOMPARE(icon->pixmap(16, 16).size(), QSize(16, 16));
    }

    void theLayoutReadsWellAtAnySize_data() {
        QTest::addColumn<QSize>("size");
        // An invalid QSize leaves the window at its own size. resize is clamped to the window's
        // minimum size, so the (1, 1) row passes only if that minimum keeps the contents readable.
        QTest::newRow("default") << QSize();
        QTest::newRow("smallest") << QSize(1, 1);
        QTest::newRow("large") << QSize(1400, 1000);
    }

    void theLayoutReadsWellAtAnySize() {
        QFETCH(QSize, size);
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        if (size.isValid())
            w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Nothing cut off or overlapping: the heading, the list and both lines one under the
        // other, each wide enough for its text, inside the window.
        const QList<QWidget*> column{w.ChipListHeading, w.ChipListBox, w.ProgressLabel,
                                     w.UpdateLabel};
        for (int i = 0; i < column.size(); ++i) {
            QWidget* c = column[i];
            // rect() starts at 0,0 while geometry() is in parent coordinates. The check therefore
            // places each widget inside Image1's area.
            QVERIFY2(w.Image1->rect().contains(c->geometry()), c->objectName().toLatin1());
            if (i > 0)
                QVERIFY(column[i - 1]->geometry().bottom() < c->geometry().top());
        }
        for (QLabel* label : {w.ChipListHeading, w.UpdateLabel})
            QVERIFY(label->width() >= label->sizeHint().width());
        // The longest progress text is set before its label's width is checked against its size
        // hint.
        w.SetProgress(QStringLiteral("Progress: Scanner connected, safe to remove"));
        QVERIFY(w.ProgressLabel->width() >= w.ProgressLabel->sizeHint().width());
        // The list must be at least five text lines tall.
        QVERIFY(w.ChipListBox->height() >= 5 * w.ChipListBox->fontMetrics().height());
    }

    void startUp_data() {
        QTest::addColumn<QString>("wedgeEnd"); // a null text: no value stored
        QTest::addColumn<int>("code");
        // Absent, 0, 256, negative and non-numeric values all give 13. Values from 1 to 255 are
        // kept, and surrounding blanks are trimmed. Fractions round half to even: 12.5 gives 12
        // and 13.5 gives 14.
        QTest::newRow("absent") << QString() << 13;
        QTest::newRow("9") << "9" << 9;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("255") << "255" << 255;
        QTest::newRow("0") << "0" << 13;
        QTest::newRow("256") << "256" << 13;
        QTest::newRow("-9") << "-9" << 13;
        QTest::newRow("x") << "x" << 13;
        QTest::newRow("empty") << "" << 13;
        QTest::newRow("65abc is no number") << "65abc" << 13;
        QTest::newRow("blanks around") << " 42 " << 42;
        QTest::newRow("12.5 to even") << "12.5" << 12;
        QTest::newRow("13.5 to even") << "13.5" << 14;
    }

    void startUp() {
        QFETCH(QString, wedgeEnd);
        QFETCH(int, code);
        if (!wedgeEnd.isNull())
            SaveSetting(QStringLiteral("WedgeEnd"), wedgeEnd);
        QTemporaryDir programFolder;
        SessionRig rig;
        ProgramState& s = rig.program->State;
        s.ProgramFolder = programFolder.path();
        // Whatever was left before start-up is cleared.
        s.KeyboardMode = s.ResetPending = s.ShowExtraProgress = s.ShowSerialInCaption = true;
        s.PortState[7] = PortScannerAttached;

        // Start returns true here because no other instance holds the lock; compare the second
        // start in aSecondStartHandsOverAndEnds.
        QVERIFY(rig.program->Start());
        QCOMPARE(s.WedgeEndCode, qint16(code));
        QVERIFY(!s.KeyboardMode && !s.ResetPending);
        QVERIFY(!s.ShowExtraProgress && !s.ShowSerialInCaption);
        QCOMPARE(s.PortState[7], qint16(PortNotExamined));
        // The service URL comes from the ARVO_SERVICE_URL environment variable; when it is unset
        // both sides are an empty string.
        QCOMPARE(s.ServiceBaseUrl, qEnvironmentVariable("ARVO_SERVICE_URL"));
        // A first start without the owner file: the defaults, and no file made.
        QCOMPARE(s.OwnerRecord.Name, QStringLiteral("Not Registered"));
        QCOMPARE(s.OwnerRecord.PostCode, QStringLiteral("AA0 0AA"));
        QCOMPARE(s.OwnerRecord.Country, qint16(1));
        // The folder stays empty: the default owner values are not written out.
        QVERIFY(QDir(programFolder.path()).isEmpty());
        // The setting is read, never rewritten.
        QCOMPARE(GetSetting(QStringLiteral("WedgeEnd"), QStringLiteral("<none>")),
                 wedgeEnd.isNull() ? QStringLiteral("<none>") : wedgeEnd);

        MainWindow& w = rig.program->Window;
        QVERIFY(w.isVisible());
        QCOMPARE(w.Progress(), QStringLiteral("Progress: No scanner detected"));
        // After Start both window timers run, while the wedge timer waits for a wedge session.
        QVERIFY(w.Timer1.isActive() && w.Timer2.isActive());
        QVERIFY(!rig.program->Wedge.WedgeTimer.isActive());
        QVERIFY(w.mnuAdvancedKeyboardWedgeOn->isEnabled());
        QCOMPARE(s.TrayIcon.TipText(), QStringLiteral("Arvo Scanner offline"));
        // Tip keeps 64 characters, whatever the length of the text shown.
        QCOMPARE(s.TrayIcon.Tip.size(), 64);
        QVERIFY(!s.TrayIcon.Connected);
    }

    void theOwnerOfTheFileIsShownInTheAboutBox() {
        // Start-up builds the country table and reads the owner file from the program's
        // folder; Help → About shows both.
        QTemporaryDir programFolder;
        {
            // A separate ProgramState writes the owner file into the folder. Its scope ends before
            // the rig starts, so only the file carries the values over.
            ProgramState writer;
            writer.ProgramFolder = programFolder.path();
            writer.OwnerRecord.Name = QStringLiteral("Ann");
            writer.OwnerRecord.Country = 3;
            QVERIFY(owner::WriteOwnerFile(writer));
        }
        SessionRig rig;
        rig.program->State.ProgramFolder = programFolder.path();
        QVERIFY(rig.program->Start());
        QCOMPARE(rig.program->State.OwnerRecord.Name, QStringLiteral("Ann"));

        // The box asks the web service before it shows; answer it once it is up.
        QStringList shown;
        // The About box runs modally, so trigger() returns only once the box closes. The 20 ms
        // timer fires inside the box's event loop, reads both labels and closes it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&shown] {
            if (auto* about = qobject_cast<owner::frmAbout*>(QApplication::activeModalWidget())) {
                shown = {about->RegNameLabel->text(), about->CountryLabel->text()};
                about->close();
            }
        });
        poll.start(20);
        rig.program->Window.mnuHelpAbout->trigger();
        // This is the label text expected for country 3, with its trailing blank.
        QCOMPARE(shown, QStringList({"Registered Name: Ann", "Registration Country: Germany "}));
    }

    void theBackgroundPicture_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("shown");
        QTest::newRow("a picture") << "jpeg" << true;
        QTest::newRow("missing") << "none" << false;
        QTest::newRow("not a picture") << "text" << false;
        QTest::newRow("a folder by that name") << "folder" << false;
        // Installed, the program is in bin/ and its picture in share/arvo-scanner/ beside it.
        QTest::newRow("installed") << "installed jpeg" << true;
    }

    void theBackgroundPicture() {
        QFETCH(QString, kind);
        QFETCH(bool, shown);
        QTemporaryDir top;
        QString programFolder = top.path();
        QDir pictureFolder(top.path());
        if (kind.startsWith(QLatin1String("installed "))) {
            // Strips the ten-character "installed " prefix to leave the kind. The picture then
            // goes in share/arvo-scanner and the program folder is bin beside it.
            kind.remove(0, 10);
            programFolder = top.filePath(QStringLiteral("bin"));
            pictureFolder.setPath(top.filePath(QStringLiteral("share/arvo-scanner")));
            QVERIFY(QDir().mkpath(programFolder) && QDir().mkpath(pictureFolder.path()));
        }
        const QString path = pictureFolder.filePath(QStringLiteral("back.jpg"));
        if (kind == "jpeg") {
            // A real JPEG named back.jpg is shown. A text file by that name, a folder by that
            // name, or no file at all gives no picture.
            QImage image(64, 48, QImage::Format_RGB32);
            image.fill(Qt::cyan);
            QVERIFY(image.save(path, "JPEG"));
        } else if (kind == "text") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("this is no picture\n");
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(path));
        }
        SessionRig rig;
        rig.program->State.ProgramFolder = programFolder;
        QVERIFY(rig.program->Start());
        QVERIFY(QTest::qWaitForWindowExposed(&rig.program->Window));
        QCOMPARE(rig.program->Window.Image1->HasPicture(), shown);
    }

    void aSecondStartHandsOverAndEnds() {
        SessionRig first;
        QVERIFY(first.program->Start());
        MainWindow& w = first.program->Window;
        // The first instance is left minimised and hidden.
        w.setWindowState(Qt::WindowMinimized);
        w.hide();

        SessionRig second;
        // The second Start returns false, shows nothing and starts no timer. Its only effect is
        // writing Show=True for the first instance to find.
        QVERIFY(!second.program->Start());
        QVERIFY(!second.program->Window.isVisible());
        QVERIFY(!second.program->Window.Timer1.isActive());
        QCOMPARE(GetSetting(QStringLiteral("Show")), QStringLiteral("True"));

        // The first shows its window at its next Timer2 tick, no longer minimised, in front.
        QTRY_VERIFY_WITH_TIMEOUT(w.isVisible(), 2000);
        QCOMPARE(GetSetting(QStringLiteral("Show")), QStringLiteral("False"));
        QVERIFY(!(w.windowState() & Qt::WindowMinimized));
        QTRY_VERIFY(w.isActiveWindow());

        // Once the first has ended, a start runs.
        first.program->Unload();
        SessionRig third;
        QVERIFY(third.program->Start());
    }

    void theIconsClicks_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<bool>("restored");
        // Trigger and DoubleClick restore the window; Context and MiddleClick leave it hidden.
        QTest::newRow("left click") << int(QSystemTrayIcon::Trigger) << true;
        QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << true;
        QTest::newRow("right click") << int(QSystemTrayIcon::Context) << false;
        QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
    }

    void theIconsClicks() {
        QFETCH(int, reason);
        QFETCH(bool, restored);
        SessionRig rig;
        QVERIFY(rig.program->Start());
        MainWindow& w = rig.program->Window;
        // With a notification area present, minimising hides the window instead of leaving it on
        // the taskbar.
        PlayTray(w, true);
        w.showMaximized();
        // The window is minimised on top of maximised. After restoring, its state with
        // WindowActive masked out must be exactly NoState, so restoring drops the maximised state
        // as well.
        w.setWindowState(w.windowState() | Qt::WindowMinimized);
        QTRY_VERIFY(w.isHidden());

        // Calls the activation slot directly, since the offscreen platform sends no tray clicks.
        w.TrayIcon_Activated(QSystemTrayIcon::ActivationReason(reason));
        QCOMPARE(w.isVisible(), restored);
        if (restored) {
            QCOMPARE(w.windowState() & ~Qt::WindowActive, Qt::WindowNoState);
            QTRY_VERIFY(w.isActiveWindow());
        }
    }

    void minimising_data() {
        QTest::addColumn<bool>("withIcon");
        QTest::newRow("with the notification icon") << true;
        QTest::newRow("on a desktop without one") << false;
    }

    void minimising() {
        QFETCH(bool, withIcon);
        SessionRig rig;
        // Counts each request to end the program, in place of the rig's EndProgram.
        int ended = 0;
        rig.program->EndProgram = [&ended] {
            ++ended;
        };
        QVERIFY(rig.program->Start());
        MainWindow& w = rig.program->Window;
        PlayTray(w, withIcon);
        QCOMPARE(w.TrayIconVisible(), withIcon);
        // With the icon, hiding follows later event processing, hence QTRY_VERIFY. Without it, a
        // short wait shows the window staying minimised rather than hidden.
        w.showMinimized();
        if (withIcon) {
            QTRY_VERIFY(w.isHidden());
        } else {
            QTest::qWait(50);
            QVERIFY(w.isVisible() && w.isMinimized());
        }
        // Hiding never ends the program: it still walks the ports.
        QCOMPARE(ended, 0);
        QVERIFY(w.Timer1.isActive());

        // "&Restore" brings it back; "&Exit" ends the program with the icon gone.
        w.mPopRestore->trigger();
        QVERIFY(w.isVisible() && !w.isMinimized());
        // Exit ends the program exactly once, hides the icon, stops TrayWatch and both timers, and
        // releases the instance lock.
        w.mPopExit->trigger();
        QCOMPARE(ended, 1);
        QVERIFY(!w.TrayIconVisible());
        QVERIFY(!w.TrayWatch.isActive());
        QVERIFY(!w.Timer1.isActive() && !w.Timer2.isActive());
        QVERIFY(!rig.program->Instance.IsLocked());
    }

    void keyboardModeHidesTheWindowOnlyWhereTheIconBringsItBack_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("with the notification icon") << true;
        QTest::newRow("on a desktop without one") << false;
    }

    void keyboardModeHidesTheWindowOnlyWhereTheIconBringsItBack() {
        QFETCH(bool, tray);
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        // The availability answer is set before Start, so start-up already sees it.
        w.SystemTrayAvailable = [tray] {
            return tray;
        };
        QVERIFY(rig.program->Start());
        // Checking the wedge menu and then walking an emulated scanner scripted with
        // scanner-version W1 leaves the wedge running.
        w.SetWedgeMenuChecked(true);
        emu::EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1")));
        rig.Plug(script);
        rig.Walk();
        QVERIFY(rig.program->Wedge.Running());
        // With the icon the window is hidden; without it the window is only minimised, so it can
        // still be reached.
        QCOMPARE(w.isHidden(), tray);
        QCOMPARE(w.isMinimized(), !tray);
    }

    void trayComesAndGoes() {
        // Started at login before the panel: no notification area yet.
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        w.SystemTrayAvailable = [] {
            return false;
        };
        QVERIFY(rig.program->Start());
        // The tray object exists and TrayWatch ticks every second even without a notification
        // area, so the icon can appear later.
        QVERIFY(w.Tray);
        QVERIFY(w.TrayWatch.isActive());
        QCOMPARE(w.TrayWatch.interval(), 1000);
        QVERIFY(!w.TrayIconVisible());
        w.showMinimized();
        QTest::qWait(50);
        QVERIFY(w.isVisible() && w.isMinimized());

        // The panel comes: the icon is there, and the minimised window moves into it.
        PlayTray(w, true);
        QVERIFY(w.TrayIconVisible());
        // Once the area appears, the already minimised window moves into it.
        QVERIFY(w.isHidden());

        // The panel goes (it crashed, or the user removed it): the window comes back where the
        // user can find it.
        PlayTray(w, false);
        QVERIFY(!w.TrayIconVisible());
        // When the area goes, the hidden window comes back minimised rather than staying out of
        // reach.
        QVERIFY(w.isVisible() && w.isMinimized());
        w.RestoreWindow();
        QVERIFY(w.isVisible() && !w.isMinimized());
    }

    void startingMinimized_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("into the notification area") << true;
        QTest::newRow("minimised where there is none") << false;
    }

    void startingMinimized() {
        QFETCH(bool, tray);
        SessionRig rig;
        MainWindow& w = rig.program->Window;
        w.SystemTrayAvailable = [tray] {
            return tray;
        };
        // Start(true) starts minimised. The short wait lets the window's state settle before it is
        // checked.
        QVERIFY(rig.program->Start(true));
        QTest::qWait(20);
        QCOMPARE(w.isHidden(), tray);
        QCOMPARE(w.isMinimized(), !tray);
        QVERIFY(w.Timer1.isActive());
        // A second start brings it up.
        SaveSetting(QStringLiteral("Show"), QStringLiteral("True"));
        rig.program->Timer2_Timer();
        QVERIFY(w.isVisible() && !w.isMinimized());
    }

    void aMouseMoveOverTheWindowIsNoIconMessage_data() {
        QTest::addColumn<int>("x");
        // Each x is a horizontal position inside the 700x500 window. The move goes first to the
        // child under (x, 200) and then to the hidden window itself.
        QTest::newRow("514, left button up") << 514;
        QTest::newRow("515, double click") << 515;
        QTest::newRow("517, right button up") << 517;
    }

    void aMouseMoveOverTheWindowIsNoIconMessage() {
        QFETCH(int, x);
        SessionRig rig;
        QVERIFY(rig.program->Start());
        MainWindow& w = rig.program->Window;
        w.resize(700, 500);
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QWidget* target = w.childAt(x, 200);
        QVERIFY(target);
        QTest::mouseMove(target, target->mapFrom(&w, QPoint(x, 200)));
        // Also sent to the window when hidden, as the icon's messages once were.
        w.hide();
        // sendEvent delivers synchronously to the hidden window. Neither the window nor the tray
        // menu may appear afterwards.
        QMouseEvent move(QEvent::MouseMove, QPointF(x, 10), QPointF(x, 10), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &move);
        QTest::qWait(20);
        QVERIFY(w.isHidden());
        QVERIFY(!w.mPopupSys->isVisible());
    }

    void closingAfterAKeyboardModeSessionEndsTheProgram() {
        SessionRig rig;
        int ended = 0;
        rig.program->EndProgram = [&ended] {
            ++ended;
        };
        QVERIFY(rig.program->Start());
        MainWindow& w = rig.program->Window;
        w.SetWedgeMenuChecked(true);
        emu::EmulatorScript script;
        QVERIFY(script.Set(QStringLiteral("scanner-version"), QStringLiteral("W1")));
        rig.Plug(script);
        rig.Walk();
        // The wedge session has switched the program into keyboard mode.
        QVERIFY(rig.program->State.KeyboardMode);
        // Out of the way of typing; with no notification icon to bring it back, minimised.
        QVERIFY(w.isVisible() && w.isMinimized());
        QCOMPARE(ended, 0);

        // Restore then close: closing ends the program once, closes MSComm3 and stops WedgeTimer.
        w.mPopRestore->trigger();
        QVERIFY(w.isVisible());
        w.close();
        QCOMPARE(ended, 1);
        QVERIFY(!rig.program->Wedge.MSComm3().IsOpen());
        QVERIFY(!rig.program->Wedge.WedgeTimer.isActive());
    }

    void testMode_data() {
        QTest::addColumn<QStringList>("answers"); // one per Ctrl+J; "<cancel>" cancels
        QTest::addColumn<bool>("on");
        // Only the exact code turns test mode on. Entering it a second time turns it off again, a
        // wrong code afterwards leaves it on, and a trailing blank is not trimmed.
        QTest::newRow("the code") << QStringList{kTestModeAccessCode} << true;
        QTest::newRow("the code twice")
            << QStringList{kTestModeAccessCode, kTestModeAccessCode} << false;
        QTest::newRow("a wrong code") << QStringList{"1234"} << false;
        QTest::newRow("the code with a blank") << QStringList{kTestModeAccessCode + " "} << false;
        QTest::newRow("on, then a wrong code") << QStringList{kTestModeAccessCode, "x"} << true;
        QTest::newRow("cancelled") << QStringList{"<cancel>"} << false;
    }

    void testMode() {
        QFETCH(QStringList, answers);
        QFETCH(bool, on);
        SessionRig rig;
        QVERIFY(rig.program->Start());
        MainWindow& w = rig.program->Window;
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // Each answer is queued before its Ctrl+J, so the scripted input box returns it.
        // std::nullopt means Cancel.
        for (const QString& answer : answers) {
            rig.dialogs.QueueInput(answer == "<cancel>" ? std::nullopt
                                                        : std::optional<QString>(answer));
            QTest::keyClick(w.ChipListBox, Qt::Key_J, Qt::ControlModifier);
        }
        const auto& boxes = rig.dialogs.ShownBoxes();
        // Every Ctrl+J shows two boxes, the OK warning and then the input box. Only the first
        // press's pair is checked in detail.
        QCOMPARE(boxes.size(), 2 * answers.size());
        QCOMPARE(boxes[0].text, QStringLiteral("This will put the software in test mode until the "
                                               "program is restarted"));
        QVERIFY(boxes[0].buttons == Dialogs::Buttons::Ok);
        QVERIFY(boxes[1].kind == test::ScriptedDialogs::Kind::Input);
        QCOMPARE(boxes[1].text, QStringLiteral("Please enter code from Tallisk"));
        QCOMPARE(boxes[1].title, QStringLiteral("Authorization code required"));
        // Nothing else is said, whatever the answer.
        QCOMPARE(rig.program->State.ShowExtraProgress, on);
        QCOMPARE(rig.program->State.ShowSerialInCaption, on);
    }

    // Enter gives a question's default answer: No where a hasty Yes would lose chips.
    void enterAnswersTheDefault_data() {
        QTest::addColumn<Dialogs::Buttons>("buttons");
        QTest::addColumn<Dialogs::Answer>("answer");
        QTest::newRow("yes or no") << Dialogs::Buttons::YesNo << Dialogs::Answer::Yes;
        QTest::newRow("yes or no, no by default")
            << Dialogs::Buttons::YesNoDefaultNo << Dialogs::Answer::No;
        QTest::newRow("ok or cancel") << Dialogs::Buttons::OkCancel << Dialogs::Answer::Ok;
    }
    void enterAnswersTheDefault() {
        QFETCH(Dialogs::Buttons, buttons);
        QFETCH(Dialogs::Answer, answer);
        // Uses the real QtDialogs instead of the scripted ones, so Return goes to a real message
        // box.
        QtDialogs dialogs(kProgramTitle);
        bool pressed = false;
        QTimer enter;
        // MessageBox blocks in its own event loop, where this timer finds the modal box every 20
        // ms. pressed makes sure only one Return is ever sent, since the timer keeps running until
        // the test ends.
        QObject::connect(&enter, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (box == nullptr || pressed)
                return;
            pressed = true;
            QTest::keyClick(box, Qt::Key_Return);
        });
        enter.start(20);
        QCOMPARE(dialogs.MessageBox(QStringLiteral("Do you want to clear the scanned chips from "
                                                   "memory?"),
                                    QStringLiteral("Clearing Scanned Chips"), buttons,
                                    Dialogs::Icon::None),
                 answer);
        // Confirms that the answer came from the Return key, not from the box closing some other
        // way.
        QVERIFY(pressed);
    }
};

ARVO_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
