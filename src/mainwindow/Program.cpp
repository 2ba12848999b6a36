#include "mainwindow/Program.h"

#include "platform/Settings.h"

#include <QCoreApplication>

namespace arvo {

Program::Program(Clock& clock, Dialogs& dialogs, PortDirectory& directory,
                 session::ScannerSession::WallClock now, std::unique_ptr<KeyInjector> keys)
    : MSComm1(directory, true), MSComm2(directory, false),
      Keys(keys ? std::move(keys) : MakeKeyInjector()),
      Wedge(State, std::make_unique<QtSerialControl>(directory, false), Window, *Keys, dialogs),
      Link(State, MSComm1, clock),
      Session(State, MSComm1, Wedge, Link, Window, dialogs, clock, std::move(now)),
      Walk(State, MSComm2, Wedge, Window, clock,
           [this](int port) { Session.RunScannerSession(port); }) {
    QObject::connect(&Window.Timer1, &QTimer::timeout, [this] { Walk.ScanPorts(); });
    QObject::connect(&Window.Timer2, &QTimer::timeout, [this] { Timer2_Timer(); });
    QObject::connect(&Window, &MainWindow::unloadRequested, [this] { Unload(); });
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

void Program::Timer2_Timer() {
    if (GetSetting(QStringLiteral("Show")) == QLatin1String("True")) {
        Window.ShowWindow();
        SaveSetting(QStringLiteral("Show"), QStringLiteral("False"));
    }
}

} // namespace arvo
