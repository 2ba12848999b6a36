#include "mainwindow/Program.h"

#include "platform/Settings.h"

#include <QCoreApplication>

namespace arvo {

Program::Program(Clock& clock, Dialogs& dialogs, PortDirectory& directory,
                 session::ScannerSession::WallClock now)
    : MSComm1(directory, true), MSComm2(directory, false), MSComm3(directory, false),
      Link(State, MSComm1, clock),
      Session(State, MSComm1, MSComm3, Link, Window, dialogs, clock, std::move(now)),
      Walk(State, MSComm2, MSComm3, Window, clock,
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
    Window.WedgeTimer.stop();
    Window.RemoveTrayIcon();
    MSComm1.Close();
    MSComm2.Close();
    MSComm3.Close();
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
