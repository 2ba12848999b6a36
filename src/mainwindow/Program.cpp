#include "mainwindow/Program.h"

#include "history/ChipHistoryWindow.h"
#include "history/HistoryReader.h"
#include "history/SharedHistoryDialog.h"
#include "history/SharedPassword.h"
#include "mainwindow/ChipListCommands.h"
#include "mainwindow/StartUp.h"
#include "owner/Countries.h"
#include "owner/OwnerFile.h"
#include "owner/OwnerWindows.h"
#include "owner/Service.h"
#include "platform/LocaleInfo.h"
#include "platform/Settings.h"
#include "state/DataFiles.h"
#include "wedge/WedgeSetup.h"
#include "wedge/WedgeSetupDialog.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace arvo {

namespace {

// The session's records into the chip history.
class HistoryKeeper final : public session::ChipKeeper {
public:
    // readOutKept: the read-out numbered session is in the history (0: it could not be kept).
    HistoryKeeper(history::ChipHistory& history, std::function<void(qint64 session)> readOutKept)
        : history_(history), readOutKept_(std::move(readOutKept)) {}
    Outcome Keep(const Records& records) override {
        const history::KeepOutcome outcome = history_.Keep(
            {records.listedAt, records.scannerSerial, records.scannerVersion, records.texts});
        lastReadOut_ = outcome.session;
        readOutKept_(outcome.session);
        return {outcome.IsKept(), outcome.Message()};
    }
    void ReadOutCleared(bool cleared) override {
        // Failing to note it costs no chip: the next read-out of that scanner then counts its
        // records as new scans.
        history_.MarkCleared(lastReadOut_, cleared);
    }

private:
    history::ChipHistory& history_;
    std::function<void(qint64)> readOutKept_;
    qint64 lastReadOut_ = 0;
};

// The numbers typed in keyboard-wedge mode into the chip history. They are on the screen of
// another program already and on no scanner any more, so the messages say what becomes of them.
class TypedNumberKeeper final : public session::ChipKeeper {
public:
    explicit TypedNumberKeeper(history::ChipHistory& history) : history_(history) {}
    Outcome Keep(const Records& records) override {
        const history::KeepOutcome outcome = history_.Keep(
            {records.listedAt, records.scannerSerial, records.scannerVersion, records.texts});
        const QString nl = QStringLiteral("\n");
        switch (outcome.result) {
        case history::KeepOutcome::Result::Kept:
            return {true, {}};
        case history::KeepOutcome::Result::KeptInFreshHistory:
            return {true, QStringLiteral("The chip history was damaged. It has been kept "
                                         "unchanged as") +
                              nl + outcome.setAsidePath + nl +
                              QStringLiteral("and a new chip history has been started in") + nl +
                              outcome.path + nl + nl +
                              QStringLiteral("The chip numbers typed are saved in the new "
                                             "history.")};
        case history::KeepOutcome::Result::NotKept:
            break;
        }
        return {false,
                QStringLiteral("The chip numbers typed in keyboard wedge mode could not be saved "
                               "in the chip history: ") +
                    outcome.reason + QLatin1Char('.') + nl + nl + QStringLiteral("Chip history: ") +
                    outcome.path + nl + nl +
                    QStringLiteral("Typing goes on. The program holds the numbers and saves them "
                                   "with the next number typed once the history can be written "
                                   "again; numbers still held when the program ends are not "
                                   "saved.")};
    }

private:
    history::ChipHistory& history_;
};

// Soon after start-up, but after the window has shown.
constexpr int kIntegrityCheckDelayMs = 2000;

} // namespace

