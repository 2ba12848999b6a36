#pragma once

#include "history/ChipCountries.h"
#include "history/ChipHistory.h"
#include "history/HistoryReader.h"
#include "history/SharedHistory.h"
#include "link/LinkDriver.h"
#include "link/PortWalk.h"
#include "link/WalkTrigger.h"
#include "mainwindow/MainWindow.h"
#include "owner/OwnerWindows.h"
#include "platform/Clock.h"
#include "platform/DeviceWatcher.h"
#include "platform/Dialogs.h"
#include "platform/InstanceLock.h"
#include "platform/KeyInjector.h"
#include "platform/PortDirectory.h"
#include "platform/qt/QtHttpClient.h"
#include "platform/qt/QtSerialControl.h"
#include "session/ScannerSession.h"
#include "state/ProgramState.h"
#include "wedge/KeyboardWedge.h"

#include <functional>
#include <memory>

namespace arvo {

// The running program: its state, its serial controls, the link, the session, the port walk,
// the keyboard wedge and the main window, wired together. main() builds one with the real
// clock, dialogs and key injection; tests build theirs with a virtual clock, scripted answers
// and, unless they type into a real window, keys that are only recorded.
class Program {
public:
    // keys: the key injection of this desktop when none is given.
    Program(Clock& clock, Dialogs& dialogs, PortDirectory& directory,
            session::ScannerSession::WallClock now = &QDateTime::currentDateTime,
            std::unique_ptr<KeyInjector> keys = {});

    // Start-up, load and the first showing of the window; minimized: straight into the
    // notification area, or minimised where there is none. False when another instance of the
    // program already runs: it has been asked to show its window, nothing of this one was
    // shown, and this one must end at once.
    bool Start(bool minimized = false);
    // Timer2: a second start of the program asked, through "Show", to see the window; it comes
    // back from the notification area or from being minimised, in front.
    void Timer2_Timer();

    // Walks the ports the moment watcher tells of a device coming or going, besides Timer1.
    void WatchDevices(DeviceWatcher& watcher);

    // Ends the program at once, as the close box does: the notification icon goes, every port
    // is closed (so no lock file stays behind) and EndProgram runs.
    void Unload();
    // How the program ends once unloaded. main() ends the process with status 0 at once, even
    // from inside a session's wait; tests record the call instead.
    std::function<void()> EndProgram;

    // The commands of the menus and the hidden test-mode key.
    void mnuEditCopy_Click();
    void mnuEditSelectAll_Click();
    void mnuEditSelectNone_Click();
    void mnuFileSave_Click();
    void mnuFileChipHistory_Click();
    void mnuAdvancedKeyboardWedgeOn_Click(bool checked);
    void mnuAdvancedKeyboardWedgeSetup_Click();
    void mnuAdvancedReset_Click();
    void TestModeKey_Press();

    ProgramState State;
    QtSerialControl MSComm1;
    QtSerialControl MSComm2;
    MainWindow Window;
    std::unique_ptr<KeyInjector> Keys;
    // Owns MSComm3.
    wedge::KeyboardWedge Wedge;
    link::LinkDriver Link;
    session::ScannerSession Session;
    link::PortWalk Walk;
    // Held while this instance runs.
    InstanceLock Instance;
    // The about box, the registration window and the update check ask the web service here.
    QtHttpClient Http;
    owner::OwnerContext Owner;
    // Every chip ever read, kept by each session before its clearing question.
    history::ChipCountries Countries;
    history::ChipHistory History;
    // Sends what History keeps to the history the practice's desks share, once one is set.
    history::SharedHistory Shared;
    link::WalkTrigger Trigger;

private:
    // When the window is created: settings, single instance, timers, flags, owner record.
    bool StartUp();
    // When the window is loaded: the notification icon and the background picture.
    void Load();

    // Sends to the shared history the settings name, if any.
    void ConfigureShared();
    // "Shared history…" of the history window.
    void OpenSharedSetup(QWidget* over);

    // A chip list row's tooltip: the chip's country and its earlier scans.
    QString ChipTip(const QString& chip);

    Dialogs& dialogs_;
    session::ScannerSession::WallClock now_;
    // The number in the history of the last read-out kept; 0 when none.
    qint64 lastReadOut_ = 0;
    // Reads the history kept to last (it may have been set aside and started anew).
    std::unique_ptr<session::ChipKeeper> keeper_;
    std::unique_ptr<session::ChipKeeper> typedKeeper_;
    std::unique_ptr<history::HistoryReader> tipReader_;
    // The same across every desk, while a shared history answers.
    std::unique_ptr<history::HistoryReader> tipSharedReader_;
};

} // namespace arvo
