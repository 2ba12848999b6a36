#include "mainwindow/Program.h"

#include "history/ChipHistoryWindow.h"
#include "platform/Settings.h"

#include <QCoreApplication>

namespace arvo {

namespace {

// The session's records into the chip history.
class HistoryKeeper final : public session::ChipKeeper {
public:
    explicit HistoryKeeper(history::ChipHistory& history) : history_(history) {}
    Outcome Keep(const Records& records) override {
        const history::KeepOutcome outcome = history_.Keep(
            {records.listedAt, records.scannerSerial, records.scannerVersion, records.texts});
        return {outcome.IsKept(), outcome.Message()};
    }

private:
    history::ChipHistory& history_;
};

} // namespace

Program::Program(Clock& clock, Dialogs& dialogs, PortDirectory& directory,
                 session::ScannerSession::WallClock now, std::unique_ptr<KeyInjector> keys)
    : MSComm1(directory, true), MSComm2(directory, false),
      Keys(keys ? std::move(keys) : MakeKeyInjector()),
      Wedge(State, std::make_unique<QtSerialControl>(directory, false), Window, *Keys, dialogs),
      Link(State, MSComm1, clock),
      Session(State, MSComm1, Wedge, Link, Window, dialogs, clock, std::move(now)),
      Walk(State, MSComm2, Wedge, Window, clock,
           [this](int port) { Session.RunScannerSession(port); }),
      History(Countries), Trigger(State, directory, clock, [this] { Walk.ScanPorts(); }),
      dialogs_(dialogs), keeper_(std::make_unique<HistoryKeeper>(History)) {
    QObject::connect(&Window.Timer1, &QTimer::timeout, [this] {
        Walk.ScanPorts();
        Trigger.WalkEnded();
    });
    QObject::connect(&Window.Timer2, &QTimer::timeout, [this] { Timer2_Timer(); });
    QObject::connect(&Window, &MainWindow::unloadRequested, [this] { Unload(); });
    Session.SetChipKeeper(keeper_.get());
    Window.ChipTip = [this](const QString& chip) {
        return Countries.NameFor(chip);
    };
    QObject::connect(Window.mnuFileChipHistory, &QAction::triggered, [this] { ShowChipHistory(); });
    State.ProgramFolder = QCoreApplication::applicationDirPath();
}

void Program::Start() {
    Window.SetProgress(QStringLiteral("Progress: No scanner detected"));
    Window.ShowWindow();
    Window.Timer1.start();
    Window.Timer2.start();
}

void Program::Unload() {
    Window.Timer1.stop();
    Window.Timer2.stop();
    Wedge.Stop();
    Window.RemoveTrayIcon();
    MSComm1.Close();
    MSComm2.Close();
    if (EndProgram)
        EndProgram();
}

void Program::WatchDevices(DeviceWatcher& watcher) {
    Trigger.Watch(watcher);
}

void Program::ShowChipHistory() {
    history::ShowChipHistory(History, dialogs_, &Window);
}

void Program::Timer2_Timer() {
    if (GetSetting(QStringLiteral("Show")) == QLatin1String("True")) {
        Window.ShowWindow();
        SaveSetting(QStringLiteral("Show"), QStringLiteral("False"));
    }
}

} // namespace arvo