Program::Program(Clock& clock, Dialogs& dialogs, PortDirectory& directory,
                 session::ScannerSession::WallClock now, std::unique_ptr<KeyInjector> keys)
    : MSComm1(directory, true), MSComm2(directory, false),
      Keys(keys ? std::move(keys) : MakeKeyInjector()),
      Wedge(State, std::make_unique<QtSerialControl>(directory, true), Window, *Keys, dialogs),
      Link(State, MSComm1, clock),
      Session(State, MSComm1, Wedge, Link, Window, dialogs, clock, now),
      Walk(State, MSComm2, Wedge, Window, clock,
           [this](int port) { Session.RunScannerSession(port); }),
      Instance(kInstanceLockName), Owner{State, dialogs, Http, &LocaleTelephoneCode,
                                         [this] {
                                             Unload();
                                         }},
      History(Countries), Shared(History),
      Trigger(State, directory, clock, [this] { Walk.ScanPorts(); }), dialogs_(dialogs),
      now_(std::move(now)), keeper_(std::make_unique<HistoryKeeper>(History,
                                                                    [this](qint64 session) {
                                                                        // The list's tooltips count
                                                                        // the scans before this
                                                                        // read-out.
                                                                        lastReadOut_ = session;
                                                                        tipReader_.reset();
                                                                        Window.RefreshChipTips();
                                                                    })),
      typedKeeper_(std::make_unique<TypedNumberKeeper>(History)) {
    QObject::connect(&Window.Timer1, &QTimer::timeout, [this] {
        Walk.ScanPorts();
        // A device that came or went during that walk is walked for now.
        Trigger.WalkEnded();
    });
    QObject::connect(&Window.Timer2, &QTimer::timeout, [this] { Timer2_Timer(); });
    QObject::connect(&Window, &MainWindow::unloadRequested, [this] { Unload(); });

    QObject::connect(Window.mnuEditCopy, &QAction::triggered, [this] { mnuEditCopy_Click(); });
    QObject::connect(Window.mnuEditSelectAll, &QAction::triggered,
                     [this] { mnuEditSelectAll_Click(); });
    QObject::connect(Window.mnuEditSelectNone, &QAction::triggered,
                     [this] { mnuEditSelectNone_Click(); });
    QObject::connect(Window.mnuFileSave, &QAction::triggered, [this] { mnuFileSave_Click(); });
    QObject::connect(Window.mnuFileChipHistory, &QAction::triggered,
                     [this] { mnuFileChipHistory_Click(); });
    QObject::connect(Window.mnuAdvancedKeyboardWedgeOn, &QAction::triggered,
                     [this](bool checked) { mnuAdvancedKeyboardWedgeOn_Click(checked); });
    QObject::connect(Window.mnuAdvancedKeyboardWedgeSetup, &QAction::triggered,
                     [this] { mnuAdvancedKeyboardWedgeSetup_Click(); });
    QObject::connect(Window.mnuAdvancedReset, &QAction::triggered,
                     [this] { mnuAdvancedReset_Click(); });
    QObject::connect(Window.TestModeKey, &QAction::triggered, [this] { TestModeKey_Press(); });
    QObject::connect(Window.mnuHelpUserGuide, &QAction::triggered,
                     [this] { owner::OpenUserGuide(State, dialogs_, &Window); });
    QObject::connect(Window.mnuHelpUpdate, &QAction::triggered,
                     [this] { owner::ShowUpdateWindow(Owner, &Window); });
    QObject::connect(Window.mnuHelpAbout, &QAction::triggered,
                     [this] { owner::ShowAboutBox(Owner, &Window); });

    Session.SetChipKeeper(keeper_.get());
    Wedge.SetChipKeeper(typedKeeper_.get(), [this] { return now_(); });
    // Numbers held back while a window of this program had the focus go out once it has left.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &Wedge.WedgeTimer,
                     [this] { Wedge.FocusChanged(); });
    // The chip list names the country of a chip number in the row's tooltip, and how often
    // the chip was seen before this read-out.
    Window.ChipTip = [this](const QString& chip) {
        return ChipTip(chip);
    };

    State.ProgramFolder = QCoreApplication::applicationDirPath();
}

QString Program::ChipTip(const QString& chip) {
    QStringList lines;
    const QString country = Countries.NameFor(chip);
    if (!country.isEmpty())
        lines << country;
    if (!tipReader_) {
        tipReader_ = std::make_unique<history::HistoryReader>(History.Path());
        tipReader_->Open();
    }
    history::Sightings sightings = tipReader_->SeenBefore(chip, lastReadOut_);
    // With a shared history the other desks' scans count too. The server is asked only while
    // it answers, so that no tooltip waits for one that is gone.
    const history::SharedStatus& shared = Shared.Status();
    if (shared.configured && !shared.unreachableSince.isValid() && shared.problem.isEmpty()) {
        if (!tipSharedReader_) {
            tipSharedReader_ = std::make_unique<history::HistoryReader>(Shared.Source());
            tipSharedReader_->Open();
        }
        const QString key = tipReader_->ReadOutKey(chip, lastReadOut_);
        if (tipSharedReader_->Shared() && !key.isEmpty())
            sightings = tipSharedReader_->SeenBefore(chip, key);
    } else {
        tipSharedReader_.reset();
    }
    const QString seen = history::SightingsText(sightings);
    if (!seen.isEmpty())
        lines << seen;
    return lines.join(QLatin1Char('\n'));
}

void Program::ConfigureShared() {
    const history::SharedServer server = history::SharedServer::Load();
    if (!server.IsSet())
        return;
    // The keyring answers later; without a password from it the server's client library looks
    // in ~/.pgpass.
    // The program may be gone by then (a test's); the sending then is too.
    history::ReadPassword(server, [shared = QPointer<history::SharedHistory>(&Shared),
                                   server](const QString& password) {
        if (shared.isNull())
            return;
        history::SharedServer withPassword = server;
        withPassword.password = password;
        shared->Configure(withPassword);
    });
}

void Program::OpenSharedSetup(QWidget* over) {
    history::ShowSharedHistoryDialog(over, [this](const history::SharedServer& server) {
        tipSharedReader_.reset();
        Shared.Configure(server);
    });
}

void Program::WatchDevices(DeviceWatcher& watcher) {
    Trigger.Watch(watcher);
}

void Program::mnuFileChipHistory_Click() {
    history::ChipHistoryWindow* window =
        history::ShowChipHistory(History, dialogs_, &Window, &Shared);
    window->OpenSharedSetup = [this, window] {
        OpenSharedSetup(window);
    };
}

bool Program::Start(bool minimized) {
    if (!StartUp())
        return false;
    Load();
    Window.SetProgress(QStringLiteral("Progress: No scanner detected"));
    if (minimized)
        Window.TuckAway();
    else
        Window.ShowWindow();
    ConfigureShared();
    // The whole history is checked for damage once per run, off the window's thread.
    QTimer::singleShot(kIntegrityCheckDelayMs, &History, [this] { History.CheckIntegrity(); });
    return true;
}

bool Program::StartUp() {
    owner::CountryCode(State);
    State.KeyboardMode = false;
    State.ShowExtraProgress = false;
    State.ShowSerialInCaption = false;
    State.WedgeEndCode = WedgeEndFromSetting(GetSetting(QStringLiteral("WedgeEnd"), "13"));
    State.ServiceBaseUrl = owner::StartUpServiceBaseUrl();
    if (!Instance.TryLock()) {
        SaveSetting(QStringLiteral("Show"), QStringLiteral("True"));
        return false;
    }
    Window.Timer1.start();
    Window.Timer2.start();
    State.PortState.fill(PortNotExamined);
    State.ResetPending = false;
    owner::LoadOwnerRecord(State);
    return true;
}

void Program::Load() {
    State.TrayIcon.Connected = false;
    State.TrayIcon.Tip = TrayIconRecord::FieldFor(QStringLiteral("Arvo Scanner offline"));
    Window.AddTrayIcon(State.TrayIcon);
    // Without its picture the window still starts, on its plain background.
    Window.Image1->SetPictureFile(DataFilePath(State.ProgramFolder, QStringLiteral("back.jpg")));
}

void Program::Unload() {
    Window.Timer1.stop();
    Window.Timer2.stop();
    Wedge.Stop();
    Window.RemoveTrayIcon();
    MSComm1.Close();
    MSComm2.Close();
    // An installer still downloading leaves no partial file behind.
    Http.CancelDownloads();
    Instance.Unlock();
    if (EndProgram)
        EndProgram();
}

void Program::Timer2_Timer() {
    if (GetSetting(QStringLiteral("Show")) == QLatin1String("True")) {
        // The user started the program to see it: a window left minimised or behind others
        // would look as if nothing happened.
        Window.RestoreWindow();
        SaveSetting(QStringLiteral("Show"), QStringLiteral("False"));
    }
}

void Program::mnuEditCopy_Click() {
    const QString text = ChipCopyText(State, Window.SelectedRows());
    // The clipboard reports no failure; one that cannot be had just keeps what it held.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    clipboard->setText(text);
}

void Program::mnuEditSelectAll_Click() {
    Window.ChipListBox->selectAll();
}

void Program::mnuEditSelectNone_Click() {
    Window.ChipListBox->clearSelection();
}

void Program::mnuFileSave_Click() {
    const QString path = dialogs_.SaveFileName(ProposedSaveName(now_()), QStringLiteral("Save As"),
                                               QStringLiteral("All Files (*.txt)"));
    if (path.isEmpty())
        return;
    QString error;
    if (WriteScanLog(path, State.ScanLog, &error))
        return;
    // The user must not believe the chips were saved when they were not.
    dialogs_.MessageBox(QStringLiteral("The chip numbers could not be saved to \"%1\".\n\n%2")
                            .arg(QDir::toNativeSeparators(path), error),
                        QString(), Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
}

void Program::mnuAdvancedKeyboardWedgeOn_Click(bool checked) {
    wedge::KeyboardWedgeOnChosen(checked, dialogs_);
}

void Program::mnuAdvancedKeyboardWedgeSetup_Click() {
    wedge::WedgeSetupDialog frmWedge(State, &Window);
    frmWedge.exec();
}

void Program::mnuAdvancedReset_Click() {
    wedge::ResetScannerChosen(State, dialogs_);
}

void Program::TestModeKey_Press() {
    dialogs_.MessageBox(
        QStringLiteral("This will put the software in test mode until the program is restarted"),
        QString(), Dialogs::Buttons::Ok, Dialogs::Icon::None);
    const auto answer = dialogs_.InputBox(QStringLiteral("Please enter code from Tallisk"),
                                          QStringLiteral("Authorization code required"));
    if (answer)
        SwitchTestMode(State, *answer);
}

} // namespace arvo
